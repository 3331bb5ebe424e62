// The command line refuses report parameters outside what `zfis params` documents before the
// report runs, naming the option or parameter and what it accepts.
#include <gtest/gtest.h>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

// Regression: each of these printed a report (a typo in a name printed every state, the
// company asked twice printed twice).
TEST(ValidacaoParametros, ForaDoDominioRecusados) {
  struct Caso {
    Args opcoes;
    std::vector<std::string> trechos;
  };
  const Caso casos[] = {
      {{"--param", "pSiglaEstad=SP"}, {"pSiglaEstad", "pSiglaEstado", "zfis params"}},
      {{"--param", "pNada=1"}, {"pNada", "zfis params"}},
      {{"--param", "pTipoImposto=99"}, {"--imposto", "pTipoImposto", "\"99\"", "13"}},
      {{"--param", "pModelo=3"}, {"--modelo", "\"3\"", "totais"}},
      {{"--ordenar", "9"}, {"--ordenar", "\"9\"", "1 a 4"}},
      {{"--agropecuario", "abc"}, {"--agropecuario", "\"abc\"", "0 ou 1"}},
      {{"--uf", ","}, {"--uf", "UF"}},
      {{"--uf", "SP,XX"}, {"--uf", "\"SP,XX\""}},
      {{"--estab", ","}, {"--estab", "filial"}},
      {{"--estab", "1,a"}, {"--estab"}},
      {{"--cfop", "51O2"}, {"--cfop", "4 algarismos"}},
      {{"--param", "pTipoMovimento=3"}, {"--movimento", "entradas"}},
      {{"--param", "pDetalharOperacao=2"}, {"--detalhar-operacao", "0 ou 1"}},
      {{"--empresa", "1,1"}, {"empresa 1", "mais de uma vez"}},
  };
  for (const Caso& c : casos) {
    Execucao r = Zfis(Mais({"print", "--db", LivroExemplo(), "--format", "log"}, c.opcoes));
    const std::string nome = c.opcoes.back();
    EXPECT_EQ(r.status, 1) << nome << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << nome;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << nome << ": " << r.err;
    for (const std::string& t : c.trechos)
      EXPECT_NE(r.err.find(t), std::string::npos) << nome << ": " << r.err << " sem " << t;
  }
}

// What the documentation offers still prints, in either spelling and case.
TEST(ValidacaoParametros, ValoresDocumentadosAceitos) {
  const Args casos[] = {
      {"--uf", "sp,RJ,ex"},
      {"--empresa", "1", "--estab", "1,3"},
      {"--cfop", "5102"},
      {"--ordenar", "4", "--modelo", "detalhado"},
      {"--param", "pTipoImposto=13", "--param", "pListarAgropecuario=0"},
      {"--param", "pTipoMovimento=2,1", "--empresa", "2,1"},
  };
  for (const Args& c : casos) {
    Execucao r = Zfis(Mais({"print", "--db", LivroExemplo(), "--format", "log"}, c));
    EXPECT_EQ(r.status, 0) << c.back() << ": " << r.err;
  }
}

}  // namespace
}  // namespace zfis::test
