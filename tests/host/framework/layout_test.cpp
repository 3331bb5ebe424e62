#include "host/framework/layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/mensagem.h"

namespace zfis {
namespace {

std::shared_ptr<const ReportLayout> ReportDefinition() {
  return ReportLayout::FromFile(std::string(ZFIS_SOURCE_DIR) +
                                "/layouts/zFisORTotalImpostoEstado.json");
}

TEST(ReportDefinition, PageIsA4LandscapeWithTheSectionsOfTheReport) {
  auto l = ReportDefinition();
  EXPECT_EQ(l->PageWidth(), 842);
  EXPECT_EQ(l->PageHeight(), 595);
  EXPECT_FALSE(l->Title().empty());
  ASSERT_NE(l->PageHeaderBand(), nullptr);
  EXPECT_EQ(l->PageHeaderBand()->Section, 1);
  ASSERT_NE(l->ColumnHeaderBand(), nullptr);
  for (int s : {8, 9, 10}) {
    ASSERT_NE(l->FindBand(s), nullptr) << s;
    EXPECT_EQ(l->FindBand(s)->Kind, TTipoBanda::Linha);
  }
  // Every label lies inside the page.
  for (const LayoutLabel& lab : l->Labels()) {
    EXPECT_GE(lab.Left, l->MarginLeft()) << lab.Name;
    EXPECT_LE(lab.Left + lab.Width, l->PageWidth() - l->MarginRight()) << lab.Name;
  }
}

TEST(ReportDefinition, HoldsEveryLabelTheReportNamesInItsBand) {
  auto l = ReportDefinition();
  const int columns = l->ColumnHeaderBand()->Section;
  struct Case {
    const char* name;
    int section;
    const char* variable;  // nullptr: a caption label
  } cases[] = {
      {"etiQuebra", 8, "RQuebra"},
      {"etiTotal", 10, "RTotal"},
      {"etqTotalBaseImposto", 10, "RBaseImposto"},
      {"etqTotalValorImposto", 10, "RValorImposto"},
      {"etiNrLcto", columns, nullptr},
      {"etiAliqImposto", columns, nullptr},
      {"etiPessoa", columns, nullptr},
      {"etiDataLctoFis", columns, nullptr},
      {"etiNumeroNF", columns, nullptr},
      {"etiEspecieNF", columns, nullptr},
      {"etiSerieNF", columns, nullptr},
      {"etiCodigoCFOP", columns, nullptr},
      {"etiBaseICMS", columns, nullptr},
      {"etiValorICMS", columns, nullptr},
  };
  for (const Case& c : cases) {
    const LayoutLabel* lab = l->FindLabel(c.name);
    ASSERT_NE(lab, nullptr) << c.name;
    EXPECT_EQ(lab->Section, c.section) << c.name;
    if (c.variable == nullptr) {
      EXPECT_FALSE(lab->IsField()) << c.name;
      EXPECT_FALSE(lab->Caption.empty()) << c.name;
    } else {
      EXPECT_EQ(lab->Variables, std::vector<std::string>{c.variable}) << c.name;
    }
  }
  EXPECT_NE(l->FindLabel("ETIQUEBRA"), nullptr);  // names match without case
}

std::vector<std::string> VariablesOf(const ReportLayout& l, int section) {
  std::vector<std::string> out;
  for (int i : l.FindBand(section)->Labels)
    for (const std::string& v : l.Labels()[static_cast<size_t>(i)].Variables) out.push_back(v);
  return out;
}

TEST(ReportDefinition, LinesShowTheReportVariablesInColumnOrder) {
  auto l = ReportDefinition();
  const std::vector<std::string> values = {
      "RValorContabil",  "RBaseImposto",   "RValorImposto",
      "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
      "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};
  std::vector<std::string> total = {"RTotal"};
  total.insert(total.end(), values.begin(), values.end());
  EXPECT_EQ(VariablesOf(*l, 10), total);
  std::vector<std::string> doc = {"RChaveLctoFis", "RDataLctoFis",  "RNumeroNF",   "REspecieNF",
                                  "RSerieNF",      "RCodigoPessoa", "RCodigoCFOP", "RAliqImposto"};
  doc.insert(doc.end(), values.begin(), values.end());
  EXPECT_EQ(VariablesOf(*l, 9), doc);
  EXPECT_EQ(VariablesOf(*l, 8), std::vector<std::string>{"RQuebra"});
  auto heading = VariablesOf(*l, 1);
  for (const char* v :
       {"RTitulo", "RTipo", "REmpresa", "REstabelecimento", "RPeriodo", "RPagina", "REmissao"})
    EXPECT_NE(std::find(heading.begin(), heading.end(), v), heading.end()) << v;
  // Values sit under their column headers: same left and width, right-aligned.
  for (int s : {9, 10})
    for (int i : l->FindBand(s)->Labels) {
      const LayoutLabel& f = l->Labels()[static_cast<size_t>(i)];
      if (f.Column.empty()) continue;
      const LayoutLabel* c = l->FindLabel(f.Column);
      EXPECT_EQ(f.Left, c->Left) << f.Name;
      EXPECT_EQ(f.Width, c->Width) << f.Name;
      EXPECT_EQ(f.Align, c->Align) << f.Name;
    }
}

TEST(ReportDefinition, TheDefaultDefinitionIsThisFile) {
  EXPECT_EQ(ReportLayout::Default()->Labels().size(), ReportDefinition()->Labels().size());
}

TEST(LayoutParser, MalformedDefinitionsAreRefusedWithAReason) {
  const std::string band8 = R"({"section": 8, "height": 10, "labels": [)";
  struct Case {
    const char* why;
    std::string json;
  } cases[] = {
      {"not JSON", "{"},
      {"no bands", R"({"title": "x"})"},
      {"band without height", R"({"bands": [{"section": 8}]})"},
      {"repeated section",
       R"({"bands": [{"section": 8, "height": 1}, {"section": 8, "height": 1}]})"},
      {"repeated label", band8 + R"({"name": "a"}, {"name": "A"}]}]})"},
      {"unknown column", band8 + R"({"name": "a", "field": "RA", "column": "etiX"}]}]})"},
      {"column outside the column header",
       band8 + R"({"name": "b", "caption": "B"}, {"name": "a", "field": "RA", "column": "b"}]}]})"},
      {"bad alignment", band8 + R"({"name": "a", "caption": "A", "align": "middle"}]}]})"},
      {"field and text", band8 + R"({"name": "a", "field": "RA", "text": "{RB}"}]}]})"},
      {"unclosed reference", band8 + R"({"name": "a", "text": "x {RA"}]}]})"},
      {"left as text", band8 + R"({"name": "a", "caption": "A", "left": "10"}]}]})"},
      {"margins larger than the page",
       R"({"page": {"height": 40, "margins": {"top": 20, "bottom": 20}}, "bands": []})"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(test::MensagemDe([&] {
                ReportLayout::FromJson(c.json);
              }).find("Definição de relatório inválida"),
              std::string::npos)
        << c.why;
  }
  EXPECT_THROW(ReportLayout::FromFile("/nonexistent/layout.json"), Exception);
}

TEST(LayoutParser, TemplatesExpandTheirVariables) {
  auto l = ReportLayout::FromJson(
      R"({"bands": [{"section": 1, "kind": "pageHeader", "height": 10, "labels": [
          {"name": "t", "text": "Página {RPagina} de {RTotalPaginas}"}]}]})");
  const LayoutLabel& t = l->Labels()[0];
  EXPECT_EQ(t.Variables, (std::vector<std::string>{"RPagina", "RTotalPaginas"}));
  EXPECT_EQ(ExpandirModelo(t.Template, [](const std::string& v) { return "<" + v + ">"; }),
            "Página <RPagina> de <RTotalPaginas>");
}

}  // namespace
}  // namespace zfis
