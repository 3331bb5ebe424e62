// The tax book on the tests' PostgreSQL server: db init and its roles, the reader's one
// snapshot, the schema checks, the writer's transaction, and an import killed midway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/banco.h"
#include "livro/schema.h"
#include "tests/support/mensagem.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

using ::testing::HasSubstr;

// Steps once and gives the first column of the first row as text, or "(nada)" when no row comes
// back. It runs on the caller's connection, so it sees that connection's open transaction and may
// itself be an INSERT with RETURNING.
std::string Um(banco::Conexao& c, const std::string& sql) {
  auto q = c.Preparar(sql);
  return q->Step() ? q->Text(0) : "(nada)";
}

// Asks through a connection of its own, opened for this one query, so it sees only what other
// connections have committed.
std::string Um(const std::string& alvo, const std::string& sql) {
  return Um(*banco::ConexaoPostgreSQL(alvo), sql);
}

// An establishment of company 1, written as an import writes it.
void GravarEmpresa(LivroFiscal& l) {
  // Neither begins nor commits: the caller calls IniciarGravacao before and Confirmar after, or
  // drops the book to have these rows rolled back.
  banco::Conexao& c = l.Banco();
  c.Executar(
      "INSERT INTO empresa (codigo_empresa, nome, sigla_estado) VALUES (1, 'Empresa', 'SP');"
      "INSERT INTO estabelecimento (codigo_empresa, codigo_estab, apelido, nome, sigla_estado) "
      "VALUES (1, 1, 'Matriz', 'Empresa', 'SP')");
}

TEST(LivroServidor, InitCreatesTheBookAndRolesThatReadOrImport) {
  ServidorPG& s = ServidorPG::Instancia();
  const std::string alvo = s.NovoBanco();
  const auto feito = IniciarLivroServidor(alvo);
  ASSERT_FALSE(feito.empty());
  EXPECT_THAT(feito[0], HasSubstr("Esquema do livro fiscal criado"));
  // Again: nothing to create, nothing changed.
  EXPECT_THAT(IniciarLivroServidor(alvo)[0], HasSubstr("nada a criar"));
  // The server's own types: dates, cents kept exactly.
  EXPECT_EQ(Um(alvo,
               "SELECT data_type FROM information_schema.columns WHERE table_name = "
               "'lancamento_fiscal' AND column_name = 'data_lcto_fis'"),
            "date");
  // A scale of 2 makes the server round at the cent whatever is stored: 0.125 is kept as 0.13.
  EXPECT_EQ(Um(alvo,
               "SELECT numeric_scale FROM information_schema.columns WHERE table_name = "
               "'imposto_lancamento' AND column_name = 'valor_imposto'"),
            "2");
  EXPECT_EQ(Um(alvo, "SELECT versao FROM zfis_esquema"), std::to_string(kVersaoEsquemaLivro));
  EXPECT_EQ(Um(alvo, "SELECT COUNT(*) FROM estado"), "28");

  // PostgreSQL users belong to the whole server, not to one database; ComoUsuario then gives the
  // same book's address under that user's login.
  s.CriarUsuario("contador", "Leitura1", true, "zfis_leitura");
  s.CriarUsuario("importador", "Importa1", true, "zfis_importacao");
  const std::string leitor = ServidorPG::ComoUsuario(alvo, "contador");
  const std::string importador = ServidorPG::ComoUsuario(alvo, "importador");

  {  // The importer imports; it may not change the schema.
    auto l = LivroFiscal::AbrirGravacao(importador);
    l->IniciarGravacao();
    GravarEmpresa(*l);
    // Committed before the DROP is tried: an error aborts the open PostgreSQL transaction, and the
    // company counted at the end of the test would be lost with it.
    l->Banco().Confirmar();
    // This text is PostgreSQL's own, in English, unlike the refusals below that the program words
    // in Portuguese.
    EXPECT_THAT(MensagemDe([&] { l->Banco().Executar("DROP TABLE pessoa"); }),
                HasSubstr("must be owner"));
  }
  {  // The reader reads, with a temporary table of its own, and is refused an import in words.
    // The CREATE goes in with the opening because a read-only PostgreSQL transaction may fill a
    // temporary table but not create one. The pg_temp prefix names this session's own table.
    auto l = LivroFiscal::AbrirLeitura(leitor, "CREATE TEMP TABLE sel (n integer)");
    l->Banco().Executar("INSERT INTO pg_temp.sel SELECT codigo_empresa FROM empresa");
    EXPECT_EQ(Um(l->Banco(), "SELECT COUNT(*) FROM pg_temp.sel"), "1");
    // Opening for writing succeeds even for this user; the refusal comes from IniciarGravacao.
    auto g = LivroFiscal::AbrirGravacao(leitor);
    const std::string m = MensagemDe([&] { g->IniciarGravacao(); });
    EXPECT_THAT(m, HasSubstr("O usuário 'contador' não pode gravar no livro fiscal"));
    EXPECT_THAT(m, HasSubstr("só lhe permite ler"));
    // A write sent without a begun import is refused too, and the connection still answers after
    // the first refusal.
    EXPECT_THAT(MensagemDe([&] { g->Banco().Executar("DELETE FROM empresa"); }),
                HasSubstr("não tem permissão"));
  }
  EXPECT_EQ(Um(alvo, "SELECT COUNT(*) FROM empresa"), "1");
}

TEST(LivroServidor, AReaderSeesOneSnapshotAndNeverWrites) {
  const std::string alvo = ServidorPG::Instancia().NovoBanco();
  IniciarLivroServidor(alvo);
  auto leitor = LivroFiscal::AbrirLeitura(alvo);
  // A server book has no SQLite handle, so code that must serve both kinds of book goes through
  // Banco().
  EXPECT_EQ(leitor->Handle(), nullptr);
  EXPECT_TRUE(leitor->SomenteLeitura());
  // This count matters to the test: PostgreSQL fixes a transaction's snapshot at its first query
  // at the latest, so the import below surely comes after it.
  EXPECT_EQ(Um(leitor->Banco(), "SELECT COUNT(*) FROM empresa"), "0");
  {
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    GravarEmpresa(*g);
    g->Banco().Confirmar();
  }
  {
    // A transaction of its own inside the reader (as a copy's source takes) keeps the
    // snapshot when it ends.
    banco::Transacao t(leitor->Banco());
  }
  EXPECT_EQ(Um(leitor->Banco(), "SELECT COUNT(*) FROM empresa"), "0") << "one snapshot";
  EXPECT_EQ(LerResumoLivro(alvo).empresas.size(), 1u) << "a new reader sees the import";
  // Kept last, since a failed statement inside a PostgreSQL transaction makes the ones after it
  // fail as well.
  EXPECT_THAT(MensagemDe([&] { leitor->Banco().Executar("DELETE FROM estado"); }),
              HasSubstr("está aberto só para leitura"));
}

TEST(LivroServidor, TheSummaryGivesEachCompanysPeriodAndTheBooks) {
  const std::string alvo = ServidorPG::Instancia().NovoBanco();
  IniciarLivroServidor(alvo);
  {
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    GravarEmpresa(*g);
    // The dates are out of key order on purpose: key 2 has the earliest and key 3 the latest, so
    // taking the first row's date would give 05/03/2024 instead of 10/02/2024.
    g->Banco().Executar(
        "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem, "
        "data_lcto_fis, numero_nf) VALUES (1, 1, 1, 'B', '2024-03-05', 1), "
        "(2, 1, 1, 'A', '2024-02-10', 2), (3, 1, 1, 'B', '2024-03-31', 3)");
    g->Banco().Confirmar();
  }
  ResumoLivro r = LerResumoLivro(alvo);
  ASSERT_EQ(r.empresas.size(), 1u);
  EXPECT_EQ(DateToStr(r.empresas[0].primeiraData), "10/02/2024");
  EXPECT_EQ(DateToStr(r.empresas[0].ultimaData), "31/03/2024");
  EXPECT_EQ(DateToStr(r.primeiraData), "10/02/2024");
  EXPECT_EQ(DateToStr(r.ultimaData), "31/03/2024");
}

TEST(LivroServidor, ADatabaseThatIsNoBookOfThisVersionIsNamed) {
  ServidorPG& s = ServidorPG::Instancia();
  const std::string vazio = s.NovoBanco();
  EXPECT_THAT(MensagemDe([&] { LivroFiscal::AbrirLeitura(vazio); }),
              HasSubstr("não contém um livro fiscal: crie-o com zfis db init --db"));

  const std::string outro = s.NovoBanco();
  // One table bearing a name the book also uses, but no zfis_esquema: the database is neither
  // empty nor a book, and both reading and init must say so.
  banco::ConexaoPostgreSQL(outro)->Executar("CREATE TABLE estado (sigla text)");
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the list in the loop does not compile.
  for (auto abrir : {+[](const std::string& a) { LivroFiscal::AbrirLeitura(a); },
                     +[](const std::string& a) { IniciarLivroServidor(a); }}) {
    EXPECT_THAT(MensagemDe([&] { abrir(outro); }),
                HasSubstr("não é um livro fiscal deste programa"));
  }

  // A book of version 1: refused by readers, brought up to date by a writer.
  const std::string antigo = s.NovoBanco();
  IniciarLivroServidor(antigo);
  // Makes an old book out of a new one by dropping tables and setting the stored version back.
  banco::ConexaoPostgreSQL(antigo)->Executar(
      "DROP TABLE ajuste_apuracao_icms, apuracao_icms, apuracao_icms_st, apuracao_difal, "
      "resumo_imposto; UPDATE zfis_esquema SET versao = 1");
  // The 3 is written out here, while the first test uses kVersaoEsquemaLivro: a new schema version
  // means changing this text.
  EXPECT_THAT(MensagemDe([&] { LivroFiscal::AbrirLeitura(antigo); }),
              HasSubstr("tem a versão 1 do esquema, anterior à versão 3"));
  EXPECT_THAT(MensagemDe([&] { IniciarLivroServidor(antigo); }), HasSubstr("zfis upgrade-db"));
  // Init only points to the upgrade; opening with AbrirEscrita performs it, and the book is closed
  // at once, before the reader tries again.
  LivroFiscal::AbrirEscrita(antigo);
  EXPECT_NO_THROW(LivroFiscal::AbrirLeitura(antigo));
}

TEST(LivroServidor, AFirstImportMakesTheSchemaInItsTransactionAndKeysNeverCollide) {
  const std::string alvo = ServidorPG::Instancia().NovoBanco();
  {
    // No init here: IniciarGravacao finds an empty database and creates the tables inside the
    // import's own transaction.
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    GravarEmpresa(*g);
    // abandoned: rolled back with the schema
  }
  // to_regclass gives NULL for a missing table instead of an error, so "t" means the schema was
  // rolled back too.
  EXPECT_EQ(Um(alvo, "SELECT to_regclass('empresa') IS NULL"), "t");
  {
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    GravarEmpresa(*g);
    // Keys given, as a copy or the sample writes them...
    g->Banco().Executar(
        "INSERT INTO pessoa (codigo_pessoa, nome, sigla_estado) VALUES (5, 'Dada', 'SP');"
        "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem, "
        "data_lcto_fis, numero_nf, valor_documento) VALUES (7, 1, 1, 'A', '2024-01-02', 1, 0.1)");
    g->Banco().Confirmar();
  }
  {
    // ...and then left to the server by the next import.
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    banco::Conexao& c = g->Banco();
    // A key given in an INSERT does not advance a PostgreSQL sequence, so the generator has to be
    // moved past the stored keys: after 5 comes 6 here, and after 7 comes 8 for the launch below.
    EXPECT_EQ(Um(c,
                 "INSERT INTO pessoa (nome, sigla_estado) VALUES ('Nova', 'SP') "
                 "RETURNING codigo_pessoa"),
              "6");
    auto ins = c.Preparar(
        "INSERT INTO lancamento_fiscal (codigo_empresa, codigo_estab, origem, data_lcto_fis, "
        "numero_nf, valor_documento) VALUES (1, 1, 'A', ?1, 2, ?2) RETURNING chave_lcto_fis");
    ins->Bind(1, "2024-01-03").Bind(2, 0.2);
    ASSERT_TRUE(ins->Step());
    EXPECT_EQ(ins->Int(0), 8);
    ins->Reset();
    c.Confirmar();
  }
  // Cents exactly: 0.1 + 0.2 is 0.30, not 0.30000000000000004.
  EXPECT_EQ(Um(alvo, "SELECT SUM(valor_documento) FROM lancamento_fiscal"), "0.30");
}

TEST(LivroServidor, AnImportKilledMidwayLeavesTheBookAsBefore) {
  const std::string alvo = ServidorPG::Instancia().NovoBanco();
  IniciarLivroServidor(alvo);
  {
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    GravarEmpresa(*g);
    g->Banco().Confirmar();
  }
  // The child writes one byte here once its changes are made but not committed, so the kill falls
  // inside the open transaction.
  int pronto[2];
  ASSERT_EQ(::pipe(pronto), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  // The child opens its own connection after the fork, as two processes cannot share one. It then
  // waits in pause() to be killed, never reaching a commit.
  if (filho == 0) {
    auto g = LivroFiscal::AbrirGravacao(alvo);
    g->IniciarGravacao();
    g->TravarGravacao("estabelecimento 1 da empresa 1, 01/2024");
    // Removes the committed company inside the transaction, so finding it again afterwards proves
    // the rollback.
    g->Banco().Executar("DELETE FROM estabelecimento; DELETE FROM empresa");
    auto ins = g->Banco().Preparar("INSERT INTO pessoa (nome, sigla_estado) VALUES (?1, 'SP')");
    for (int i = 0; i < 2000; ++i) ins->Bind(1, "Pessoa " + std::to_string(i)).Run();
    (void)!::write(pronto[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(pronto[1]);
  // With the parent's writing end closed, a child that dies early makes this read return 0 and the
  // test fail instead of hanging.
  char x = 0;
  ASSERT_EQ(::read(pronto[0], &x, 1), 1);
  ::kill(filho, SIGKILL);
  int st = 0;
  ::waitpid(filho, &st, 0);
  EXPECT_EQ(Um(alvo, "SELECT COUNT(*) FROM empresa"), "1");
  EXPECT_EQ(Um(alvo, "SELECT COUNT(*) FROM pessoa"), "0");
  // Its lock went with it: the next import of that establishment and period goes on.
  auto g = LivroFiscal::AbrirGravacao(alvo);
  g->IniciarGravacao();
  // The text must be the same as the child's: another one would be granted even if the dead
  // import's lock were still held.
  g->TravarGravacao("estabelecimento 1 da empresa 1, 01/2024");
  g->Banco().Confirmar();
}

}  // namespace
}  // namespace zfis::test
