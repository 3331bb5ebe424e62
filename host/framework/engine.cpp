#include "host/framework/engine.h"

#include <algorithm>

namespace zfis {

namespace {

size_t BytesDoTamanho(size_t n) {
  size_t b = 1;
  for (; n >= 0x80; n >>= 7) ++b;
  return b;
}

void PorTamanho(std::string& out, size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

}  // namespace

void PrintedSection::Texts::Pack(std::string& packed, std::string_view text) {
  PorTamanho(packed, text.size());
  packed.append(text);
}

void PrintedSection::Texts::Assign(std::string_view packed) {
  if (packed.empty()) {
    block_.reset();
    return;
  }
  std::string prefixo;
  PorTamanho(prefixo, packed.size());
  auto novo = std::make_unique<char[]>(prefixo.size() + packed.size());
  std::copy(prefixo.begin(), prefixo.end(), novo.get());
  std::copy(packed.begin(), packed.end(), novo.get() + prefixo.size());
  block_ = std::move(novo);
}

std::string_view PrintedSection::Texts::Packed() const {
  if (!block_) return {};
  const char* p = block_.get();
  const size_t n = ReadLength(p);
  return {p, n};
}

size_t PrintedSection::Texts::Bytes() const {
  const std::string_view p = Packed();
  return p.empty() ? 0 : p.size() + BytesDoTamanho(p.size());
}

void PrintedSection::Texts::ForEach(size_t n,
                                    const std::function<void(size_t, std::string_view)>& f) const {
  const char* p = Packed().data();
  for (size_t i = 0; i < n; ++i) {
    const size_t len = ReadLength(p);
    f(i, std::string_view(p, len));
    p += len;
  }
}

std::string_view PrintedSection::Texts::At(size_t i) const {
  const char* p = Packed().data();
  for (;; --i) {
    const size_t n = ReadLength(p);
    if (i == 0) return {p, n};
    p += n;
  }
}

void PrintedSection::Texts::Append(std::string_view text) {
  std::string packed(Packed());
  Pack(packed, text);
  Assign(packed);
}

void PrintedSection::Texts::Set(size_t i, std::string_view text) {
  const std::string_view antes = Packed();
  const char* p = antes.data();
  for (; i > 0; --i) p += ReadLength(p);
  const size_t begin = static_cast<size_t>(p - antes.data());
  const size_t n = ReadLength(p);
  const size_t end = static_cast<size_t>(p - antes.data()) + n;
  std::string packed(antes.substr(0, begin));
  Pack(packed, text);
  packed.append(antes.substr(end));
  Assign(packed);
}

PrintedSection PrintedSection::FromParts(
    int page, int section, TTipoBanda kind, int top, int height,
    std::vector<PrintedLabelData> labels,
    const std::vector<std::pair<std::string, std::string>>& variables,
    std::vector<std::string> volatileVariables) {
  auto shape = std::make_shared<SectionShape>();
  for (PrintedLabelData& l : labels) shape->Labels.push_back({std::move(l), -1});
  PrintedSection ps;
  for (const auto& [name, value] : variables) {
    shape->Variables.push_back(name);
    ps.texts_.Append(value);
  }
  shape->VolatileVariables = std::move(volatileVariables);
  ps.Page = page;
  ps.Section = section;
  ps.Kind = kind;
  ps.Top = top;
  ps.Height = height;
  ps.shape_ = std::move(shape);
  return ps;
}

PrintedLabel PrintedSection::LabelAt(size_t i) const {
  const SectionShape::Item& item = shape_->Labels[i];
  const PrintedLabelData& d = item.Label;
  const std::string_view text =
      item.TextSlot < 0 ? std::string_view(d.Text) : texts_.At(static_cast<size_t>(item.TextSlot));
  return PrintedLabel{d.Name,     text,   d.IsField,  d.Left,  d.Top,   d.Width,   d.Height,
                      d.AutoSize, d.Bold, d.FontSize, d.Align, d.Moved, d.Volatile};
}

std::string_view PrintedSection::LabelTextAt(size_t i) const {
  const SectionShape::Item& item = shape_->Labels[i];
  return item.TextSlot < 0 ? std::string_view(item.Label.Text)
                           : texts_.At(static_cast<size_t>(item.TextSlot));
}

std::vector<PrintedLabel> PrintedSection::Labels() const {
  std::vector<PrintedLabel> out;
  out.reserve(LabelCount());
  for (size_t i = 0; i < LabelCount(); ++i) out.push_back(LabelAt(i));
  return out;
}

std::vector<std::pair<const std::string&, std::string_view>> PrintedSection::Variables() const {
  std::vector<std::pair<const std::string&, std::string_view>> out;
  const size_t n = VariableCount();
  out.reserve(n);
  texts_.ForEach(n,
                 [&](size_t i, std::string_view t) { out.emplace_back(shape_->Variables[i], t); });
  return out;
}

const std::vector<std::string>& PrintedSection::VolatileVariables() const {
  static const std::vector<std::string> none;
  return shape_ ? shape_->VolatileVariables : none;
}

std::optional<std::string_view> PrintedSection::Variable(std::string_view name) const {
  for (size_t i = 0; i < VariableCount(); ++i)
    if (SameText(shape_->Variables[i], name)) return texts_.At(i);
  return std::nullopt;
}

std::optional<PrintedLabel> PrintedSection::Label(std::string_view name) const {
  for (size_t i = 0; i < LabelCount(); ++i)
    if (SameText(shape_->Labels[i].Label.Name, name)) return LabelAt(i);
  return std::nullopt;
}

size_t PrintedSection::OwnBytes() const {
  return sizeof(PrintedSection) + texts_.Bytes();
}

PageEngine::PageEngine(TzrwReport& report) : report_(report) {}

int PageEngine::BodyBottom() const {
  const ReportLayout& layout = report_.Layout();
  return layout.PageHeight() - layout.MarginBottom();
}

void PageEngine::Clear() {
  pages_.clear();
  shapes_.clear();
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
  // A closed page keeps no spare room: a detailed run has ten thousand pages.
  if (!pages_.empty()) pages_.back().Sections.shrink_to_fit();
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

void PageEngine::Lay(PrintedSection ps) {
  ps.Page = CurrentPage();
  ps.Top = y_;
  y_ += ps.Height;
  pages_.back().Sections.push_back(std::move(ps));
  bodyEmpty_ = false;
}

void PageEngine::QuebrarPagina() {
  open_ = false;
  StartPage();
  // The groups this page continues, with their headings again.
  for (const Grupo& g : grupos_) {
    if (!g.posto) continue;
    PrintedSection c = g.cabecalho;
    c.Continuacao = true;
    std::vector<bool> feito(c.shape_->Fills.size(), false);
    for (const SectionShape::Item& item : c.shape_->Labels) {
      const int slot = item.TextSlot;
      if (!item.Label.IsField || slot < 0 || feito[static_cast<size_t>(slot)]) continue;
      feito[static_cast<size_t>(slot)] = true;
      const size_t i = static_cast<size_t>(slot);
      c.texts_.Set(i, std::string(c.texts_.At(i)) + " (continuação)");
    }
    Lay(std::move(c));
  }
}

int PageEngine::AlturaRetidos() const {
  int h = 0;
  for (const Retido& r : retidos_) h += r.secao.Height;
  return h;
}

void PageEngine::LiberarRetidos(int seguinte) {
  if (!open_) StartPage();
  if (!bodyEmpty_ && y_ + AlturaRetidos() + seguinte > BodyBottom()) {
    QuebrarPagina();
    // The separators before the first held heading would open the page with blank lines.
    size_t i = 0;
    while (i < retidos_.size() && retidos_[i].nivel < 0) ++i;
    retidos_.erase(retidos_.begin(), retidos_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::vector<Retido> retidos = std::move(retidos_);
  retidos_.clear();
  for (Retido& r : retidos) {
    if (r.nivel >= 0)
      for (Grupo& g : grupos_)
        if (g.nivel == r.nivel) g.posto = true;
    Lay(std::move(r.secao));
  }
}

namespace {

// A hidden column takes its fields with it.
bool Shown(const std::vector<TzrLabel*>& labels, const LayoutLabel& def, const TzrLabel& cur) {
  return cur.Visible &&
         (def.ColumnIndex < 0 || labels[static_cast<size_t>(def.ColumnIndex)]->Visible);
}

// A template that is one variable and nothing else: its text is that variable's value.
bool SoUmaVariavel(const LayoutLabel& def) {
  return def.Variables.size() == 1 && ExpandirModelo(def.Template, [](const std::string&) {
                                        return std::string(1, '\x01');
                                      }) == "\x01";
}

}  // namespace

std::shared_ptr<const SectionShape> PageEngine::MakeShape(const LayoutBand& band) const {
  const ReportLayout& layout = report_.Layout();
  auto shape = std::make_shared<SectionShape>();
  struct Extra {
    size_t item;
    SectionShape::Fill fill;
  };
  std::vector<Extra> extras;  // texts that are not a shown variable's value, in label order
  for (int index : band.Labels) {
    const LayoutLabel& def = layout.Labels()[static_cast<size_t>(index)];
    const TzrLabel& cur = *report_.layoutLabels_[static_cast<size_t>(index)];
    if (!Shown(report_.layoutLabels_, def, cur)) continue;
    SectionShape::Item item;
    PrintedLabelData& pl = item.Label;
    pl.Name = def.Name;
    pl.IsField = def.IsField();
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
    int slotOfFirst = -1;  // the slot holding the value of the label's first variable
    for (size_t k = 0; k < def.Variables.size(); ++k) {
      const std::string& v = def.Variables[k];
      if (band.RepeatsVariables) {
        auto same = [&](const std::string& e) { return SameText(e, v); };
        bool seen =
            std::any_of(shape->Variables.begin(), shape->Variables.end(), same) ||
            std::any_of(shape->VolatileVariables.begin(), shape->VolatileVariables.end(), same);
        if (seen) {
          auto it = std::find(shape->Variables.begin(), shape->Variables.end(), v);
          if (k == 0 && it != shape->Variables.end())
            slotOfFirst = static_cast<int>(it - shape->Variables.begin());
          continue;
        }
      }
      if (def.Volatile) {
        shape->VolatileVariables.push_back(v);
      } else {
        if (k == 0) slotOfFirst = static_cast<int>(shape->Variables.size());
        shape->Variables.push_back(v);
        shape->Fills.push_back({index, static_cast<int>(k)});
      }
    }
    if (pl.IsField) {
      if (slotOfFirst >= 0 && SoUmaVariavel(def))
        item.TextSlot = slotOfFirst;
      else
        extras.push_back({shape->Labels.size(), {index, -1}});
    } else if (cur.Caption == def.Caption) {
      pl.Text = def.Caption;
    } else {
      extras.push_back({shape->Labels.size(), {index, -2}});
    }
    shape->Labels.push_back(std::move(item));
  }
  for (const Extra& e : extras) {
    shape->Labels[e.item].TextSlot = static_cast<int>(shape->Fills.size());
    shape->Fills.push_back(e.fill);
  }
  return shape;
}

PrintedSection PageEngine::Snapshot(const LayoutBand& band) {
  const ReportLayout& layout = report_.Layout();
  // The shape is found by what may vary between sections of the band.
  key_.clear();
  auto put = [this](const auto& v) { key_.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(&band);
  for (int index : band.Labels) {
    const LayoutLabel& def = layout.Labels()[static_cast<size_t>(index)];
    const TzrLabel& cur = *report_.layoutLabels_[static_cast<size_t>(index)];
    if (!Shown(report_.layoutLabels_, def, cur)) {
      key_.push_back('\0');
      continue;
    }
    key_.push_back('\1');
    put(cur.Left);
    put(cur.Width);
    key_.push_back(cur.AutoSize ? '\1' : '\0');
    if (!def.IsField()) key_.push_back(cur.Caption == def.Caption ? '\1' : '\0');
  }
  auto it = shapes_.find(key_);
  if (it == shapes_.end()) it = shapes_.emplace(key_, MakeShape(band)).first;

  PrintedSection ps;
  ps.Page = CurrentPage();
  ps.Section = band.Section;
  ps.Kind = band.Kind;
  ps.Top = y_;
  ps.Height = band.Height;
  ps.shape_ = it->second;
  const std::vector<SectionShape::Fill>& fills = ps.shape_->Fills;
  packed_.clear();
  for (const SectionShape::Fill& f : fills) {
    const size_t index = static_cast<size_t>(f.LayoutLabel);
    const std::vector<const std::string*>& values = report_.labelVariables_[index];
    if (f.K >= 0) {
      PrintedSection::Texts::Pack(packed_, *values[static_cast<size_t>(f.K)]);
    } else if (f.K == -1) {
      size_t k = 0;  // the template names its variables in the order of def.Variables
      PrintedSection::Texts::Pack(packed_,
                                  ExpandirModelo(layout.Labels()[index].Template,
                                                 [&](const std::string&) { return *values[k++]; }));
    } else {
      PrintedSection::Texts::Pack(packed_, report_.layoutLabels_[index]->Caption);
    }
  }
  ps.texts_.Assign(packed_);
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
  const int marca = marca_;
  marca_ = -1;
  if (!open_) StartPage();
  if (marca >= 0) {
    // A group heading waits for the line after it, and so do the separators between.
    report_.RaiseImprimirSecao(section);
    PrintedSection ps = Snapshot(*band);
    FecharGrupos(marca);
    grupos_.push_back({marca, ps, false});
    retidos_.push_back({std::move(ps), marca});
    return;
  }
  if (!retidos_.empty() && section == 8) {
    report_.RaiseImprimirSecao(section);
    retidos_.push_back({Snapshot(*band), -1});
    return;
  }
  // A band that does not fit goes to a new page, unless the page holds nothing but its
  // headers (a band taller than the whole body is laid anyway rather than looping).
  if (!retidos_.empty()) {
    LiberarRetidos(band->Height);
  } else if (!bodyEmpty_ && y_ + band->Height > BodyBottom()) {
    QuebrarPagina();
  }
  report_.RaiseImprimirSecao(section);
  Lay(*band);
  bodyEmpty_ = false;
}

bool PageEngine::CanPrintSection(int section) const {
  const LayoutBand* band = report_.Layout().FindBand(section);
  if (band == nullptr) return false;
  if (section != 8) return true;
  return open_ && (!bodyEmpty_ || !retidos_.empty()) &&
         y_ + AlturaRetidos() + band->Height <= BodyBottom();
}

void PageEngine::EndOfPage() {
  if (!retidos_.empty()) LiberarRetidos(0);
  open_ = false;
  grupos_.clear();
}

void PageEngine::MarcarCabecalhoGrupo(int nivel) {
  marca_ = nivel;
}

void PageEngine::FecharGrupos(int nivel) {
  while (!grupos_.empty() && grupos_.back().nivel >= nivel) grupos_.pop_back();
}

void PageEngine::Concluir() {
  if (!retidos_.empty()) LiberarRetidos(0);
  if (!pages_.empty()) pages_.back().Sections.shrink_to_fit();
  const std::string total = std::to_string(pages_.size());
  const ReportLayout& layout = report_.Layout();
  // Whether a shape shows the total at all, found once per shape: the document lines, a
  // million of them, never do.
  std::unordered_map<const SectionShape*, bool> mostram;
  for (PrintedPage& p : pages_) {
    for (PrintedSection& ps : p.Sections) {
      if (!ps.shape_) continue;
      const SectionShape& shape = *ps.shape_;
      auto [visto, novo] = mostram.try_emplace(&shape, false);
      if (novo)
        visto->second =
            std::any_of(shape.Variables.begin(), shape.Variables.end(),
                        [](const std::string& v) { return SameText(v, "RTotalPaginas"); });
      if (!visto->second) continue;
      for (size_t i = 0; i < shape.Variables.size(); ++i)
        if (SameText(shape.Variables[i], "RTotalPaginas")) ps.texts_.Set(i, total);
      // Texts expanded from a template that names the total are expanded again from the
      // section's own values; the others keep theirs (a volatile text, such as the emission
      // date, has no value of its own in the section).
      for (size_t slot = shape.Variables.size(); slot < shape.Fills.size(); ++slot) {
        const SectionShape::Fill& f = shape.Fills[slot];
        if (f.K != -1) continue;
        const LayoutLabel& def = layout.Labels()[static_cast<size_t>(f.LayoutLabel)];
        if (std::none_of(def.Variables.begin(), def.Variables.end(),
                         [](const std::string& v) { return SameText(v, "RTotalPaginas"); }))
          continue;
        ps.texts_.Set(slot, ExpandirModelo(def.Template, [&](const std::string& nome) {
                        const std::optional<std::string_view> v = ps.Variable(nome);
                        return v ? std::string(*v) : std::string();
                      }));
      }
    }
  }
}

}  // namespace zfis
