/*
 * Checks that GravarLivro leaves a book at its path only when the write has completed. An EFD
 * import run inside the write callback plays the part of a second writer that commits at the same
 * path first. The callback gets an open LivroFiscal, begins the transaction itself and then throws
 * or commits. The tests look at the path afterwards and at the temporary folder for leftover
 * working files.
 */
#include "livro/gravacao.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "livro/efd/efd_import.h"
#include "tests/support/mensagem.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis::test {
namespace {

std::string Efd() {
  return std::string(ZFIS_SOURCE_DIR) + "/tests/livro/efd/efd_mapeamento.txt";
}

long Lancamentos(const std::string& livro) {
  auto l = LivroFiscal::AbrirLeitura(livro);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(l->Handle(), "SELECT count(*) FROM lancamento_fiscal", -1, &st, nullptr);
  sqlite3_step(st);
  const long n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

// A leftover is a name in the folder containing "importando", so a test's own book must not have
// that word in its name.
bool SemSobras(const PastaTemporaria& pasta) {
  for (const std::string& nome : pasta.Nomes())
    if (nome.find("importando") != std::string::npos) return false;
  return true;
}

// Regression (both importers write through GravarLivro): a failed write into a book that
// did not exist removed, by path, the book another import committed meanwhile.
TEST(GravarLivroTest, AFailedWriteLeavesTheBookAnotherImportMadeMeanwhile) {
  PastaTemporaria pasta;
  const std::string livro = pasta / "livro.db";
  const std::string m = MensagemDe([&] {
    GravarLivro(livro, [&](LivroFiscal& l) {
      l.IniciarGravacao();
      ImportarArquivoEfd(livro, Efd());  // commits at the book's path while this one runs
      throw Exception("falha no meio");
    });
  });
  EXPECT_EQ(m, "falha no meio");
  const long importados = Lancamentos(livro);
  EXPECT_GT(importados, 0);
  EXPECT_TRUE(SemSobras(pasta));
}

TEST(GravarLivroTest, AWriteFindingTheBookMadeMeanwhileGoesIntoIt) {
  PastaTemporaria pasta;
  const std::string livro = pasta / "livro.db";
  int chamadas = 0;
  GravarLivro(livro, [&](LivroFiscal& l) {
    ++chamadas;
    l.IniciarGravacao();
    // The nested import runs on the first call only. GravarLivro then finds a book at the path and
    // calls again, which gives the count of 2, so a callback must tolerate being run twice.
    if (chamadas == 1) ImportarArquivoEfd(livro, Efd());
    sqlite3_exec(l.Handle(), "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(chamadas, 2);
  EXPECT_GT(Lancamentos(livro), 0);
  EXPECT_TRUE(SemSobras(pasta));
}

TEST(GravarLivroTest, ANewBookAppearsOnlyWhenComplete) {
  PastaTemporaria pasta;
  const std::string livro = pasta / "novo.db";
  EXPECT_EQ(MensagemDe([&] {
              GravarLivro(livro, [&](LivroFiscal& l) {
                l.IniciarGravacao();
                EXPECT_FALSE(std::filesystem::exists(livro));
                throw Exception("recusado");
              });
            }),
            "recusado");
  EXPECT_FALSE(std::filesystem::exists(livro));
  EXPECT_TRUE(SemSobras(pasta));
}

}  // namespace
}  // namespace zfis::test
