#pragma once
// The page engine: lays printed sections onto pages and keeps every laid-out page for
// the renderers.
//
// A page starts when a section is printed and no page is open: the engine raises the
// report's section event with 1 (the plug-in prints its page heading from it), lays
// section 1 and then the column-header band. A section that does not fit below the
// previous ones ends the page and goes onto a new one. RepEndOfPage closes the open page;
// the next printed section starts the next page. Each printed section is kept as a
// snapshot: the visible labels with their positions and final texts, and the variables
// the section shows, already formatted, as they were at the moment of printing. What
// does not vary between sections of a band is kept once, in a shared shape.
//
// Group headings: a section printed right after MarcarCabecalhoGrupo(level) is the heading
// of a group at that level (0 outermost); it is held, with the separator lines after it,
// until the next other section, and they go to the page together, so a heading never
// stands alone at the foot of a page. The group stays open until FecharGrupos(level) or
// the end of the page by RepEndOfPage; a page that a section overflows onto starts with
// the headings of the groups still open, marked " (continuação)". Concluir lays what is
// still held and fills "RTotalPaginas" with the number of pages.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/framework/layout.h"

namespace zfis {

// A label as laid out: what the renderers draw. Also the unchanging part of a label of a
// section shape, where Text is the caption when TextSlot is -1.
struct PrintedLabelData {
  std::string Name;
  std::string Text;  // the caption, or the field's text with its variables filled in
  bool IsField = false;
  int Left = 0;
  int Top = 0;  // within the band
  int Width = 0;
  int Height = 0;
  bool AutoSize = false;
  bool Bold = false;
  double FontSize = 0;  // resolved: the label's size or its band's
  TAlinhamento Align = TAlinhamento::Esquerda;
  bool Moved = false;  // a movable label, or one whose Left differs from the layout's
  bool Volatile = false;
};

// One label of a printed section, read from it: the name and text refer into the section
// and its shape, so it is valid while the section is.
struct PrintedLabel {
  const std::string& Name;
  std::string_view Text;
  bool IsField;
  int Left;
  int Top;
  int Width;
  int Height;
  bool AutoSize;
  bool Bold;
  double FontSize;
  TAlinhamento Align;
  bool Moved;
  bool Volatile;
};

// What sections of a band printed with the same visible labels at the same places share:
// the labels, the names of the variables shown, and where each text of a section comes
// from. Interned by the engine; a document listing prints a million sections from a few.
struct SectionShape {
  struct Item {
    PrintedLabelData Label;
    int TextSlot = -1;  // index into the section's texts; -1: Label.Text
  };
  std::vector<Item> Labels;            // visible labels, in layout order
  std::vector<std::string> Variables;  // their texts are the section's first ones
  std::vector<std::string> VolatileVariables;
  // How a section's texts are taken, in slot order: the value of variable k of the
  // layout label, or (k == -1) the field's expanded text, or (k == -2) its caption.
  struct Fill {
    int LayoutLabel = 0;
    int K = 0;
  };
  std::vector<Fill> Fills;
};

struct ZFIS_EXPORT PrintedSection {
  int Page = 0;
  int Section = 0;
  TTipoBanda Kind = TTipoBanda::Linha;
  int Top = 0;  // from the page's top edge
  int Height = 0;
  bool Continuacao = false;  // a group's heading repeated at the top of a following page

  // A section made from its parts (not through the engine).
  static PrintedSection FromParts(int page, int section, TTipoBanda kind, int top, int height,
                                  std::vector<PrintedLabelData> labels,
                                  const std::vector<std::pair<std::string, std::string>>& variables,
                                  std::vector<std::string> volatileVariables = {});

  size_t LabelCount() const { return shape_ ? shape_->Labels.size() : 0; }
  PrintedLabel LabelAt(size_t i) const;
  // What label i shares with the band's other sections (its Text is not this section's
  // text when the label has one of its own), and its text; cheaper than LabelAt.
  const PrintedLabelData& LabelShapeAt(size_t i) const { return shape_->Labels[i].Label; }
  std::string_view LabelTextAt(size_t i) const;
  std::vector<PrintedLabel> Labels() const;  // visible labels, in layout order
  // The variables shown by the visible field labels, in layout order, each once.
  std::vector<std::pair<const std::string&, std::string_view>> Variables() const;
  size_t VariableCount() const { return shape_ ? shape_->Variables.size() : 0; }
  // f(name, value) for each variable of Variables(), in one walk of the texts.
  template <class F>
  void ForEachVariable(F&& f) const {
    const size_t n = VariableCount();
    if (n == 0) return;
    const char* p = texts_.Packed().data();
    for (size_t i = 0; i < n; ++i) {
      const size_t len = Texts::ReadLength(p);
      f(shape_->Variables[i], std::string_view(p, len));
      p += len;
    }
  }
  // The value of variable i of Variables().
  std::string_view VariableAt(size_t i) const { return texts_.At(i); }
  // The shared shape: sections of one shape show the same variables and labels.
  const SectionShape* Shape() const { return shape_.get(); }
  // Variables shown only by volatile labels (kept out of deterministic outputs).
  const std::vector<std::string>& VolatileVariables() const;

  // Empty when not shown; the text is valid while the section is.
  std::optional<std::string_view> Variable(std::string_view name) const;
  std::optional<PrintedLabel> Label(std::string_view name) const;  // empty when not shown

  // Bytes this section holds of its own (the shared shape not counted).
  size_t OwnBytes() const;

 private:
  friend class PageEngine;
  // The texts, packed in one block: a document listing keeps a million sections of some
  // fifteen short texts each, which as separate strings cost four times their bytes.
  class Texts {
   public:
    Texts() = default;
    Texts(const Texts& o) { Assign(o.Packed()); }
    Texts& operator=(const Texts& o) {
      if (this != &o) Assign(o.Packed());
      return *this;
    }
    Texts(Texts&&) noexcept = default;
    Texts& operator=(Texts&&) noexcept = default;

    // Appends one text to a packed list: its length (7 bits a byte, low bits first), then
    // its bytes.
    static void Pack(std::string& packed, std::string_view text);
    // The length prefix at `p`; moves `p` past it.
    static size_t ReadLength(const char*& p) {
      size_t n = 0;
      for (int shift = 0;; shift += 7) {
        const unsigned char c = static_cast<unsigned char>(*p++);
        n |= static_cast<size_t>(c & 0x7f) << shift;
        if ((c & 0x80) == 0) return n;
      }
    }
    void Assign(std::string_view packed);  // the texts of a packed list
    std::string_view Packed() const;

    std::string_view At(size_t i) const;
    void Append(std::string_view text);  // after the last one
    void Set(size_t i, std::string_view text);
    size_t Bytes() const;  // held beyond the pointer
    // The first n texts, in one walk.
    void ForEach(size_t n, const std::function<void(size_t, std::string_view)>& f) const;

   private:
    // The packed list's size (as a text's length is), then the list; null when empty. A
    // pointer alone keeps a section small: sections are a million.
    std::unique_ptr<char[]> block_;
  };

  std::shared_ptr<const SectionShape> shape_;
  Texts texts_;  // the variables' values, then the other varying texts
};

struct PrintedPage {
  int Number = 0;
  std::vector<PrintedSection> Sections;
};

class ZFIS_EXPORT PageEngine {
 public:
  explicit PageEngine(TzrwReport& report);

  // Lays section n onto the current page (opening one first when needed). Raises
  // Exception when the layout has no such section.
  void PrintSection(int section);
  // False for section 8 while nothing is printed below the headers of the current page
  // (or no page is open, or it would not fit on this page), so no page starts with a
  // blank line. True for every other section of the layout.
  bool CanPrintSection(int section) const;
  void EndOfPage();
  // The next printed section is the heading of a group at `nivel`; it closes the groups at
  // that level and deeper.
  void MarcarCabecalhoGrupo(int nivel);
  // The groups at `nivel` and deeper have ended.
  void FecharGrupos(int nivel);
  // Ends the run's layout: lays the sections still held and fills the variable
  // "RTotalPaginas" of every section that shows it.
  void Concluir();

  // The number of the page being laid out: during the section event of a new page it is
  // already that page's number. 0 before the first page.
  int CurrentPage() const { return static_cast<int>(pages_.size()); }
  bool PageOpen() const { return open_; }
  const std::vector<PrintedPage>& Pages() const { return pages_; }
  // Every printed section of every page, in order.
  std::vector<const PrintedSection*> Sections() const;
  void Clear();

 private:
  void StartPage();
  void Lay(const LayoutBand& band);
  void Lay(PrintedSection ps);
  // Ends the page and starts the next with the headings of the groups it continues.
  void QuebrarPagina();
  // Lays the held sections, after a page break when they and `seguinte` more do not fit.
  void LiberarRetidos(int seguinte);
  int AlturaRetidos() const;
  PrintedSection Snapshot(const LayoutBand& band);
  std::shared_ptr<const SectionShape> MakeShape(const LayoutBand& band) const;
  int BodyBottom() const;

  TzrwReport& report_;
  std::vector<PrintedPage> pages_;
  bool open_ = false;
  bool bodyEmpty_ = true;  // nothing printed below the headers of the open page
  bool starting_ = false;  // inside StartPage (the heading must not open another page)
  std::vector<PrintedSection> pending_;  // printed during the heading event
  int y_ = 0;
  // Shapes by band and the varying state of its labels (visibility, place, width, size
  // mode, caption changed or not).
  std::unordered_map<std::string, std::shared_ptr<const SectionShape>> shapes_;
  std::string key_;     // scratch for the look-up
  std::string packed_;  // a section's texts being packed

  struct Grupo {
    int nivel = 0;
    PrintedSection cabecalho;
    bool posto = false;  // laid on a page already (held headings are not repeated)
  };
  std::vector<Grupo> grupos_;  // the open groups, outermost first
  int marca_ = -1;             // level of the heading the next section is
  struct Retido {
    PrintedSection secao;
    int nivel = -1;  // the group level of a heading; -1 a separator line
  };
  std::vector<Retido> retidos_;
};

}  // namespace zfis
