#include "host/framework/engine.h"

#include <algorithm>

namespace zfis {

const std::string* PrintedSection::Variable(const std::string& name) const {
  for (const auto& [n, v] : Variables)
    if (SameText(n, name)) return &v;
  return nullptr;
}

const PrintedLabel* PrintedSection::Label(const std::string& name) const {
  for (const PrintedLabel& l : Labels)
    if (SameText(l.Name, name)) return &l;
  return nullptr;
}

PageEngine::PageEngine(TzrwReport& report) : report_(report) {}

int PageEngine::BodyBottom() const {
  const ReportLayout& layout = report_.Layout();
  return layout.PageHeight() - layout.MarginBottom();
}

void PageEngine::Clear() {
  pages_.clear();
  open_ = false;
  bodyEmpty_ = true;
  y_ = 0;
}

std::vector<const PrintedSection*> PageEngine::Sections() const {
  std::vector<const PrintedSection*> out;
  for (const PrintedPage& p : pages_)
    for (const PrintedSection& s : p.Sections) out.push_back(&s);
  return out;
}

void PageEngine::StartPage() {
  const ReportLayout& layout = report_.Layout();
  pages_.push_back(PrintedPage{static_cast<int>(pages_.size()) + 1, {}});
  open_ = true;
  bodyEmpty_ = true;
  y_ = layout.MarginTop();
  starting_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{starting_};
  // The event lets the plug-in set the heading variables of this page before it is laid.
  report_.RaiseImprimirSecao(1);
  if (const LayoutBand* header = layout.PageHeaderBand()) Lay(*header);
  if (const LayoutBand* columns = layout.ColumnHeaderBand()) Lay(*columns);
  // Sections printed from inside the event go below the headers, in their order.
  std::vector<PrintedSection> pending = std::move(pending_);
  pending_.clear();
  for (PrintedSection& ps : pending) {
    ps.Top = y_;
    y_ += ps.Height;
    pages_.back().Sections.push_back(std::move(ps));
  }
  bodyEmpty_ = pending.empty();
}

void PageEngine::Lay(const LayoutBand& band) {
  PrintedSection ps = Snapshot(band);
  y_ += band.Height;
  pages_.back().Sections.push_back(std::move(ps));
}

PrintedSection PageEngine::Snapshot(const LayoutBand& band) const {
  const ReportLayout& layout = report_.Layout();
  PrintedSection ps;
  ps.Page = CurrentPage();
  ps.Section = band.Section;
  ps.Kind = band.Kind;
  ps.Top = y_;
  ps.Height = band.Height;
  for (int index : band.Labels) {
    const LayoutLabel& def = layout.Labels()[static_cast<size_t>(index)];
    const TzrLabel& cur = *report_.layoutLabels_[static_cast<size_t>(index)];
    // A hidden column takes its fields with it.
    if (!cur.Visible || (def.ColumnIndex >= 0 &&
                         !report_.layoutLabels_[static_cast<size_t>(def.ColumnIndex)]->Visible))
      continue;
    PrintedLabel pl;
    pl.Name = def.Name;
    pl.IsField = def.IsField();
    const std::vector<const std::string*>& values =
        report_.labelVariables_[static_cast<size_t>(index)];
    if (pl.IsField) {
      size_t k = 0;  // the template names its variables in the order of def.Variables
      pl.Text = ExpandirModelo(def.Template, [&](const std::string&) { return *values[k++]; });
    } else {
      pl.Text = cur.Caption;
    }
    pl.Left = cur.Left;
    pl.Top = def.Top;
    pl.Width = cur.Width;
    pl.Height = def.Height;
    pl.AutoSize = cur.AutoSize;
    pl.Bold = def.Bold;
    pl.FontSize = def.FontSize > 0 ? def.FontSize : band.FontSize;
    pl.Align = def.Align;
    pl.Moved = def.Movable || cur.Left != def.Left;
    pl.Volatile = def.Volatile;
    for (size_t k = 0; k < def.Variables.size(); ++k) {
      const std::string& v = def.Variables[k];
      if (band.RepeatsVariables) {
        bool seen = std::any_of(ps.Variables.begin(), ps.Variables.end(),
                                [&](const auto& e) { return SameText(e.first, v); }) ||
                    std::any_of(ps.VolatileVariables.begin(), ps.VolatileVariables.end(),
                                [&](const std::string& e) { return SameText(e, v); });
        if (seen) continue;
      }
      if (def.Volatile)
        ps.VolatileVariables.push_back(v);
      else
        ps.Variables.emplace_back(v, *values[k]);
    }
    ps.Labels.push_back(std::move(pl));
  }
  return ps;
}

void PageEngine::PrintSection(int section) {
  const LayoutBand* band = report_.Layout().FindBand(section);
  if (band == nullptr)
    throw Exception("A seção " + std::to_string(section) + " não existe no relatório.");
  if (starting_) {  // printed from the heading's own event: laid after that page's headers
    pending_.push_back(Snapshot(*band));
    return;
  }
  if (!open_) StartPage();
  // A band that does not fit goes to a new page, unless the page holds nothing but its
  // headers (a band taller than the whole body is laid anyway rather than looping).
  if (!bodyEmpty_ && y_ + band->Height > BodyBottom()) {
    open_ = false;
    StartPage();
  }
  report_.RaiseImprimirSecao(section);
  Lay(*band);
  bodyEmpty_ = false;
}

bool PageEngine::CanPrintSection(int section) const {
  const LayoutBand* band = report_.Layout().FindBand(section);
  if (band == nullptr) return false;
  if (section != 8) return true;
  return open_ && !bodyEmpty_ && y_ + band->Height <= BodyBottom();
}

void PageEngine::EndOfPage() {
  open_ = false;
}

}  // namespace zfis
