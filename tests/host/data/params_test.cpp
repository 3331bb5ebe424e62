#include "host/data/params.h"

#include <gtest/gtest.h>

#include "tests/support/mensagem.h"

namespace zfis {
namespace {

TEST(TzpqPowerParam, ItemsByNameWithoutRegardToCase) {
  TzpqPowerParam params;
  TzpqParamItem& modelo = params.Add("pModelo");
  modelo.SetAsString("2");
  EXPECT_EQ(&params.Add("PMODELO"), &modelo);  // no duplicate
  EXPECT_EQ(params.Items().size(), 1u);
  EXPECT_EQ(&params.Param("pmodelo"), &modelo);
  EXPECT_EQ(params.ParamUnCheck("pModelo"), &modelo);
  EXPECT_EQ(params.ParamUnCheck("pQuebra"), nullptr);
  EXPECT_EQ(params.Param("PMODELO").AsString(), "2");
  EXPECT_EQ(params.Param("pModelo").Name(), "pModelo");
}

TEST(TzpqPowerParam, MissingParameterRaisesWithItsName) {
  TzpqPowerParam params;
  params.Add("pModelo");
  EXPECT_EQ(test::MensagemDe([&] { params.Param("pQuebra"); }),
            "Parâmetro 'pQuebra' não encontrado");
  EXPECT_THROW(params.EdFindFieldControl("pQuebra"), Exception);
  EXPECT_THROW(params.EdEnabledField("pQuebra", false), Exception);
}

TEST(TzpqPowerParam, EachItemHasItsOwnEditor) {
  TzpqPowerParam params;
  params.Add("pModelo").SetAsInteger(1);
  params.Add("pListarTotalContribuinte").SetAsString("1");
  params.Add("pDataInicial").SetAsDate(45000);

  TzFraControle& ed = params.EdFindFieldControl("PLISTARTOTALCONTRIBUINTE");
  EXPECT_EQ(&ed, &params.EdFindFieldControl("pListarTotalContribuinte"));
  EXPECT_NE(&ed, &params.EdFindFieldControl("pModelo"));
  EXPECT_EQ(params.EdFindFieldControl("pModelo").GetAsString(), "1");
  EXPECT_EQ(params.EdFindFieldControl("pDataInicial").GetAsString(), "15/03/2023");

  // The editor writes through to its item, and its switch is its own.
  ed.SetAsString("0");
  EXPECT_EQ(params.Param("pListarTotalContribuinte").AsString(), "0");
  EXPECT_TRUE(ed.Enabled());
  params.EdEnabledField("plistartotalcontribuinte", false);
  EXPECT_FALSE(ed.Enabled());
  EXPECT_TRUE(params.EdFindFieldControl("pModelo").Enabled());
  params.EdEnabledField("pListarTotalContribuinte", true);
  EXPECT_TRUE(ed.Enabled());

  // Editors stay valid while more items are added.
  for (int i = 0; i < 50; ++i) params.Add("p" + std::to_string(i));
  ed.SetAsString("1");
  EXPECT_EQ(params.Param("pListarTotalContribuinte").AsString(), "1");
}

}  // namespace
}  // namespace zfis
