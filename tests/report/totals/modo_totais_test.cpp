// The totals walk: nothing for an empty company, and the tax rows' order put back after the
// accounting values are rebuilt under the operation break, in both storage kinds.

#include <gtest/gtest.h>

#include "tests/report/totals/relatorio_teste.h"

namespace zfis::test {
namespace {

// A tax row where only launch key, origin, operation, accounting value and establishment vary. The
// other seven amounts are stored as zero, not null, because LinhaImposto copies each amount of
// Valores.
std::vector<Variant> Imposto(double chave, const std::string& origem, int operacao, double vc,
                             int estab) {
  return LinhaImposto({{fld::CHAVELCTOFIS, chave},
                       {fld::CODIGOCFOP, 5102},
                       {fld::ALIQIMPOSTO, 18.0},
                       {fld::TIPOIMPOSTO, 1},
                       {fld::CODIGOOPERACAOFIS, operacao},
                       {fld::ORIGEM, origem},
                       {fld::SiglaEstadoSubst, ""},
                       {fld::DATALCTOFIS, Variant::Date(45000)},
                       {fld::NUMERONF, 1},
                       {fld::CODIGOESTAB, estab},
                       {fld::SIGLAESTADOORIGEM, "SP"}},
                      {vc, 0, 0, 0, 0, 0, 0, 0});
}

using ModoTotais = RelatorioTeste;

TEST_F(ModoTotais, SemLinhasDeTotalNadaImprimeNemCarregaPosicoes) {
  Total({});
  NomesVazios();
  rel->FModelo = 2;
  // No field has position -3, so finding it unchanged afterwards shows that the walk left before
  // loading the positions of cdsTotal.
  rel->ixTOT_ORIGEM = -3;
  rel->ImprimirTotais();
  EXPECT_TRUE(secoes.empty());
  EXPECT_EQ(-3, rel->ixTOT_ORIGEM);
}

// The parameter is true for SQLite and false for memory; it picks both the tax dataset and the
// kind the provider announces, which must agree because the access methods refuse a dataset of the
// other kind.
class ModoTotaisArmazenamento : public RelatorioTeste,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(ModoTotaisArmazenamento, QuebraPorOperacaoDevolveAOrdemDosImpostos) {
  const std::vector<std::vector<Variant>> linhas = {
      Imposto(1, "A", 5102, 70, 1), Imposto(2, "A", 5102, 30, 2), Imposto(3, "B", 5102, 11, 1)};
  std::unique_ptr<TDataSet> imposto;
  if (GetParam()) {
    imposto = TabelaSQLite("modo_totais", CamposImposto(), linhas);
  } else {
    imposto = Memoria(CamposImposto(), linhas, "cdsImposto");
  }
  rel->ADM = std::make_unique<ProvedorTeste>(GetParam());
  rel->cdsImposto = imposto.get();
  rel->AtualizarIndiceDataSet(imposto.get(), "NUMERONF");

  // 999 matches no tax row, so a total that was not rebuilt shows up at once: A/1 must become 70,
  // A/2 30 and B/1 11, each from its single tax row.
  Total({LinhaTotal("A", 1, "SP", 5102, 1, 0, {999, 0}),
         LinhaTotal("A", 2, "SP", 5102, 1, 0, {999, 0}),
         LinhaTotal("B", 1, "SP", 5102, 1, 0, {999, 0})},
        "Origem;CodigoOperacaoFis;SiglaEstadoOrigem;CodigoEstab");
  NomesVazios();
  rel->FModelo = 2;
  rel->FTipoImposto = 1;
  rel->FQuebra = 1;
  rel->FMultiplaSelecaoFilial = true;
  rel->FQuebraInicialPorOperacao = true;
  rel->ImprimirTotais();

  EXPECT_EQ("NUMERONF", rel->GetIndexFieldNamesDataSet(imposto.get()));
  // RecordCount follows an active range, so 3 also shows that no range was left on the tax rows.
  EXPECT_EQ(3, imposto->RecordCount());
  EXPECT_FALSE(rel->FManterValoresContabeis);
  EXPECT_FALSE(rel->FValoresContabeis);
  EXPECT_EQ((std::vector<std::string>{"A|1|70", "A|2|30", "B|1|11"}),
            Linhas(*total, {"ORIGEM", "CODIGOESTAB", "VALORCONTABIL"}));

  // Outside the walk the method puts the order back by itself.
  total->First();
  // Linhas has run the cursor of total to its end, hence the return to the first row before this
  // direct call.
  rel->RecalcularValorContabil();
  EXPECT_EQ("NUMERONF", rel->GetIndexFieldNamesDataSet(imposto.get()));
}

INSTANTIATE_TEST_SUITE_P(Armazenamentos, ModoTotaisArmazenamento, ::testing::Values(false, true),
                         [](const auto& caso) { return caso.param ? "SQLite" : "Memoria"; });

}  // namespace
}  // namespace zfis::test
