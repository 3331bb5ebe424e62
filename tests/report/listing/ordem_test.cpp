// The order chosen in pOrdenar orders the document lines inside each CFOP, in both storage
// kinds, and changes no total.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

// Each document line as launch key/CFOP/rate, in print order; and every totals line.
struct Impressao {
  std::vector<std::string> linhas;
  std::vector<std::string> totais;
};

std::string Variavel(const std::string& linha, const std::string& nome) {
  const std::string chave = " " + nome + "=\"";
  const size_t i = linha.find(chave);
  if (i == std::string::npos) return "";
  const size_t inicio = i + chave.size();
  return linha.substr(inicio, linha.find('"', inicio) - inicio);
}

Impressao Imprimir(const std::string& ordenar, Storage storage) {
  E2ECase c =
      LoadCase(std::string(ZFIS_SOURCE_DIR) + "/tests/report/cases/detalhado_ordem_aliquota.json");
  c.parameters["pOrdenar"] = ordenar;
  RunOptions o;
  o.storage = storage;
  const RunResult r = RunCase(c, o);
  EXPECT_FALSE(r.raised) << r.error;
  Impressao out;
  size_t inicio = 0;
  while (inicio < r.log.size()) {
    const size_t fim = r.log.find('\n', inicio);
    const std::string l = r.log.substr(inicio, fim - inicio);
    inicio = fim == std::string::npos ? r.log.size() : fim + 1;
    if (l.find(" s=9 ") != std::string::npos) {
      out.linhas.push_back(Variavel(l, "RChaveLctoFis") + "/" + Variavel(l, "RCodigoCFOP") + "/" +
                           Variavel(l, "RAliqImposto"));
    } else if (l.find(" s=10 ") != std::string::npos) {
      out.totais.push_back(l.substr(l.find(" RTotal=")));
    }
  }
  return out;
}

class OrdemDocumentos : public ::testing::TestWithParam<Storage> {};

TEST_P(OrdemDocumentos, CadaOrdemTemSuaSequenciaEOsMesmosTotais) {
  struct Caso {
    const char* ordenar;
    std::vector<std::string> linhas;
  };
  // Inside CFOP 1.102: by date, launch, rate, document number, then launch and rate; the
  // CFOP 1.403 comes after it whatever the order.
  const Caso casos[] = {
      {"1",
       {"12/1.102/7,00", "12/1.102/18,00", "11/1.102/12,00", "13/1.102/7,00", "14/1.403/18,00"}},
      {"2",
       {"11/1.102/12,00", "12/1.102/7,00", "12/1.102/18,00", "13/1.102/7,00", "14/1.403/18,00"}},
      {"3",
       {"12/1.102/7,00", "13/1.102/7,00", "11/1.102/12,00", "12/1.102/18,00", "14/1.403/18,00"}},
      {"4",
       {"12/1.102/7,00", "12/1.102/18,00", "13/1.102/7,00", "11/1.102/12,00", "14/1.403/18,00"}},
  };
  const Impressao referencia = Imprimir("2", GetParam());
  ASSERT_FALSE(referencia.totais.empty());
  for (const Caso& c : casos) {
    const Impressao i = Imprimir(c.ordenar, GetParam());
    EXPECT_EQ(c.linhas, i.linhas) << "pOrdenar " << c.ordenar;
    EXPECT_EQ(referencia.totais, i.totais) << "pOrdenar " << c.ordenar;
  }
}

INSTANTIATE_TEST_SUITE_P(Armazenamentos, OrdemDocumentos,
                         ::testing::Values(Storage::Memory, Storage::SQLite),
                         [](const auto& caso) { return StorageName(caso.param); });

}  // namespace
}  // namespace zfis::test
