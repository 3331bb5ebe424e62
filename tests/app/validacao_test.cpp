// The command line refuses report parameters outside what `zfis params` documents before the
// report runs, naming the option or parameter and what it accepts.
#include <gtest/gtest.h>
#include <sqlite3.h>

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

// Regressions: a damaged date in the book came out as "Data final inválida." though the user
// typed none; a TMPDIR that does not exist came out as the library's "filesystem error".
TEST(Mensagens, DataDanificadaNoLivroETmpdirAusente) {
  PastaTeste p;
  const std::string livro = p / "livro.db";
  GravarArquivo(livro, LerArquivo(LivroExemplo()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(livro.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE lancamento_fiscal SET data_lcto_fis = '2024-13-45' WHERE "
                         "chave_lcto_fis = (SELECT MAX(chave_lcto_fis) FROM lancamento_fiscal)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Execucao r = Zfis({"print", "--db", livro, "--format", "log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"2024-13-45\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--data-inicial"), std::string::npos) << r.err;
  r = Zfis({"print", "--db", livro, "--format", "log", "--data-inicial", "01/01/2024",
            "--data-final", "31/03/2024"});
  EXPECT_EQ(r.status, 0) << r.err;

  r = Zfis({"print", "--db", LivroExemplo(), "--format", "log", "--storage", "sqlite", "--modelo",
            "detalhado"},
           {{"TMPDIR", p / "ausente"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("TMPDIR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(p / "ausente"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("filesystem"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zfis::test
