#pragma once
// A small report definition for the framework tests: a page whose body holds exactly
// three 10-point lines below the headers, so page breaks are easy to provoke.

#include <memory>
#include <string>

#include "host/framework/layout.h"

namespace zfis::testing {

// Page 80 high with margins of 10: the heading (20) and the column header (10) take the
// body from 10 to 40, leaving room for three lines of 10 down to 70.
inline constexpr int kBodyLines = 3;

inline std::string SmallLayoutJson() {
  return R"({
  "title": "Pequeno",
  "page": {"width": 300, "height": 80, "margins": {"left": 10, "right": 10, "top": 10, "bottom": 10}},
  "bands": [
    {"section": 1, "kind": "pageHeader", "height": 20, "labels": [
      {"name": "etiTitulo", "left": 10, "top": 0, "width": 200, "text": "{RTitulo}{RTipo}"},
      {"name": "etiPagina", "left": 210, "top": 0, "width": 80, "text": "Página {RPagina}"},
      {"name": "etiEmissao", "left": 210, "top": 10, "width": 80, "text": "{REmissao}", "volatile": true}
    ]},
    {"section": 2, "kind": "columnHeader", "height": 10, "labels": [
      {"name": "etiPessoa", "left": 10, "width": 40, "caption": "Pessoa", "movable": true},
      {"name": "etiBase", "left": 100, "width": 50, "caption": "Base", "align": "right"},
      {"name": "etiValor", "left": 150, "width": 50, "caption": "Valor", "align": "right"}
    ]},
    {"section": 8, "height": 10, "labels": [
      {"name": "etiQuebra", "left": 10, "width": 200, "field": "RQuebra", "movable": true}
    ]},
    {"section": 9, "height": 10, "labels": [
      {"name": "etqPessoa", "left": 10, "width": 40, "field": "RPessoa", "column": "etiPessoa"},
      {"name": "etqBase", "left": 100, "width": 50, "field": "RBase", "column": "etiBase"},
      {"name": "etqValor", "left": 150, "width": 50, "field": "RValor", "column": "etiValor"}
    ]},
    {"section": 10, "height": 10, "labels": [
      {"name": "etiTotal", "left": 10, "width": 80, "field": "RTotal", "movable": true},
      {"name": "etqTotalBase", "left": 100, "width": 50, "field": "RBase", "column": "etiBase"},
      {"name": "etqTotalValor", "left": 150, "width": 50, "field": "RValor", "column": "etiValor"}
    ]}
  ]
})";
}

inline std::shared_ptr<const ReportLayout> SmallLayout() {
  return ReportLayout::FromJson(SmallLayoutJson());
}

}  // namespace zfis::testing
