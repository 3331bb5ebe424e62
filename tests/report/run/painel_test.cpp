// The panel's reaction to the print mode: the contributor totals only in the totals mode.

#include <gtest/gtest.h>

#include "host/framework/layout.h"
#include "tests/report/run/run_fixture.h"

namespace zfis::test {
namespace {

struct Panel {
  Instance i = MakeInstance();
  TzpqPowerParam& p = i.report->GetParams();
  void Change(const std::string& name, const std::string& value) {
    TzpqParamItem& item = p.Add(name);
    item.SetAsString(value);
    i.r->DoParamChange(nullptr, &item);
  }
  bool Enabled() { return p.EdFindFieldControl("pListarTotalContribuinte").Enabled(); }
  std::string Value() { return p.Param("pListarTotalContribuinte").AsString(); }
};

TEST(DoParamChange, ContributorTotalsFollowTheMode) {
  Panel panel;
  panel.p.Param("pListarTotalContribuinte").SetAsString("1");

  panel.Change("pModelo", "2");
  EXPECT_TRUE(panel.Enabled());
  EXPECT_EQ(panel.Value(), "1");  // enabling keeps the value

  panel.Change("pModelo", "1");
  EXPECT_FALSE(panel.Enabled());
  EXPECT_EQ(panel.Value(), "0");

  panel.Change("pModelo", "2");
  EXPECT_TRUE(panel.Enabled());
  EXPECT_EQ(panel.Value(), "0");
}

TEST(DoParamChange, OnlyTheExactTextTwoEnables) {
  for (const char* modelo : {"1", "", " 2", "2 ", "02", "3"}) {
    SCOPED_TRACE(std::string("'") + modelo + "'");
    Panel panel;
    panel.p.Param("pListarTotalContribuinte").SetAsString("1");
    panel.Change("pModelo", modelo);
    EXPECT_FALSE(panel.Enabled());
    EXPECT_EQ(panel.Value(), "0");
  }
}

TEST(DoParamChange, NameOfTheParameterIgnoresCase) {
  Panel panel;
  panel.p.Param("pModelo").SetAsString("1");
  TzpqParamItem upper("PMODELO");
  panel.i.r->DoParamChange(nullptr, &upper);
  EXPECT_FALSE(panel.Enabled());
}

TEST(DoParamChange, OtherChangesChangeNothing) {
  Panel panel;
  panel.p.Param("pModelo").SetAsString("1");
  panel.p.Param("pListarTotalContribuinte").SetAsString("1");
  panel.Change("pQuebra", "2");
  panel.Change("pListarTotalContribuinte", "1");
  panel.i.r->DoParamChange(nullptr, nullptr);
  panel.i.r->DoParamEnter(nullptr, &panel.p.Param("pModelo"));
  panel.i.r->DoParamExit(nullptr, &panel.p.Param("pModelo"));
  EXPECT_TRUE(panel.Enabled());
  EXPECT_EQ(panel.Value(), "1");
}

TEST(DoParamChange, ReportWithoutTheContributorOption) {
  auto report = CriarRelatorioEnderecoBaixo(ReportLayout::FromFile(
      std::string(ZFIS_SOURCE_DIR) + "/layouts/zFisORTotalImpostoEstado.json"));
  TzpqParamItem& modelo = report->GetParams().Add("pModelo");
  modelo.SetAsString("1");
  TzFisORTotalImpostoEstado r(report.get());
  EXPECT_NO_THROW(r.DoParamChange(nullptr, &modelo));
  EXPECT_EQ(report->GetParams().ParamUnCheck("pListarTotalContribuinte"), nullptr);
  EXPECT_EQ(modelo.AsString(), "1");
}

}  // namespace
}  // namespace zfis::test
