// The report parameters: the messages in their order, and the options they set.

#include <gtest/gtest.h>

#include "tests/report/run/run_fixture.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

using Params = std::map<std::string, std::string>;

// The validation's message; "" when the parameters pass.
std::string Validate(TzFisORTotalImpostoEstado& r) {
  const std::string m = test::MensagemDe([&] { r.ValidarParametros(); });
  return m == "(sem erro)" ? "" : m;
}

const char* const kCombinacao =
    "Opções de inválidas. Não é possível Quebra Inicial Por Operação e Detalhar Operação, "
    "simultaneamente.";

TEST(ValidarParametros, RefusesTheFirstInvalidValue) {
  const struct {
    const char* what;
    Params params;
    const char* message;  // "" accepted
  } cases[] = {
      {"both dates empty",
       {{"pDataInicial", ""}, {"pDataFinal", ""}, {"pModelo", ""}},
       "Data inicial inválida."},
      {"start date impossible", {{"pDataInicial", "30/02/2024"}}, "Data inicial inválida."},
      {"start date in another format", {{"pDataInicial", "2024-03-01"}}, "Data inicial inválida."},
      {"zero date", {{"pDataInicial", "30/12/1899"}}, "Data inicial inválida."},
      {"end date empty", {{"pDataFinal", ""}}, "Data final inválida."},
      {"start after end",
       {{"pDataInicial", "01/04/2024"}, {"pDataFinal", "31/03/2024"}},
       "Data inicial deve ser inferior a data final."},
      {"start one day after end",
       {{"pDataInicial", "02/03/2024"}, {"pDataFinal", "01/03/2024"}},
       "Data inicial deve ser inferior a data final."},
      {"equal dates", {{"pDataInicial", "15/03/2024"}, {"pDataFinal", "15/03/2024"}}, ""},
      {"mode not a number", {{"pModelo", "detalhado"}}, "Nenhum modelo foi selecionado."},
      {"mode empty, group empty",
       {{"pModelo", ""}, {"pQuebra", ""}},
       "Nenhum modelo foi selecionado."},
      {"group zero", {{"pQuebra", "0"}}, "Nenhuma quebra foi selecionada."},
      {"order empty", {{"pOrdenar", ""}}, "Nenhuma ordem foi definida."},
      {"tax type not a number", {{"pTipoImposto", "ICMS"}}, "O tipo de imposto não foi definido."},
      {"combination with no tax type",
       {{"pQuebraInicialPorOperacao", "1"}, {"pDetalharOperacao", "1"}, {"pTipoImposto", ""}},
       "O tipo de imposto não foi definido."},
      {"combination",
       {{"pQuebraInicialPorOperacao", "1"}, {"pDetalharOperacao", "1"}},
       kCombinacao},
      {"detail 2 is no detail",
       {{"pQuebraInicialPorOperacao", "1"}, {"pDetalharOperacao", "2"}},
       ""},
      {"unexpected values pass", {{"pModelo", "3"}, {"pTipoImposto", "99"}, {"pOrdenar", "7"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance i = MakeInstance(c.params);
    EXPECT_EQ(Validate(*i.r), c.message);
  }
}

TEST(ValidarParametros, StopsReadingAtTheRefusedValue) {
  Instance i = MakeInstance({{"pDataInicial", ""}, {"pModelo", "1"}, {"pTipoImposto", "12"}});
  EXPECT_EQ(Validate(*i.r), "Data inicial inválida.");
  EXPECT_EQ(i.r->FModelo, 0);
  EXPECT_EQ(i.r->FTipoImposto, 0);
  EXPECT_FALSE(i.r->FListarComplementar);
}

TEST(ValidarParametros, ReadsTheOptions) {
  Instance i = MakeInstance({{"pDataInicial", "01/02/2024"},
                             {"pDataFinal", "29/02/2024"},
                             {"pModelo", "2"},
                             {"pQuebra", "2"},
                             {"pOrdenar", "3"},
                             {"pTipoImposto", "10"},
                             {"pQuebraInicialPorOperacao", "1"},
                             {"pQuebraPorMovimento", "1"}});
  ASSERT_EQ(Validate(*i.r), "");
  EXPECT_EQ(i.r->FDataInicial, EncodeDate(2024, 2, 1));
  EXPECT_EQ(i.r->FDataFinal, EncodeDate(2024, 2, 29));
  EXPECT_EQ(i.r->FModelo, 2);
  EXPECT_EQ(i.r->FQuebra, 2);
  EXPECT_EQ(i.r->FOrdenar, 3);
  EXPECT_EQ(i.r->FTipoImposto, 10);
  EXPECT_TRUE(i.r->FQuebraInicialPorOperacao);
  EXPECT_TRUE(i.r->FQuebraPorMovimento);
  EXPECT_FALSE(i.r->FDetalharOperacao);
  EXPECT_FALSE(i.r->FListarComplementar);
}

TEST(ValidarParametros, DerivedOptions) {
  const struct {
    Params params;
    bool contribuinte, complementar, multipla;
    int quebra;
  } cases[] = {
      // contributor totals need exactly 1 and the exits
      {{{"pListarTotalContribuinte", "1"}, {"pTipoMovimento", "1;2"}}, true, false, true, 1},
      {{{"pListarTotalContribuinte", "1"}, {"pTipoMovimento", "1"}}, false, false, true, 1},
      {{{"pListarTotalContribuinte", "2"}, {"pTipoMovimento", "2"}}, false, false, true, 1},
      {{{"pListarTotalContribuinte", "0"}, {"pTipoMovimento", "2"}}, false, false, true, 1},
      // the complementary type
      {{{"pTipoImposto", "12"}}, false, true, true, 1},
      {{{"pTipoImposto", "13"}}, false, false, true, 1},
      // one establishment: the main group follows the mode
      {{{"pCodigoEstab", "5"}, {"pModelo", "2"}, {"pQuebra", "1"}}, false, false, false, 2},
      {{{"pCodigoEstab", "5"}, {"pModelo", "1"}, {"pQuebra", "2"}}, false, false, false, 1},
      {{{"pCodigoEstab", "5"}, {"pModelo", "3"}, {"pQuebra", "7"}}, false, false, false, 7},
      {{{"pCodigoEstab", " 5"}, {"pModelo", "2"}, {"pQuebra", "1"}}, false, false, false, 2},
      // several: empty, zero, a list, not a number
      {{{"pCodigoEstab", ""}, {"pModelo", "2"}, {"pQuebra", "1"}}, false, false, true, 1},
      {{{"pCodigoEstab", "0"}, {"pModelo", "1"}, {"pQuebra", "2"}}, false, false, true, 2},
      {{{"pCodigoEstab", "1,3"}, {"pModelo", "2"}, {"pQuebra", "1"}}, false, false, true, 1},
      {{{"pCodigoEstab", "5 "}, {"pModelo", "2"}, {"pQuebra", "1"}}, false, false, true, 1},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.params) what += k + "=" + v + " ";
    SCOPED_TRACE(what);
    Instance i = MakeInstance(c.params);
    ASSERT_EQ(Validate(*i.r), "");
    EXPECT_EQ(i.r->FListarTotalContribuinte, c.contribuinte);
    EXPECT_EQ(i.r->FListarComplementar, c.complementar);
    EXPECT_EQ(i.r->FMultiplaSelecaoFilial, c.multipla);
    EXPECT_EQ(i.r->FQuebra, c.quebra);
  }
}

TEST(ContemTipoMovimento, FindsTheCodeAnywhereInTheText) {
  const struct {
    const char* text;
    const char* code;
    int expected;
  } cases[] = {{"1;2", "1", 1}, {"1;2", "2", 1}, {"12", "2", 1}, {"1", "2", 0},
               {"", "1", 0},    {"", "", 0},     {"A", "a", 1},  {"Saídas (2)", "2", 1}};
  for (const auto& c : cases) {
    Instance i = MakeInstance({{"pTipoMovimento", c.text}});
    EXPECT_EQ(i.r->ContemTipoMovimento(c.code), c.expected) << c.text << " / " << c.code;
  }
}

}  // namespace
}  // namespace zfis::test
