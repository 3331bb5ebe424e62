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
// the section shows, already formatted, as they were at the moment of printing.

#include <string>
#include <utility>
#include <vector>

#include "host/framework/layout.h"

namespace zfis {

struct PrintedLabel {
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

struct PrintedSection {
  int Page = 0;
  int Section = 0;
  TTipoBanda Kind = TTipoBanda::Linha;
  int Top = 0;  // from the page's top edge
  int Height = 0;
  std::vector<PrintedLabel> Labels;  // visible labels, in layout order
  // The variables shown by the visible field labels, in layout order, each once.
  std::vector<std::pair<std::string, std::string>> Variables;
  // Variables shown only by volatile labels (kept out of deterministic outputs).
  std::vector<std::string> VolatileVariables;

  const std::string* Variable(const std::string& name) const;  // nullptr when not shown
  const PrintedLabel* Label(const std::string& name) const;    // nullptr when not shown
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
  PrintedSection Snapshot(const LayoutBand& band) const;
  int BodyBottom() const;

  TzrwReport& report_;
  std::vector<PrintedPage> pages_;
  bool open_ = false;
  bool bodyEmpty_ = true;  // nothing printed below the headers of the open page
  bool starting_ = false;  // inside StartPage (the heading must not open another page)
  std::vector<PrintedSection> pending_;  // printed during the heading event
  int y_ = 0;
};

}  // namespace zfis
