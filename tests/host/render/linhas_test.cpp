// Reading the report's printed amounts and state names back: what the spreadsheet, the flat
// data and the summary by state add up.
#include "host/render/linhas.h"

#include <gtest/gtest.h>

#include <set>

#include "host/render/dados.h"
#include "host/render/resumo.h"

namespace zfis {
namespace {

TEST(Centavos, TextosDoRelatorioLidosExatamente) {
  const struct {
    const char* texto;
    std::optional<int64_t> centavos;
  } casos[] = {
      {"0,00", 0},
      {"1.234,56", 123456},
      {"-1.234.567,89", -123456789},
      {"999.999.999.999,99", 99999999999999},
      {"5,10", 510},
      {"1234,56", 123456},  // the flat data's form, without grouping
      {"", std::nullopt},
      {"12,5", std::nullopt},  // not two decimals
      {"1,234", std::nullopt},
      {"1.234", std::nullopt},
      {"abc", std::nullopt},
      {"1,00 ", std::nullopt},
      {"-", std::nullopt},
      {"99999999999999999999,00", std::nullopt},  // past 64 bits
  };
  for (const auto& c : casos) EXPECT_EQ(CentavosDeTexto(c.texto), c.centavos) << c.texto;
}

TEST(Centavos, VoltamAoTextoDoRelatorio) {
  for (int64_t v : {int64_t{0}, int64_t{5}, int64_t{-5}, int64_t{100}, int64_t{123456},
                    int64_t{-100000000}, int64_t{99999999999999}}) {
    EXPECT_EQ(CentavosDeTexto(TextoDeCentavos(v)), v);
    EXPECT_EQ(CentavosDeTexto(TextoDeCentavos(v, false)), v);
  }
  EXPECT_EQ(TextoDeCentavos(-5), "-0,05");
  EXPECT_EQ(TextoDeCentavos(123456789), "1.234.567,89");
  EXPECT_EQ(TextoDeCentavos(123456789, false), "1234567,89");
}

TEST(Estados, NomesDoLivroDaoASiglaSemAcentoNemCaixa) {
  EXPECT_EQ(SiglaDoEstado("São Paulo"), "SP");
  EXPECT_EQ(SiglaDoEstado("SAO PAULO"), "SP");
  EXPECT_EQ(SiglaDoEstado("Pará"), "PA");
  EXPECT_EQ(SiglaDoEstado("Paraná"), "PR");
  EXPECT_EQ(SiglaDoEstado("Paraíba"), "PB");
  EXPECT_EQ(SiglaDoEstado("Mato Grosso"), "MT");
  EXPECT_EQ(SiglaDoEstado("Mato Grosso do Sul"), "MS");
  EXPECT_EQ(SiglaDoEstado("Exterior"), "EX");
  EXPECT_EQ(SiglaDoEstado(""), "");
  EXPECT_EQ(SiglaDoEstado("Atlântida"), "");
  // Every state of the map has a place of its own.
  std::set<std::pair<int, int>> lugares;
  for (const UFMapa& u : UFsDoMapa()) {
    EXPECT_EQ(SiglaDoEstado(u.nome), u.sigla);
    EXPECT_TRUE(lugares.insert({u.coluna, u.linha}).second) << u.sigla;
    EXPECT_LT(u.coluna, 7);
    EXPECT_LT(u.linha, 8);
  }
  EXPECT_EQ(UFsDoMapa().size(), 28u);
}

// The flat data's tables of documents and operations: found by key whatever the order
// stored, and a key stored again (a company processed twice) takes its latest values.
TEST(DadosComplementares, DocumentosEOperacoesPelaChaveOUltimoVale) {
  DadosEmpresa e;
  e.documentos.Guardar(30, "SP", 1);
  e.documentos.Guardar(10, "RJ", 2);
  e.documentos.Guardar(30, "MG", 3);
  e.documentos.Guardar(20, "", 0);
  e.documentos.Concluir();
  e.documentos.Guardar(10, "BA", 4);  // a second run of the same company
  e.documentos.Concluir();
  ASSERT_TRUE(e.documentos.Achar(30));
  EXPECT_EQ(e.documentos.Achar(30)->uf, "MG");
  EXPECT_EQ(e.documentos.Achar(30)->estab, 3);
  EXPECT_EQ(e.documentos.Achar(10)->uf, "BA");
  EXPECT_EQ(e.documentos.Achar(20)->uf, "");
  EXPECT_FALSE(e.documentos.Achar(15));
  EXPECT_FALSE(e.documentos.Achar(40));

  e.operacao.Guardar(7, 5102, 1);
  e.operacao.Guardar(7, 1102, 2);
  e.operacao.Guardar(3, 5102, 3);
  e.operacao.Guardar(7, 5102, 4);
  e.operacao.Concluir();
  EXPECT_EQ(e.operacao.Achar(7, 5102), 4);
  EXPECT_EQ(e.operacao.Achar(7, 1102), 2);
  EXPECT_EQ(e.operacao.Achar(3, 5102), 3);
  EXPECT_FALSE(e.operacao.Achar(3, 1102));
  EXPECT_FALSE(e.operacao.Achar(8, 5102));
}

}  // namespace
}  // namespace zfis
