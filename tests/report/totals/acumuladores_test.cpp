// Which value of a row goes into which of the nine totals, by tax type and operation break.

#include <gtest/gtest.h>

#include "tests/report/totals/relatorio_teste.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

// Adds single rows to a TRecTotal through SomarTotal and compares the nine values, then checks
// TotalPreenchido, which tells from such a total whether it counts as filled. The report's fields
// FTipoImposto, FQuebraInicialPorOperacao, FBaseICMS and FValorICMS steer the sum, so they are set
// before the call. CasoSoma holds one case: the settings, the row and the growth expected. The row
// read is the one at the data set's cursor, and its fields are found by name, even after the same
// data set has been given another structure.
struct CasoSoma {
  const char* nome;
  int tipoImposto;
  bool porOperacao;  // initial break by operation
  // Whether the row opens a new key. With type 13 the document's ICMS is added only then, so two
  // rows of one key add its base of 50 once and not twice.
  bool novo;
  bool continua;  // the listing's B flag
  Valores linha;
  // These go into FBaseICMS and FValorICMS, not into the row. The type 13 case with a new key adds
  // 50 and 9, while the ICMS case takes the row's 100 and 18 although 50 and 9 are set there too.
  double baseICMS, valorICMS;
  TRecTotal acrescimo;  // expected growth of each of the nine values
};

// The braces fill TRecTotal by position, so the sums must stand in the order in which it declares
// its values.
TRecTotal Somar(const TRecTotal& a, const TRecTotal& b) {
  return {a.ValorContabil + b.ValorContabil,    a.BaseImposto + b.BaseImposto,
          a.ValorImposto + b.ValorImposto,      a.IsentasImposto + b.IsentasImposto,
          a.OutrasImposto + b.OutrasImposto,    a.BaseCalculoSubTribut + b.BaseCalculoSubTribut,
          a.ValorSubTribut + b.ValorSubTribut,  a.ValorFCPST + b.ValorFCPST,
          a.ValorSTDeduzido + b.ValorSTDeduzido};
}

// Compares without tolerance, so expected values must be exact in floating point. A value added to
// TRecTotal needs its own line here, or a difference in it goes unnoticed.
void EsperarIgual(const TRecTotal& esperado, const TRecTotal& obtido, const char* nome) {
  SCOPED_TRACE(nome);
  EXPECT_EQ(esperado.ValorContabil, obtido.ValorContabil);
  EXPECT_EQ(esperado.BaseImposto, obtido.BaseImposto);
  EXPECT_EQ(esperado.ValorImposto, obtido.ValorImposto);
  EXPECT_EQ(esperado.IsentasImposto, obtido.IsentasImposto);
  EXPECT_EQ(esperado.OutrasImposto, obtido.OutrasImposto);
  EXPECT_EQ(esperado.BaseCalculoSubTribut, obtido.BaseCalculoSubTribut);
  EXPECT_EQ(esperado.ValorSubTribut, obtido.ValorSubTribut);
  EXPECT_EQ(esperado.ValorFCPST, obtido.ValorFCPST);
  EXPECT_EQ(esperado.ValorSTDeduzido, obtido.ValorSTDeduzido);
}

using Acumuladores = RelatorioTeste;

TEST_F(Acumuladores, SomarTotalDistribuiOsValoresDaLinhaPorTipoDeImposto) {
  // Row values: accounting 300, base 100, value 18, exempt 7, other 5, FCP 2, deducted 3.
  const Valores v{300, 100, 18, 7, 5, 2, 3, 0};
  // With the break by operation a non-zero base takes the accounting value's place: 250 adds 250
  // and -10 adds -10, while base 0 falls back to the row's 300. Type 13 follows the same rule, so
  // row v adds 100 there and not 300.
  const CasoSoma casos[] = {
      {"ST sem chave nova: so as colunas de substituicao",
       13,
       false,
       false,
       true,
       v,
       50,
       9,
       {300, 0, 0, 0, 0, 100, 18, 2, 3}},
      {"ST com chave nova: soma o ICMS do documento",
       13,
       false,
       true,
       true,
       v,
       50,
       9,
       {300, 50, 9, 0, 0, 100, 18, 2, 3}},
      {"ICMS: base, valor, isentas e outras",
       1,
       false,
       true,
       true,
       v,
       50,
       9,
       {300, 100, 18, 7, 5, 0, 0, 0, 0}},
      {"ISS: base, valor, isentas e outras",
       2,
       false,
       false,
       true,
       v,
       0,
       0,
       {300, 100, 18, 7, 5, 0, 0, 0, 0}},
      {"IPI: base, valor, isentas e outras",
       10,
       false,
       true,
       true,
       v,
       0,
       0,
       {300, 100, 18, 7, 5, 0, 0, 0, 0}},
      {"FunRural: so contabil, base e valor",
       11,
       false,
       true,
       true,
       v,
       0,
       0,
       {300, 100, 18, 0, 0, 0, 0, 0, 0}},
      {"Complementar: so contabil, base e valor",
       12,
       false,
       true,
       true,
       v,
       0,
       0,
       {300, 100, 18, 0, 0, 0, 0, 0, 0}},
      {"Tipo desconhecido: como o complementar",
       99,
       false,
       true,
       true,
       v,
       0,
       0,
       {300, 100, 18, 0, 0, 0, 0, 0, 0}},
      {"Quebra por operacao: a base no lugar do contabil",
       11,
       true,
       true,
       true,
       {300, 250, 18, 0, 0, 0, 0, 0},
       0,
       0,
       {250, 250, 18, 0, 0, 0, 0, 0, 0}},
      {"Quebra por operacao: base negativa tambem",
       11,
       true,
       true,
       true,
       {300, -10, 0, 0, 0, 0, 0, 0},
       0,
       0,
       {-10, -10, 0, 0, 0, 0, 0, 0, 0}},
      {"Quebra por operacao: base zero soma o contabil",
       11,
       true,
       true,
       true,
       {300, 0, 0, 0, 0, 0, 0, 0},
       0,
       0,
       {300, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Quebra por operacao: base zero continuando a chave tambem",
       11,
       true,
       true,
       false,
       {300, 0, 0, 0, 0, 0, 0, 0},
       0,
       0,
       {300, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ST com quebra por operacao: base na contabil e na substituicao",
       13,
       true,
       false,
       true,
       v,
       50,
       9,
       {100, 0, 0, 0, 0, 100, 18, 2, 3}},
  };
  // Starting from ones shows that SomarTotal adds and does not assign, and that values outside the
  // tax type stay as they were: the first case must end at 301, 1, 1, 1, 1, 101, 19, 3, 4.
  const TRecTotal inicial{1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (const auto& c : casos) {
    // The row says type 13 in each case, so the columns chosen can come only from FTipoImposto.
    auto ds = Memoria(CamposTotal(), {LinhaTotal("A", 1, "SP", 0, 13, 0, c.linha)});
    rel->FTipoImposto = c.tipoImposto;
    rel->FQuebraInicialPorOperacao = c.porOperacao;
    rel->FBaseICMS = c.baseICMS;
    rel->FValorICMS = c.valorICMS;
    TRecTotal t = inicial;
    rel->SomarTotal(t, ds.get(), c.novo, c.continua);
    EsperarIgual(Somar(inicial, c.acrescimo), t, c.nome);
  }
}

TEST_F(Acumuladores, SomarTotalLeOsCamposPeloNomeEmQualquerOrdem) {
  // The tax rows have another field order than the totals; the sum must not depend on it.
  using T = TFieldType;
  // The lower-case name shows that fields are matched without regard to case. Three fields are
  // enough because type 11 uses just accounting, base and value, and the absent ones raise
  // nothing.
  auto ds = Memoria(
      {{"valorimposto", T::ftFloat}, {"BaseImposto", T::ftFloat}, {"VALORCONTABIL", T::ftFloat}},
      {{18.0, 100.0, 300.0}, {2.0, 10.0, 30.0}});
  rel->FTipoImposto = 11;
  TRecTotal t;
  ds->First();
  // Each call reads the row at the cursor: 300 + 30 = 330, 100 + 10 = 110 and 18 + 2 = 20.
  rel->SomarTotal(t, ds.get(), true, true);
  ds->Next();
  rel->SomarTotal(t, ds.get(), true, true);
  EsperarIgual({330, 110, 20, 0, 0, 0, 0, 0, 0}, t, "duas linhas");
}

TEST_F(Acumuladores, SomarTotalAcompanhaODataSetRecriadoComOutraEstrutura) {
  // The provider refills the same component per company: the fields found for the first
  // structure must not be read in the second, and a field that is gone raises as before.
  using T = TFieldType;
  auto ds = Memoria({{"VALORCONTABIL", T::ftFloat},
                     {"BASEIMPOSTO", T::ftFloat},
                     {"VALORIMPOSTO", T::ftFloat},
                     {"ISENTASIMPOSTO", T::ftFloat},
                     {"OUTRASIMPOSTO", T::ftFloat}},
                    {{100.0, 80.0, 14.4, 5.0, 15.0}}, "cdsImposto");
  rel->FTipoImposto = 1;
  TRecTotal t;
  rel->SomarTotal(t, ds.get(), true, true);
  EsperarIgual({100, 80, 14.4, 5, 15, 0, 0, 0, 0}, t, "primeira estrutura");

  // The object is the same and only its structure changes, so positions remembered by the data
  // set's address alone would be out of date.
  ds->CreateDataSet({{"OUTRASIMPOSTO", T::ftFloat},
                     {"ISENTASIMPOSTO", T::ftFloat},
                     {"VALORIMPOSTO", T::ftFloat},
                     {"BASEIMPOSTO", T::ftFloat},
                     {"VALORCONTABIL", T::ftFloat}});
  ds->AppendRecords({{1.0, 2.0, 3.0, 4.0, 5.0}});
  // Cleared so that the first structure's sums do not mix in. Positions kept from before would now
  // give 1, 2, 3, 4, 5 in place of 5, 4, 3, 2, 1.
  t = TRecTotal{};
  rel->SomarTotal(t, ds.get(), true, true);
  EsperarIgual({5, 4, 3, 2, 1, 0, 0, 0, 0}, t, "campos em outra ordem");

  // Type 1 also needs the other-values field, so leaving it out must raise an error that names the
  // data set and the field.
  ds->CreateDataSet({{"VALORCONTABIL", T::ftFloat},
                     {"BASEIMPOSTO", T::ftFloat},
                     {"VALORIMPOSTO", T::ftFloat},
                     {"ISENTASIMPOSTO", T::ftFloat}});
  ds->AppendRecords({{1.0, 2.0, 3.0, 4.0}});
  EXPECT_EQ(test::MensagemDe([&] { rel->SomarTotal(t, ds.get(), true, true); }),
            "cdsImposto: Field 'OUTRASIMPOSTO' not found");
}

TEST_F(Acumuladores, TotalPreenchidoSomaOitoValoresSemODeduzido) {
  // A total is filled when the eight values add up to more than zero: 0.01 is enough, 100 and -100
  // cancel out, and -1 does not count even beside a deducted value of 100.
  struct {
    const char* nome;
    TRecTotal total;
    bool preenchido;
  } casos[] = {
      {"vazio", {}, false},
      {"so o ST deduzido", {0, 0, 0, 0, 0, 0, 0, 0, 5}, false},
      {"contabil e base se anulam", {100, -100, 0, 0, 0, 0, 0, 0, 0}, false},
      {"so FCP-ST", {0, 0, 0, 0, 0, 0, 0, 0.01, 0}, true},
      {"so base de substituicao", {0, 0, 0, 0, 0, 0.5, 0, 0, 0}, true},
      {"so outras", {0, 0, 0, 0, 1, 0, 0, 0, 0}, true},
      {"negativo", {-1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"negativo com deduzido grande", {-1, 0, 0, 0, 0, 0, 0, 0, 100}, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.preenchido, rel->TotalPreenchido(c.total)) << c.nome;
  }
}

}  // namespace
}  // namespace zfis::test
