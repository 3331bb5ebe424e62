// zfis db copiar: the copy of a book prints as its original, the check's table goes to
// standard output, and a destination with data or a differing copy end non-zero.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "livro/schema.h"
#include "tests/app/zfis_cli.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

std::string Log(const std::string& livro, const Args& opcoes) {
  Execucao r = Zfis(Mais({"print", "--db", livro, "--format", "log"}, opcoes));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(DbCopiar, ACopyPrintsAsItsOriginal) {
  PastaTeste p;
  const std::string copia = p / "copia.db";
  Execucao r = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", copia});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto linhas = Linhas(r.out);
  ASSERT_EQ(linhas.size(), 1 + TabelasLivro().size()) << r.out;
  EXPECT_EQ(linhas[0].rfind("Tabela", 0), 0u) << r.out;
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    EXPECT_EQ(linhas[i].rfind(TabelasLivro()[i - 1].nome, 0), 0u) << linhas[i];
    EXPECT_TRUE(linhas[i].ends_with("  confere")) << linhas[i];
  }
  EXPECT_NE(r.err.find("origem e cópia conferem"), std::string::npos) << r.err;
  for (const Args& opcoes : {Args{}, Args{"--modelo", "detalhado", "--storage", "sqlite"},
                             Args{"--quebra", "filial", "--imposto", "st"}}) {
    EXPECT_EQ(Log(copia, opcoes), Log(LivroExemplo(), opcoes));
  }

  // Again into the same destination: refused, unless it is to be replaced.
  r = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", copia});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("já contém"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", copia, "--substituir"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DbCopiar, ACopyThatDiffersEndsWithStatus3AndTheTableSaysWhere) {
  PastaTeste p;
  const std::string destino = p / "destino.db";
  {
    auto livro = LivroFiscal::AbrirEscrita(destino);
    ASSERT_EQ(sqlite3_exec(livro->Handle(),
                           "CREATE TRIGGER muda AFTER INSERT ON lancamento_fiscal BEGIN "
                           "UPDATE lancamento_fiscal SET valor_documento = 0 "
                           "WHERE chave_lcto_fis = NEW.chave_lcto_fis; END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Execucao r = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", destino});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("DIVERGE (soma de valor_documento)"), std::string::npos) << r.out;
  // The destination's own figures on the line below, the row counts equal.
  const auto linhas = Linhas(r.out);
  auto l = std::find_if(linhas.begin(), linhas.end(),
                        [](const std::string& s) { return s.starts_with("lancamento_fiscal "); });
  ASSERT_NE(l, linhas.end()) << r.out;
  ASSERT_NE(l + 1, linhas.end()) << r.out;
  EXPECT_TRUE((l + 1)->starts_with("  no destino")) << r.out;
  EXPECT_EQ(l->substr(25, 12), (l + 1)->substr(25, 12)) << r.out;
  EXPECT_NE(r.err.find("nada foi gravado"), std::string::npos) << r.err;
  auto livro = LivroFiscal::AbrirLeitura(destino);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(livro->Handle(), "SELECT COUNT(*) FROM lancamento_fiscal", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
}

// The sample book copied to a server and back prints as the original, in both print modes
// and storage kinds, and so does the server book between.
TEST(DbCopiar, ThereAndBackThroughAServerPrintsAsTheOriginal) {
  PastaTeste p;
  const std::string servidor = ServidorPG::Instancia().NovoBanco();
  ASSERT_EQ(Zfis({"db", "init", "--db", servidor}).status, 0);
  Execucao r = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", servidor});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DIVERGE"), std::string::npos) << r.out;
  const std::string volta = p / "volta.db";
  r = Zfis({"db", "copiar", "--de", servidor, "--para", volta});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DIVERGE"), std::string::npos) << r.out;
  for (const Args& opcoes :
       {Args{"--storage", "memoria"}, Args{"--modelo", "detalhado", "--storage", "sqlite"},
        Args{"--modelo", "detalhado", "--quebra", "filial", "--storage", "memoria"}}) {
    const std::string original = Log(LivroExemplo(), opcoes);
    EXPECT_EQ(Log(volta, opcoes), original);
    EXPECT_EQ(Log(servidor, opcoes), original);
  }
}

}  // namespace
}  // namespace zfis::test
