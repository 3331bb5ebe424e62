// Placement of group and totals lines, the values a totals line shows, and the movement test.

#include <gtest/gtest.h>

#include "tests/report/totals/relatorio_teste.h"

namespace zfis::test {
namespace {

using Linhas = RelatorioTeste;

// Calls the line printers and reads back what they sent to the report: each entry in secoes holds
// a section's number, text, left position and shown values. The tests that read rows first load
// them with Total, then call NomesVazios and CarregarIndicesCampos. RecuoNivel gives the left
// position that group and totals lines share. The movement test compares FTipo with the row at the
// cursor of the totals.
TEST_F(Linhas, RecuoNivelPorNivelEOpcoes) {
  // Positions start at 30 and grow by 18. Level 1 steps in only under the operation break, level 2
  // only with several branches, and level 3 in all four cases; with both options off that gives
  // 30, 30, 30, 48.
  struct {
    bool porOperacao, variasFiliais;
    int esperado[4];  // levels 0 to 3
  } casos[] = {
      {true, true, {30, 48, 66, 84}},
      {true, false, {30, 48, 48, 66}},
      {false, true, {30, 30, 48, 66}},
      {false, false, {30, 30, 30, 48}},
  };
  for (const auto& c : casos) {
    rel->FQuebraInicialPorOperacao = c.porOperacao;
    rel->FMultiplaSelecaoFilial = c.variasFiliais;
    for (int nivel = 0; nivel < 4; ++nivel) {
      EXPECT_EQ(c.esperado[nivel], rel->RecuoNivel(nivel))
          << "Q=" << c.porOperacao << " M=" << c.variasFiliais << " nivel " << nivel;
    }
  }
}

TEST_F(Linhas, LinhaDeTotalDaLinhaDoTotalPorTipoDeImposto) {
  // accounting 1000, base 120, value 21.6, exempt 3, other 4, FCP 2.4, deducted 1.5
  const Valores v{1000, 120, 21.6, 3, 4, 2.4, 1.5, 0};
  struct {
    const char* nome;
    int tipoImposto;
    bool porOperacao;
    Valores linha;
    std::vector<std::string> esperado;
  } casos[] = {
      {"ST: colunas de substituicao, ICMS zerado",
       13,
       false,
       v,
       {"1.000,00", "0,00", "0,00", "0,00", "0,00", "120,00", "21,60", "2,40", "1,50"}},
      {"ISS: base e valor, substituicao zerada",
       2,
       false,
       v,
       {"1.000,00", "120,00", "21,60", "3,00", "4,00", "0,00", "0,00", "0,00", "0,00"}},
      {"FunRural: sem isentas e outras",
       11,
       false,
       v,
       {"1.000,00", "120,00", "21,60", "0,00", "0,00", "0,00", "0,00", "0,00", "0,00"}},
      {"quebra por operacao: a base na coluna contabil",
       11,
       true,
       v,
       {"120,00", "120,00", "21,60", "0,00", "0,00", "0,00", "0,00", "0,00", "0,00"}},
      {"quebra por operacao, base zero: o contabil",
       11,
       true,
       {1000, 0, 0, 0, 0, 0, 0, 0},
       {"1.000,00", "0,00", "0,00", "0,00", "0,00", "0,00", "0,00", "0,00", "0,00"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    rel->FTipoImposto = c.tipoImposto;
    rel->FQuebraInicialPorOperacao = c.porOperacao;
    rel->FMultiplaSelecaoFilial = true;
    Total({LinhaTotal("A", 1, "SP", 0, c.tipoImposto, 0, c.linha)});
    NomesVazios();
    // Loaded again for each case, since Total has just supplied new rows.
    rel->CarregarIndicesCampos();
    secoes.clear();
    rel->ImprimirTotal(2, "0001  Matriz");
    ASSERT_EQ(1u, secoes.size());
    EXPECT_EQ(10, secoes[0].numero);
    EXPECT_EQ("0001  Matriz", secoes[0].texto);
    // The operation break moves the line as well: level 2 stands at 48 without it and at 66 with
    // it, as several branches are selected.
    EXPECT_EQ(rel->RecuoNivel(2), secoes[0].left);
    EXPECT_EQ(c.esperado, secoes[0].valores);
  }
}

TEST_F(Linhas, LinhaDeTotalDeUmRegistroComAsValoresQueNaoVemDaLinha) {
  // With the substitution tax a row supplies no ICMS: the base record's values show.
  rel->FTipoImposto = 13;
  rel->FMultiplaSelecaoFilial = true;
  Total({LinhaTotal("A", 1, "SP", 0, 13, 0, {10, 20, 30, 0, 0, 40, 50, 0})});
  NomesVazios();
  rel->CarregarIndicesCampos();
  const TRecTotal base{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The digits 1 to 9 of the base record show where each value comes from: 2 to 5, the ICMS
  // columns, are the record's, while 10, 20, 30, 40 and 50 are the row's.
  rel->ImprimirTotal(rel->cdsTotal, base, "linha", 3);
  // This overload takes the record as it is and reads no row, so type 13 does not change its
  // values.
  rel->ImprimirTotal(0, "registro", base);
  ASSERT_EQ(2u, secoes.size());
  EXPECT_EQ((std::vector<std::string>{"10,00", "2,00", "3,00", "4,00", "5,00", "20,00", "30,00",
                                      "40,00", "50,00"}),
            secoes[0].valores);
  EXPECT_EQ(rel->RecuoNivel(3), secoes[0].left);
  EXPECT_EQ((std::vector<std::string>{"1,00", "2,00", "3,00", "4,00", "5,00", "6,00", "7,00",
                                      "8,00", "9,00"}),
            secoes[1].valores);
  EXPECT_EQ(30, secoes[1].left);
}

TEST_F(Linhas, LinhaDeGrupoNoNivel) {
  // With both options on, each level has its own position, so a wrong level cannot pass unnoticed.
  rel->FQuebraInicialPorOperacao = true;
  rel->FMultiplaSelecaoFilial = true;
  rel->ImprimirQuebra(2, "Sao Paulo");
  rel->ImprimirQuebra(1, "");  // a group line with empty text still prints
  ASSERT_EQ(2u, secoes.size());
  EXPECT_EQ(8, secoes[0].numero);
  EXPECT_EQ("Sao Paulo", secoes[0].texto);
  EXPECT_EQ(66, secoes[0].left);
  EXPECT_EQ(48, secoes[1].left);
}

TEST_F(Linhas, MudouMovimento) {
  // Sorted by establishment, the rows stay in the order A, a, B, which puts the two that differ
  // only in case next to each other.
  Total({LinhaTotal("A", 1, "SP", 0, 1, 0, {}), LinhaTotal("a", 2, "SP", 0, 1, 0, {}),
         LinhaTotal("B", 3, "SP", 0, 1, 0, {})},
        "CodigoEstab");
  NomesVazios();
  rel->CarregarIndicesCampos();
  rel->FTipo = "A";
  total->First();
  EXPECT_FALSE(rel->MudouMovimento());
  total->Next();
  EXPECT_TRUE(rel->MudouMovimento()) << "the movement is compared case-sensitively";
  rel->FTipo = "a";
  EXPECT_FALSE(rel->MudouMovimento());
  total->Next();
  EXPECT_TRUE(rel->MudouMovimento());
  rel->FTipo = "B";
  total->Next();
  ASSERT_TRUE(total->Eof());
  EXPECT_TRUE(rel->MudouMovimento()) << "past the last row, even with the same movement";
}

}  // namespace
}  // namespace zfis::test
