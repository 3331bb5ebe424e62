#pragma once
// The report definition: page geometry, bands (numbered sections) and their labels, read
// from a JSON file (layouts/). A label shows either a fixed caption or a text built from
// report variables ("{RTotal}"); a field label may belong to a column of the column-header
// band, and is hidden whenever that column's label is hidden.
//
// Units are points; Left is measured from the page's left edge, Top from the band's top.

#include <memory>
#include <string>
#include <vector>

#include "host/framework/report.h"

namespace zfis {

enum class TAlinhamento { Esquerda, Direita, Centro };

struct LayoutLabel {
  std::string Name;
  int Section = 0;  // the band it belongs to
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Visible = true;
  bool AutoSize = false;
  std::string Caption;   // fixed text of a caption label
  std::string Template;  // text of a field label: literal text and {VARIABLE} references
  std::vector<std::string> Variables;  // the variables Template refers to, in order
  std::string Column;    // name of the column-header label this field sits under ("" none)
  int ColumnIndex = -1;  // that label's index in ReportLayout::Labels()
  TAlinhamento Align = TAlinhamento::Esquerda;
  bool Bold = false;
  double FontSize = 0;    // 0: the band's size
  bool Volatile = false;  // shows a text that changes from run to run (emission date)
  bool Movable = false;   // the report moves it (its position is part of the section log)

  bool IsField() const { return !Template.empty(); }
};

enum class TTipoBanda { CabecalhoPagina, CabecalhoColunas, Linha };

struct LayoutBand {
  int Section = 0;
  TTipoBanda Kind = TTipoBanda::Linha;
  std::string Name;
  int Height = 0;
  double FontSize = 7;
  std::vector<int> Labels;        // indexes into ReportLayout::Labels(), in layout order
  bool RepeatsVariables = false;  // some variable is shown by more than one of its labels
};

class ZFIS_EXPORT ReportLayout {
 public:
  // Parses a definition; raises Exception with the reason when it is malformed.
  static std::shared_ptr<const ReportLayout> FromJson(const std::string& text);
  static std::shared_ptr<const ReportLayout> FromFile(const std::string& path);
  // The definition of this report: the file named by the environment variable
  // ZFIS_LAYOUT when set, else layouts/zFisORTotalImpostoEstado.json of the source tree.
  static std::shared_ptr<const ReportLayout> Default();
  static std::string DefaultPath();

  const std::string& Title() const { return title_; }
  int PageWidth() const { return pageWidth_; }
  int PageHeight() const { return pageHeight_; }
  int MarginLeft() const { return marginLeft_; }
  int MarginRight() const { return marginRight_; }
  int MarginTop() const { return marginTop_; }
  int MarginBottom() const { return marginBottom_; }
  const std::string& FontFamily() const { return fontFamily_; }

  const std::vector<LayoutBand>& Bands() const { return bands_; }
  const std::vector<LayoutLabel>& Labels() const { return labels_; }
  const LayoutBand* FindBand(int section) const;  // nullptr when absent
  const LayoutBand* PageHeaderBand() const;       // section 1
  const LayoutBand* ColumnHeaderBand() const;     // printed after section 1 on every page
  const LayoutLabel* FindLabel(const std::string& name) const;  // case-insensitive

  // The labels as the report object starts with them.
  std::vector<TzrLabel> InitialLabels() const;

 private:
  std::string title_;
  int pageWidth_ = 842, pageHeight_ = 595;
  int marginLeft_ = 20, marginRight_ = 20, marginTop_ = 20, marginBottom_ = 20;
  std::string fontFamily_ = "DejaVu Sans";
  std::vector<LayoutBand> bands_;
  std::vector<LayoutLabel> labels_;
};

// Expands {VARIABLE} references of a field label's template with the given lookup.
template <typename Lookup>
std::string ExpandirModelo(const std::string& tpl, Lookup&& lookup) {
  std::string out;
  for (size_t i = 0; i < tpl.size();) {
    if (tpl[i] == '{') {
      size_t close = tpl.find('}', i);
      if (close != std::string::npos) {
        out += lookup(tpl.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    out += tpl[i++];
  }
  return out;
}

}  // namespace zfis
