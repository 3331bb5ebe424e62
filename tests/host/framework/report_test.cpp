#include "host/framework/report.h"

#include <gtest/gtest.h>

#include "host/framework/basedll.h"
#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "tests/host/framework/small_layout.h"
#include "tests/support/mensagem.h"

namespace zfis {
namespace {

using testing::SmallLayout;

TEST(ReportRegistry, OnlyLiveReportsAreFound) {
  auto layout = SmallLayout();
  auto report = std::make_unique<TzrwReport>(layout);
  TzrwReport other(layout);
  const void* addr = report.get();
  EXPECT_TRUE(TzrwReport::IsLiveReport(addr));
  EXPECT_TRUE(TzrwReport::IsLiveReport(&other));
  report.reset();
  EXPECT_FALSE(TzrwReport::IsLiveReport(addr));
  EXPECT_TRUE(TzrwReport::IsLiveReport(&other));

  TObject plain;  // a platform object of another class
  std::string text = "not a report";
  EXPECT_FALSE(TzrwReport::IsLiveReport(&plain));
  EXPECT_FALSE(TzrwReport::IsLiveReport(&text));
  EXPECT_FALSE(TzrwReport::IsLiveReport(nullptr));
  // An address inside a live report is not a report.
  EXPECT_FALSE(TzrwReport::IsLiveReport(reinterpret_cast<const char*>(&other) + 8));
}

TEST(ReportParams, ParametersAreReadAsTextByNameWithoutCase) {
  TzrwReport report(SmallLayout());
  report.GetParams().Add("pModelo").SetAsInteger(2);
  report.GetParams().Add("pDataInicial").SetAsDate(EncodeDate(2024, 3, 1));
  report.GetParams().Add("pSiglaEstado").SetAsString(" SP ");
  EXPECT_EQ(report.RepParam("pModelo"), "2");
  EXPECT_EQ(report.RepParam("PMODELO"), "2");
  EXPECT_EQ(report.RepParam("pDataInicial"), "01/03/2024");
  EXPECT_EQ(report.RepParam("pSiglaEstado"), " SP ");  // unchanged, not trimmed
  EXPECT_EQ(report.RepParam("pNaoExiste"), "");
}

TEST(ReportVariables, VariablesAreSharedAcrossCaseAndDefaultToEmpty) {
  TzrwReport report(SmallLayout());
  EXPECT_EQ(report.Variable("RTotal"), "");
  report.RepParam("RTotal", "Total SP");
  EXPECT_EQ(report.Variable("rtotal"), "Total SP");
  report.RepParam("RTOTAL", "");
  EXPECT_EQ(report.Variable("RTotal"), "");
  // A variable is not a parameter.
  EXPECT_EQ(report.RepParam("RQuebra"), "");
  report.RepParam("RQuebra", "x");
  EXPECT_EQ(report.RepParam("RQuebra"), "");
}

TEST(ReportLabels, LabelsAreTheReportsOwnCopies) {
  auto layout = SmallLayout();
  TzrwReport a(layout);
  TzrwReport b(layout);
  TzrLabel& l = a.LabelByName("ETITOTAL");
  EXPECT_EQ(l.Name, "etiTotal");
  EXPECT_EQ(l.Left, 10);
  EXPECT_EQ(l.Width, 80);
  l.Left = 48;
  l.Visible = false;
  l.AutoSize = true;
  a.SetObjCaption("etiPessoa", "Fornecedor");
  EXPECT_EQ(&a.LabelByName("etiTotal"), &l);
  EXPECT_EQ(a.LabelByName("etiPessoa").Caption, "Fornecedor");
  EXPECT_EQ(b.LabelByName("etiTotal").Left, 10);
  EXPECT_TRUE(b.LabelByName("etiTotal").Visible);
  EXPECT_EQ(b.LabelByName("etiPessoa").Caption, "Pessoa");
  EXPECT_EQ(layout->FindLabel("etiTotal")->Left, 10);
}

TEST(ReportLabels, UnknownLabelRaisesWithItsName) {
  TzrwReport report(SmallLayout());
  EXPECT_NE(test::MensagemDe([&] { report.LabelByName("etiInexistente"); }).find("etiInexistente"),
            std::string::npos);
  EXPECT_THROW(report.SetObjCaption("etiInexistente", "x"), Exception);
}

TEST(ReportCompanies, CompanySelectionStartsEmptyWithItsCodeField) {
  TzrwReport report(SmallLayout());
  TzClientDataSetMem& ds = report.DataSetEmpresas();
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  ASSERT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.FieldByName("codigoempresa").DataType(), TFieldType::ftInteger);
  ds.AppendRecord({Variant(3)});
  ds.AppendRecord({Variant(1)});
  ds.First();
  EXPECT_EQ(ds.FieldByName("CODIGOEMPRESA").AsInteger(), 3);
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST(ReportEvents, ProgressAndSectionEventsReachTheirHandlers) {
  TzrwReport report(SmallLayout());
  report.CSLShowProgress(1, 3);  // no handler: nothing happens
  std::vector<std::pair<int, int>> progress;
  report.SetOnProgress([&](int d, int t) { progress.emplace_back(d, t); });
  report.CSLShowProgress(1, 3);
  report.CSLShowProgress(3, 3);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {3, 3}}));

  EXPECT_FALSE(report.HasOnImprimirSecao());
  report.RepPrintSection(9);  // prints without a handler
  std::vector<int> seen;
  report.SetOnImprimirSecao([&](TObject*, int s) { seen.push_back(s); });
  EXPECT_TRUE(report.HasOnImprimirSecao());
  report.RepPrintSection(10);
  report.SetOnImprimirSecao(nullptr);
  EXPECT_FALSE(report.HasOnImprimirSecao());
  report.RepPrintSection(10);
  EXPECT_EQ(seen, (std::vector<int>{10}));
}

class Minimal : public TzrwBaseDll {
 public:
  using TzrwBaseDll::TzrwBaseDll;
  TzrwReport* Report() const { return Relatorio; }
  TDataSet* Companies() const { return DataSetEmpresas; }
  std::string Param(const std::string& n) { return RepParam(n); }
};

TEST(BaseDll, ConstructorWiresTheReportAndItsCompanies) {
  TzrwReport report(SmallLayout());
  report.GetParams().Add("pModelo").SetAsString("1");
  Minimal dll(&report);
  EXPECT_EQ(dll.Report(), &report);
  EXPECT_EQ(dll.Companies(), &report.DataSetEmpresas());
  EXPECT_EQ(dll.Param("pModelo"), "1");
  EXPECT_EQ(dll.Versao(), "");
  dll.ImprimirInterno();  // the base prints nothing
  EXPECT_TRUE(report.Engine().Pages().empty());
}

}  // namespace
}  // namespace zfis
