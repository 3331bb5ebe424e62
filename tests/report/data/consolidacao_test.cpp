// Operation codes of the totals, and the 11407 substitution-tax rows that repeat 11403 rows,
// in both storage kinds of the tax rows.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/report/totals/relatorio_teste.h"

namespace zfis::test {
namespace {

// Builds one tax row. Rate 18, origin B, date and document number are fixed, so two rows of a test
// can differ only in what the caller passes: key, CFOP, tax type, operation, substitution state
// and values.
std::vector<Variant> Imposto(double chave, int cfop, int tipo, int operacao,
                             const std::string& siglaSubst, Valores v) {
  return LinhaImposto({{fld::CHAVELCTOFIS, chave},
                       {fld::CODIGOCFOP, cfop},
                       {fld::ALIQIMPOSTO, 18.0},
                       {fld::TIPOIMPOSTO, tipo},
                       {fld::CODIGOOPERACAOFIS, operacao},
                       {fld::ORIGEM, "B"},
                       {fld::SiglaEstadoSubst, siglaSubst},
                       {fld::DATALCTOFIS, Variant::Date(45000)},
                       {fld::NUMERONF, 1}},
                      v);
}

// The bool parameter picks where the tax rows live: false keeps them in memory, true in an SQLite
// table. The consolidation tests call Impostos and Total first, then ConsolidarImpostos, and
// compare what is left in both datasets.
class Consolidacao : public RelatorioTeste, public ::testing::WithParamInterface<bool> {
 protected:
  void Impostos(const std::vector<std::vector<Variant>>& linhas) {
    const std::string nome =
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string();
    std::string arquivo;
    // The name of a parameterized test contains a slash, as in "ACopiaTemporariaNaoFica/SQLite",
    // which must not reach a file name; it becomes an underscore. The cast is needed because
    // isalnum is undefined for negative char values.
    for (char c : nome) arquivo += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (GetParam()) {
      imposto = TabelaSQLite(arquivo, CamposImposto(), linhas);
    } else {
      imposto = Memoria(CamposImposto(), linhas, "cdsImposto");
    }
    // The provider gets the same flag as the tax rows, so both agree on the storage kind.
    rel->ADM = std::make_unique<ProvedorTeste>(GetParam());
    rel->cdsImposto = imposto.get();
    // Gives the rows a known order that the tests can look for again after the consolidation.
    rel->AtualizarIndiceDataSet(imposto.get(), "NUMERONF");
  }

  std::vector<std::string> ImpostosRestantes() {
    // Sorts by all four printed columns, so the expected text is the same for both storage kinds.
    // This replaces the NUMERONF order, so a test must check that order before calling this
    // method.
    imposto->SetIndexFieldNames("CHAVELCTOFIS;TIPOIMPOSTO;CODIGOOPERACAOFIS;VALORIMPOSTO");
    return Linhas(*imposto, {"CHAVELCTOFIS", "TIPOIMPOSTO", "CODIGOOPERACAOFIS", "VALORIMPOSTO"});
  }

  std::vector<std::string> TotaisRestantes() {
    // Sets no order of its own: the rows come in whatever order the totals have after the
    // consolidation, and the expected text relies on it.
    return Linhas(*total,
                  {"SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS", "VALORCONTABIL", "BASEIMPOSTO",
                   "VALORIMPOSTO", "ISENTASIMPOSTO", "OUTRASIMPOSTO", "ValorExValorAdicional"});
  }

  std::unique_ptr<TDataSet> imposto;
};

TEST_P(Consolidacao, TiraAsRepeticoesDe11407DosImpostosEDosTotais) {
  // The exempt, other and additional values are non-zero so that the test also sees these columns
  // being subtracted, not just the first three.
  const Valores gemeo{100, 100, 18, 1, 2, 0, 0, 3};
  Impostos({
      // A twin pair; the 11407 row names another state, the 11403 row's state counts.
      Imposto(1, 5403, 13, 11403, "MG", {100, 100, 18, 0, 0, 0, 0, 0}),
      Imposto(1, 5403, 13, 11407, "SP", gemeo),
      // The same key under another tax type is no twin.
      Imposto(1, 5403, 1, 11407, "", {100, 100, 18, 0, 0, 0, 0, 0}),
      // A twin pair whose totals row has exactly the tax value: that row goes.
      Imposto(2, 5403, 13, 11403, "RJ", {50, 50, 10, 0, 0, 0, 0, 0}),
      Imposto(2, 5403, 13, 11407, "", {50, 50, 10, 0, 0, 0, 0, 0}),
      // Tax values differ: no twin, no tolerance.
      Imposto(3, 5403, 13, 11403, "PR", {40, 40, 7, 0, 0, 0, 0, 0}),
      Imposto(3, 5403, 13, 11407, "", {40, 40, 7.000001, 0, 0, 0, 0, 0}),
      // Two 11403 rows for one 11407 row: only one can be taken; no totals row for SC.
      Imposto(4, 5403, 13, 11403, "SC", {30, 30, 5, 0, 0, 0, 0, 0}),
      Imposto(4, 5403, 13, 11403, "SC", {30, 30, 5, 0, 0, 0, 0, 0}),
      Imposto(4, 5403, 13, 11407, "", {30, 30, 5, 0, 0, 0, 0, 0}),
      // Another CFOP is no twin.
      Imposto(5, 5403, 13, 11403, "MG", {20, 20, 4, 0, 0, 0, 0, 0}),
      Imposto(5, 6403, 13, 11407, "", {20, 20, 4, 0, 0, 0, 0, 0}),
  });
  // MG has a row for 11407 and one for 11403, and only the first may shrink. SP is the state named
  // by the 11407 tax row of key 1, so an unchanged SP row proves that this state was not used.
  Total({LinhaTotal("B", 1, "MG", 11407, 13, 0, {1000, 900, 50, 10, 20, 0, 0, 30}),
         LinhaTotal("B", 1, "SP", 11407, 13, 0, {500, 500, 18, 0, 0, 0, 0, 0}),
         LinhaTotal("B", 1, "RJ", 11407, 13, 0, {50, 50, 10, 0, 0, 0, 0, 0}),
         LinhaTotal("B", 1, "PR", 11407, 13, 0, {40, 40, 7, 0, 0, 0, 0, 0}),
         LinhaTotal("B", 1, "MG", 11403, 13, 0, {200, 200, 37, 0, 0, 0, 0, 0})},
        "Origem;SiglaEstadoOrigem;CodigoEstab;CodigoOperacaoFis");

  rel->ConsolidarImpostos(imposto.get());

  EXPECT_EQ("Origem;SiglaEstadoOrigem;CodigoEstab;CodigoOperacaoFis", total->IndexFieldNames());
  EXPECT_EQ("NUMERONF", rel->GetIndexFieldNamesDataSet(imposto.get()));
  // MG 11407 loses the twin's values column by column: 1000-100=900, 900-100=800, 50-18=32,
  // 10-1=9, 20-2=18 and 30-3=27. RJ reaches 10-10=0 tax and its row is gone.
  EXPECT_EQ((std::vector<std::string>{"MG|11403|200|200|37|0|0|0", "MG|11407|900|800|32|9|18|27",
                                      "PR|11407|40|40|7|0|0|0", "SP|11407|500|500|18|0|0|0"}),
            TotaisRestantes());
  // Twelve rows go in and nine remain: the 11407 rows of keys 1 (tax type 13), 2 and 4 are
  // removed. Key 4 loses its row although SC has no totals row to reduce.
  EXPECT_EQ((std::vector<std::string>{"1|1|11407|18", "1|13|11403|18", "2|13|11403|10",
                                      "3|13|11403|7", "3|13|11407|7,000001", "4|13|11403|5",
                                      "4|13|11403|5", "5|13|11403|4", "5|13|11407|4"}),
            ImpostosRestantes());
}

// The 11402 row equals the 11407 row in key, CFOP, rate and values, so only its operation code
// keeps it from being a twin.
TEST_P(Consolidacao, SemLinhasDe11403NadaMuda) {
  Impostos({Imposto(1, 5403, 13, 11407, "MG", {100, 100, 18, 0, 0, 0, 0, 0}),
            Imposto(1, 5403, 13, 11402, "MG", {100, 100, 18, 0, 0, 0, 0, 0})});
  Total({LinhaTotal("B", 1, "MG", 11407, 13, 0, {100, 100, 18, 0, 0, 0, 0, 0})});
  rel->ConsolidarImpostos(imposto.get());
  EXPECT_EQ("NUMERONF", rel->GetIndexFieldNamesDataSet(imposto.get()));
  EXPECT_EQ(2, imposto->RecordCount());
  EXPECT_EQ(1, total->RecordCount());
}

TEST_P(Consolidacao, ACopiaTemporariaNaoFica) {
  Impostos({Imposto(1, 5403, 13, 11403, "MG", {100, 100, 18, 0, 0, 0, 0, 0}),
            Imposto(1, 5403, 13, 11407, "", {100, 100, 18, 0, 0, 0, 0, 0})});
  // With no totals at all the duplicate tax row is still removed, which leaves one row.
  Total({});
  rel->ConsolidarImpostos(imposto.get());
  EXPECT_EQ(1, imposto->RecordCount());
  if (GetParam()) {
    const std::string origem = FDTSQLite(imposto.get()).Connection().Params["Database"];
    const std::string copia = StringReplaceAll(origem, "temp", "temp_OpFis");
    // If the path did not contain "temp", both names would be equal and the next check would look
    // at the source database instead of the copy.
    EXPECT_NE(origem, copia);
    EXPECT_FALSE(std::filesystem::exists(copia));
  }
}

TEST_P(Consolidacao, PreencherCodigoOperacaoSoTrocaNulos) {
  const std::vector<std::vector<Variant>> linhas = {
      LinhaTotal("A", 1, "MG", Variant(), 1, 0, {1}), LinhaTotal("A", 2, "MG", 0, 1, 0, {2}),
      LinhaTotal("A", 3, "MG", 5102, 1, 0, {3}), LinhaTotal("A", 4, "MG", Variant(), 1, 0, {4})};
  // In stored order, and ordered by the code itself: a row that moves when its code is
  // written must not make the walk skip the next null.
  for (const char* indice : {"", "CodigoEstab", "CodigoOperacaoFis;CodigoEstab"}) {
    SCOPED_TRACE(indice);
    // Loads the rows afresh for each order, since the previous round has already replaced the
    // nulls.
    Total(linhas, indice);
    rel->PreencherCodigoOperacao();
    EXPECT_EQ(indice, total->IndexFieldNames());
    // Sorts by establishment so that one expected list serves all three orders; it must follow the
    // check of the order just above.
    total->SetIndexFieldNames("CodigoEstab");
    EXPECT_EQ((std::vector<std::string>{"1|0", "2|0", "3|5102", "4|0"}),
              Linhas(*total, {"CODIGOESTAB", "CODIGOOPERACAOFIS"}));
    total->First();
    // Establishment 1 started with a null code. This looks at the stored value itself, so the
    // result does not depend on how a null is printed.
    EXPECT_FALSE(total->FieldByName("CODIGOOPERACAOFIS").IsNull());
  }
}

// The suffix returned here becomes part of the test name, and through it part of the SQLite table
// name built in Impostos.
INSTANTIATE_TEST_SUITE_P(Armazenamentos, Consolidacao, ::testing::Values(false, true),
                         [](const auto& caso) { return caso.param ? "SQLite" : "Memoria"; });

}  // namespace
}  // namespace zfis::test
