// The accounting value of totals rows without a positive base, rebuilt from the tax rows of
// their own group (movement, operation, state, establishment, tax type), in both storage
// kinds of the tax rows.

#include <gtest/gtest.h>

#include "tests/report/totals/relatorio_teste.h"

namespace zfis::test {
namespace {

std::vector<Variant> Imposto(double chave, const std::string& origem, int operacao, double vc,
                             int estab = 1, const std::string& sigla = "SP", int tipo = 1) {
  return LinhaImposto({{fld::CHAVELCTOFIS, chave},
                       {fld::CODIGOCFOP, 5102},
                       {fld::ALIQIMPOSTO, 18.0},
                       {fld::TIPOIMPOSTO, tipo},
                       {fld::CODIGOOPERACAOFIS, operacao},
                       {fld::ORIGEM, origem},
                       {fld::SiglaEstadoSubst, ""},
                       {fld::DATALCTOFIS, Variant::Date(45000)},
                       {fld::NUMERONF, 1},
                       {fld::CODIGOESTAB, estab},
                       {fld::SIGLAESTADOORIGEM, sigla}},
                      {vc, 0, 0, 0, 0, 0, 0, 0});
}

class ValorContabil : public RelatorioTeste, public ::testing::WithParamInterface<bool> {
 protected:
  void Preparar(bool porOperacao) {
    const std::vector<std::vector<Variant>> linhas = {
        Imposto(7, "A", 5405, 100),
        Imposto(7, "A", 5405, 50),  // one launch, two rows
        Imposto(8, "A", 5405, 25),
        Imposto(8, "A", 5405, 400, 1, "SP", 13),  // the substitution tax of the same launch
        Imposto(11, "A", 5405, 60, 2, "MG"),      // another establishment and state
        Imposto(12, "A", 5405, 9, 1, "MG"),       // the same establishment, another state
        Imposto(9, "B", 5405, 30),
        Imposto(10, "A", 5102, 500)};
    if (GetParam()) {
      imposto = TabelaSQLite(std::string("valor_contabil_") + (porOperacao ? "q" : "n"),
                             CamposImposto(), linhas);
    } else {
      imposto = Memoria(CamposImposto(), linhas, "cdsImposto");
    }
    rel->ADM = std::make_unique<ProvedorTeste>(GetParam());
    rel->cdsImposto = imposto.get();
    rel->AtualizarIndiceDataSet(imposto.get(), "NUMERONF");

    Total({LinhaTotal("A", 1, "SP", 5102, 1, 0, {999, 0.01}),
           LinhaTotal("A", 1, "SP", 5405, 1, 0, {999, 0}),
           LinhaTotal("A", 1, "SP", 5405, 13, 0, {999, 0}),
           LinhaTotal("A", 2, "MG", 5405, 1, 0, {1, -5}),
           LinhaTotal("A", 1, "MG", 5405, 1, 0, {999, 0}),
           LinhaTotal("A", 2, "SP", 5405, 1, 0, {999, 0}),
           LinhaTotal("A", 3, "SP", 6000, 1, 0, {999, 0}),
           LinhaTotal("B", 1, "SP", 5405, 1, 0, {999, 0})},
          "Origem;CodigoEstab;SiglaEstadoOrigem;CodigoOperacaoFis");
    NomesVazios();
    rel->FModelo = 2;
    rel->FTipoImposto = 1;
    rel->FQuebraInicialPorOperacao = porOperacao;
    rel->CarregarIndicesCampos();
  }

  std::vector<std::string> Recalcular() {
    total->First();
    while (!total->Eof()) {
      rel->RecalcularValorContabil();
      total->Next();
    }
    return Linhas(*total, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS",
                           "TIPOIMPOSTO", "VALORCONTABIL"});
  }

  std::unique_ptr<TDataSet> imposto;
};

TEST_P(ValorContabil, RecalculaLinhasSemBasePositiva) {
  Preparar(true);
  EXPECT_EQ((std::vector<std::string>{
                "A|1|MG|5405|1|9",
                "A|1|SP|5102|1|999",   // base 0.01 keeps its value
                "A|1|SP|5405|1|175",   // its own group's rows, also two of one launch
                "A|1|SP|5405|13|400",  // the substitution tax's rows only
                "A|2|MG|5405|1|60",    // a negative base also gets its group's value
                "A|2|SP|5405|1|0",     // no rows of this establishment in this state
                "A|3|SP|6000|1|0",     // no tax rows
                "B|1|SP|5405|1|30"}),
            Recalcular());
  EXPECT_EQ(8, imposto->RecordCount()) << "the range is gone";
  EXPECT_EQ("NUMERONF", rel->GetIndexFieldNamesDataSet(imposto.get()));
}

TEST_P(ValorContabil, SemQuebraPorOperacaoNadaMuda) {
  Preparar(false);
  EXPECT_EQ((std::vector<std::string>{"A|1|MG|5405|1|999", "A|1|SP|5102|1|999", "A|1|SP|5405|1|999",
                                      "A|1|SP|5405|13|999", "A|2|MG|5405|1|1", "A|2|SP|5405|1|999",
                                      "A|3|SP|6000|1|999", "B|1|SP|5405|1|999"}),
            Recalcular());
}

INSTANTIATE_TEST_SUITE_P(Armazenamentos, ValorContabil, ::testing::Values(false, true),
                         [](const auto& caso) { return caso.param ? "SQLite" : "Memoria"; });

}  // namespace
}  // namespace zfis::test
