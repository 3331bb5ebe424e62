#include "livro/schema.h"

#include <gtest/gtest.h>

#include "tests/support/livro_teste.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

int Pragma(sqlite3* db, const char* nome) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, (std::string("PRAGMA ") + nome).c_str(), -1, &s, nullptr);
  int v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return v;
}

int Contar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  int v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return v;
}

TEST(EsquemaLivroTest, ANewBookGetsTheVersionedSchemaAndTheStates) {
  PastaTemporaria pasta;
  std::string caminho = pasta.Arquivo("novo.db");
  {
    auto livro = LivroFiscal::AbrirEscrita(caminho);
    EXPECT_FALSE(livro->SomenteLeitura());
    EXPECT_EQ(Pragma(livro->Handle(), "user_version"), kVersaoEsquemaLivro);
    EXPECT_EQ(Pragma(livro->Handle(), "application_id"), kIdAplicacaoLivro);
    EXPECT_EQ(Contar(livro->Handle(), "SELECT COUNT(*) FROM estado"), 28);
    EXPECT_EQ(Contar(livro->Handle(), "SELECT COUNT(*) FROM estado WHERE sigla_estado = 'EX'"), 1);
    Exec(livro->Handle(), "INSERT INTO empresa (codigo_empresa, nome) VALUES (1, 'A')");
  }
  // Opening it again for writing keeps what it holds.
  EXPECT_EQ(Contar(LivroFiscal::AbrirEscrita(caminho)->Handle(), "SELECT COUNT(*) FROM empresa"),
            1);
}

TEST(EsquemaLivroTest, ReadOnlyOpeningRefusesEveryWrite) {
  PastaTemporaria pasta;
  std::string caminho = pasta.Arquivo("livro.db");
  CriarLivroPequeno(caminho);
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  EXPECT_TRUE(livro->SomenteLeitura());
  EXPECT_EQ(
      sqlite3_exec(livro->Handle(), "DELETE FROM imposto_lancamento", nullptr, nullptr, nullptr),
      SQLITE_READONLY);
  EXPECT_EQ(Contar(livro->Handle(), "SELECT COUNT(*) FROM imposto_lancamento"), 19);
}

TEST(EsquemaLivroTest, KeysOutsideThe32BitRangeAndUnknownMovementsAreRefused) {
  PastaTemporaria pasta;
  auto livro = LivroFiscal::AbrirEscrita(pasta.Arquivo("livro.db"));
  Exec(livro->Handle(),
       "INSERT INTO empresa (codigo_empresa, nome) VALUES (1, 'A');"
       "INSERT INTO estabelecimento (codigo_empresa, codigo_estab, apelido, nome, sigla_estado)"
       " VALUES (1, 1, 'A', 'A', 'SP')");
  const char* base =
      "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem, "
      "data_lcto_fis, numero_nf) VALUES ";
  EXPECT_THROW(
      Exec(livro->Handle(), std::string(base) + "(2147483648, 1, 1, 'A', '2024-01-01', 1)"),
      std::runtime_error);
  EXPECT_THROW(Exec(livro->Handle(), std::string(base) + "(1, 1, 1, 'C', '2024-01-01', 1)"),
               std::runtime_error);
  EXPECT_NO_THROW(
      Exec(livro->Handle(), std::string(base) + "(2147483647, 1, 1, 'B', '2024-01-01', 1)"));
}

struct LivroRuim {
  const char* nome;
  std::function<std::string(const PastaTemporaria&)> preparar;  // returns the path
  std::string mensagem;  // the message, with PATH for the path
};

TEST(EsquemaLivroTest, BadBooksGiveOneClearMessageAlsoThroughTheProvider) {
  const std::vector<LivroRuim> casos = {
      {"ausente", [](const PastaTemporaria& p) { return p.Arquivo("nada.db"); },
       "Livro fiscal não encontrado: 'PATH'."},
      {"pasta", [](const PastaTemporaria& p) { return p.Caminho(); },
       "O caminho 'PATH' não é um arquivo de livro fiscal."},
      {"texto",
       [](const PastaTemporaria& p) {
         std::string c = p.Arquivo("texto.db");
         std::ofstream(c) << "isto não é um banco de dados, é um texto comprido o bastante\n";
         return c;
       },
       "O arquivo 'PATH' não é um banco de dados SQLite."},
      {"vazio",
       [](const PastaTemporaria& p) {
         std::string c = p.Arquivo("vazio.db");
         std::ofstream{c};
         return c;
       },
       "O arquivo 'PATH' não é um livro fiscal: não contém as tabelas do esquema."},
      {"outro banco",
       [](const PastaTemporaria& p) {
         std::string c = p.Arquivo("outro.db");
         sqlite3* db = nullptr;
         sqlite3_open(c.c_str(), &db);
         Exec(db, "CREATE TABLE clientes (id INTEGER); PRAGMA user_version = 1;");
         sqlite3_close(db);
         return c;
       },
       "O arquivo 'PATH' não é um livro fiscal: não contém as tabelas do esquema."},
      {"versão anterior",
       [](const PastaTemporaria& p) {
         std::string c = p.Arquivo("antigo.db");
         CriarLivroVersao1(c);
         return c;
       },
       "O livro fiscal 'PATH' tem a versão 1 do esquema, anterior à versão 3 que este programa "
       "lê: importe de novo um arquivo nele (zfis import-efd ... --db PATH), que o atualiza, ou "
       "atualize-o com zfis upgrade-db --db PATH."},
      {"versão nova",
       [](const PastaTemporaria& p) {
         std::string c = p.Arquivo("futuro.db");
         CriarLivroPequeno(c);
         sqlite3* db = nullptr;
         sqlite3_open(c.c_str(), &db);
         Exec(db, "PRAGMA user_version = 9");
         sqlite3_close(db);
         return c;
       },
       "O livro fiscal 'PATH' tem a versão 9 do esquema; este programa lê até a versão 3."},
  };
  for (const auto& caso : casos) {
    PastaTemporaria pasta;
    std::string caminho = caso.preparar(pasta);
    std::string esperada = StringReplaceAll(caso.mensagem, "PATH", caminho);
    EXPECT_EQ(MensagemDe([&] { LivroFiscal::AbrirLeitura(caminho); }), esperada) << caso.nome;
    ConfiguracaoProvedor c;
    c.caminhoLivro = caminho;
    ConfiguracaoTemporaria cfg(c);
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    Aplicar(*dm, ParametrosPadrao());
    EXPECT_EQ(MensagemDe([&] { dm->Processar(); }), esperada) << caso.nome;
  }
}

TEST(EsquemaLivroTest, SummaryListsTheCompaniesAndTheLaunchDates) {
  PastaTemporaria pasta;
  std::string caminho = pasta.Arquivo("livro.db");
  CriarLivroPequeno(caminho);
  ResumoLivro r = LerResumoLivro(caminho);
  ASSERT_EQ(r.empresas.size(), 3u);
  EXPECT_EQ(r.empresas[1].codigo, 2);
  EXPECT_EQ(r.empresas[1].nome, "Empresa Dois");
  EXPECT_EQ(DateToStr(r.primeiraData), "05/03/2024");
  EXPECT_EQ(DateToStr(r.ultimaData), "02/04/2024");
  // Each company's own period; none for a company without launches.
  EXPECT_EQ(DateToStr(r.empresas[0].primeiraData), "05/03/2024");
  EXPECT_EQ(DateToStr(r.empresas[0].ultimaData), "02/04/2024");
  EXPECT_EQ(DateToStr(r.empresas[1].primeiraData), "06/03/2024");
  EXPECT_EQ(DateToStr(r.empresas[1].ultimaData), "06/03/2024");
  EXPECT_EQ(r.empresas[2].primeiraData, 0);

  // The book's period spans launches of a company missing from the register too, before
  // and after every other; a date that is no date is named.
  {
    auto livro = LivroFiscal::AbrirEscrita(caminho);
    Exec(livro->Handle(),
         "PRAGMA foreign_keys = OFF; INSERT INTO lancamento_fiscal (chave_lcto_fis, "
         "codigo_empresa, codigo_estab, origem, "
         "data_lcto_fis, numero_nf) VALUES (20, 9, 1, 'B', '2023-12-31', 1), "
         "(21, 9, 1, 'B', '2024-05-01', 2), (22, 4, 1, 'A', '2024-03-09', 3)");
  }
  r = LerResumoLivro(caminho);
  ASSERT_EQ(r.empresas.size(), 3u);
  EXPECT_EQ(DateToStr(r.primeiraData), "31/12/2023");
  EXPECT_EQ(DateToStr(r.ultimaData), "01/05/2024");
  EXPECT_EQ(DateToStr(r.empresas[0].ultimaData), "02/04/2024");
  EXPECT_EQ(r.dataInvalida, "");
  {
    auto livro = LivroFiscal::AbrirEscrita(caminho);
    Exec(livro->Handle(),
         "UPDATE lancamento_fiscal SET data_lcto_fis = '2024-99-01' "
         "WHERE chave_lcto_fis = 21");
  }
  EXPECT_EQ(LerResumoLivro(caminho).dataInvalida, "2024-99-01");
}

}  // namespace
}  // namespace zfis::test
