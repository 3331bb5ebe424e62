#include "host/render/section_log.h"

#include <gtest/gtest.h>

#include "host/framework/cabecalho.h"
#include "host/framework/layout.h"
#include "tests/host/framework/small_layout.h"

namespace zfis {
namespace {

TEST(SectionLog, OneLineWithMovedPositionsCaptionsAndQuotedVariables) {
  auto label = [](const char* name, bool field, int left, bool moved, const char* text = "") {
    PrintedLabelData l;
    l.Name = name;
    l.IsField = field;
    l.Left = left;
    l.Moved = moved;
    l.Text = text;
    return l;
  };
  PrintedLabelData moved = label("etiTotal", true, 48, true);
  PrintedLabelData still = label("etqValor", true, 300, false);
  PrintedLabelData caption = label("etiPessoa", false, 218, true, "Cliente");
  PrintedLabelData fixed = label("etiBase", false, 100, false, "Base");
  const PrintedSection s = PrintedSection::FromParts(
      3, 10, TTipoBanda::Linha, 0, 0, {moved, still, caption, fixed},
      {{"RTotal", "Total \"SP\" \\ RJ\nfim\t."}, {"RValor", "1.000,00"}, {"RVazio", ""}});
  EXPECT_EQ(LinhaLogSecao(s),
            "p=3 s=10 etiTotal@48 etiPessoa@218=\"Cliente\" etiBase=\"Base\" "
            "RTotal=\"Total \\\"SP\\\" \\\\ RJ\\nfim\\t.\" RValor=\"1.000,00\" RVazio=\"\"");
}

TEST(SectionLog, LogsEveryPrintedSectionInOrderWithoutTheEmissionDate) {
  TzrwReport report(testing::SmallLayout());
  TzCabecalhoRelatorio cab(&report, false, false, false, false, false, {}, 12, 1, 1, "", "", false);
  report.SetOnImprimirSecao([&](TObject*, int s) {
    if (s == 1) cab.ImpressaoCabecalho();
  });
  cab.Executar(1);
  report.LabelByName("etiValor").Visible = false;
  report.LabelByName("etiTotal").Left = 28;
  report.RepParam("RQuebra", "- Saídas");
  report.RepPrintSection(8);
  report.RepParam("RTotal", "Total SP");
  report.RepParam("RBase", "1.234,56");
  report.RepParam("RValor", "9,99");
  report.RepPrintSection(10);
  report.RepEndOfPage(true);
  report.RepParam("RQuebra", "");
  report.RepPrintSection(8);
  EXPECT_EQ(LogSecoes(report),
            "p=1 s=1 RTitulo=\"Pequeno\" RTipo=\"\" RPagina=\"1\"\n"
            "p=1 s=2 etiPessoa@10=\"Pessoa\" etiBase=\"Base\"\n"
            "p=1 s=8 etiQuebra@10 RQuebra=\"- Saídas\"\n"
            "p=1 s=10 etiTotal@28 RTotal=\"Total SP\" RBase=\"1.234,56\"\n"
            "p=2 s=1 RTitulo=\"Pequeno\" RTipo=\"\" RPagina=\"2\"\n"
            "p=2 s=2 etiPessoa@10=\"Pessoa\" etiBase=\"Base\"\n"
            "p=2 s=8 etiQuebra@10 RQuebra=\"\"\n");
}

}  // namespace
}  // namespace zfis

namespace zfis {
namespace {

TEST(SectionLog, ReportDefinitionLinesHideTheColumnsTheRunHides) {
  TzrwReport report(ReportLayout::Default());
  for (const char* name : {"etiBaseICMS", "etiValorICMS", "etqTotalBaseImposto",
                           "etqTotalValorImposto", "etiNrLcto", "etiPessoa", "etiDataLctoFis",
                           "etiNumeroNF", "etiEspecieNF", "etiSerieNF", "etiCodigoCFOP"})
    report.LabelByName(name).Visible = false;
  report.LabelByName("etiTotal").Left = 48;
  const char* values[] = {"RValorContabil",  "RBaseImposto",   "RValorImposto",
                          "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
                          "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};
  for (const char* v : values) report.RepParam(v, "1,00");
  report.RepParam("RTotal", "São Paulo");
  report.RepPrintSection(10);
  auto secs = report.Engine().Sections();
  ASSERT_EQ(secs.size(), 3u);
  EXPECT_EQ(LinhaLogSecao(*secs[2]),
            "p=1 s=10 etiTotal@48 RTotal=\"São Paulo\" RValorContabil=\"1,00\" "
            "RIsentasImposto=\"1,00\" ROutrasImposto=\"1,00\" RBaseCalculoSubTribut=\"1,00\" "
            "RValorSubTribut=\"1,00\" RValorFCPST=\"1,00\" RValorSTDeduzido=\"1,00\"");
  EXPECT_EQ(LinhaLogSecao(*secs[1]),
            "p=1 s=2 etiAliqImposto=\"Alíq.\" etiValorContabil=\"Valor Contábil\" "
            "etiIsentasImposto=\"Isentas\" etiOutrasImposto=\"Outras\" "
            "etiBaseCalculoSubTribut=\"Base ST\" etiValorSubTribut=\"Valor ST\" "
            "etiValorFCPST=\"FCP ST\" etiValorSTDeduzido=\"ST Deduzido\"");
}

}  // namespace
}  // namespace zfis
