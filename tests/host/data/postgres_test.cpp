// The PostgreSQL kind on a real server: the messages of a refused connection, passwords kept
// out of targets and messages, a lost connection, a large result streamed, a failed
// transaction never reported as confirmed, the writers' lock, and a writer killed midway.
#include "host/data/postgres.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/mensagem.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

ServidorPG& Servidor() {
  return ServidorPG::Instancia();
}

std::int64_t Contar(banco::Conexao& c, const std::string& sql) {
  auto q = c.Preparar(sql);
  return q->Step() ? q->Int(0) : -1;
}

TEST(PostgreSQL, RefusedConnectionsGetTheirOwnMessage) {
  ServidorPG& s = Servidor();
  s.CriarUsuario("sem_senha_no_arquivo", "Segredo1", /*noArquivo=*/false);
  s.CriarUsuario("senha_errada", "Segredo2", false);
  {
    std::ofstream f(s.Pasta() + "/senhas", std::ios::app);
    f << "*:*:*:senha_errada:Outra3\n";
  }
  const std::string pasta = s.Pasta();
  struct Caso {
    std::string alvo;
    std::string mensagem;
  };
  const Caso casos[] = {
      {s.Alvo("nao_existe"), "O banco de dados do livro fiscal"},
      {s.Alvo("postgres", "ninguem"), "pede a senha do usuário 'ninguem'"},
      {s.Alvo("postgres", "sem_senha_no_arquivo"),
       "pede a senha do usuário 'sem_senha_no_arquivo'"},
      {s.Alvo("postgres", "senha_errada"), "recusou a entrada do usuário 'senha_errada'"},
      {"postgresql:///postgres?host=" + pasta + "/nada&port=1", "não responde"},
      {"pg:host=" + pasta + " port=1 dbname=x", "não responde"},
  };
  for (const Caso& c : casos) {
    const std::string m = MensagemDe([&] { banco::ConexaoPostgreSQL(c.alvo); });
    EXPECT_THAT(m, HasSubstr(c.mensagem)) << c.alvo;
    EXPECT_THAT(m, HasSubstr(c.alvo)) << "the message names the target";
  }
  EXPECT_THAT(MensagemDe([&] { banco::ConexaoPostgreSQL(s.Alvo("nao_existe")); }),
              HasSubstr("nao_existe"));
}

TEST(PostgreSQL, PasswordsNeverTravelInTheTarget) {
  // Refused before any connection, and the message shows the target without the password.
  for (const char* alvo : {"postgresql://ana:Segredo9@servidor/livro",
                           "postgres://servidor/livro?user=ana&password=Segredo9&port=5",
                           "pg:host=servidor password=Segredo9 dbname=livro",
                           "pg:host=servidor password='Seg redo9' dbname=livro"}) {
    const std::string m = MensagemDe([&] { banco::ConexaoPostgreSQL(alvo); });
    EXPECT_THAT(m, HasSubstr("traz uma senha")) << alvo;
    EXPECT_THAT(m, Not(HasSubstr("Segredo9"))) << m;
    EXPECT_THAT(m, Not(HasSubstr("redo9"))) << m;
    EXPECT_THAT(m, HasSubstr("servidor")) << m;
  }
  EXPECT_EQ(banco::AlvoSemSenha("postgresql://ana:x@h:5432/livro?sslmode=require"),
            "postgresql://ana@h:5432/livro?sslmode=require");
  EXPECT_EQ(banco::AlvoSemSenha("postgres://h/livro?password=x&user=ana"),
            "postgres://h/livro?user=ana");
  EXPECT_EQ(banco::AlvoSemSenha("pg:host=h password='a b\\' c' dbname=livro"),
            "pg:host=h dbname=livro");
  EXPECT_EQ(banco::AlvoSemSenha("pg:service=firma"), "pg:service=firma");
  // The environment's password is used, never shown.
  Servidor().CriarUsuario("pela_variavel", "Segredo4", false);
  ::setenv("PGPASSWORD", "Segredo4", 1);
  auto c = banco::ConexaoPostgreSQL(Servidor().Alvo("postgres", "pela_variavel"));
  ::unsetenv("PGPASSWORD");
  EXPECT_EQ(Contar(*c, "SELECT 1"), 1);
}

TEST(PostgreSQL, TargetsInEveryForm) {
  ServidorPG& s = Servidor();
  const std::string alvo = s.NovoBanco();
  const std::string banco =
      alvo.substr(alvo.find(":///") + 4, alvo.find('?') - alvo.find(":///") - 4);
  const std::string porta =
      alvo.substr(alvo.find("port=") + 5, alvo.find("&user") - alvo.find("port=") - 5);
  banco::ConexaoPostgreSQL(alvo)->Executar(
      "CREATE TABLE marca (n integer); INSERT INTO marca VALUES (42)");
  // The environment's variables, with nothing after "pg:" or a database's bare name.
  ::setenv("PGHOST", s.Pasta().c_str(), 1);
  ::setenv("PGPORT", porta.c_str(), 1);
  ::setenv("PGUSER", ServidorPG::kSuperusuario, 1);
  ::setenv("PGDATABASE", banco.c_str(), 1);
  for (const std::string& a : {std::string("pg:"), "pg:" + banco, "pg:dbname=" + banco,
                               "postgres:///" + banco + "?host=" + s.Pasta() + "&port=" + porta})
    EXPECT_EQ(Contar(*banco::ConexaoPostgreSQL(a), "SELECT n FROM marca"), 42) << a;
  for (const char* v : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE"}) ::unsetenv(v);
}

TEST(PostgreSQL, ALostConnectionSaysSo) {
  auto c = banco::ConexaoPostgreSQL(Servidor().NovoBanco());
  auto pid = c->Preparar("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid->Step());
  Servidor().Sql("SELECT pg_terminate_backend(" + pid->Text(0) + ")");
  const std::string m = MensagemDe([&] { Contar(*c, "SELECT 1"); });
  EXPECT_THAT(m, HasSubstr("A conexão com o servidor do livro fiscal"));
  EXPECT_THAT(m, HasSubstr("foi perdida"));
}

TEST(PostgreSQL, StreamsAResultOfMillionsOfRows) {
  auto c = banco::ConexaoPostgreSQL(Servidor().NovoBanco());
  constexpr std::int64_t kLinhas = 2'000'000;
  rusage antes{};
  ::getrusage(RUSAGE_SELF, &antes);
  banco::Transacao t(*c);
  auto q = c->Preparar(
      "SELECT g, (g % 100)::numeric(15, 2) / 100, repeat('x', 40) FROM generate_series(1, ?1) g");
  q->Bind(1, kLinhas);
  std::int64_t n = 0, soma = 0, centavos = 0;
  while (q->Step()) {
    if (n++ == 0) {
      // Read from a cursor in the server, not received whole.
      EXPECT_EQ(Contar(*c,
                       "SELECT COUNT(*) FROM pg_cursors WHERE statement LIKE '%generate_series%' "
                       "AND statement NOT LIKE '%pg_cursors%'"),
                1);
    }
    soma += q->Int(0);
    centavos += static_cast<std::int64_t>(q->Double(1) * 100 + 0.5);
  }
  t.Confirmar();
  EXPECT_EQ(n, kLinhas);
  EXPECT_EQ(soma, kLinhas * (kLinhas + 1) / 2);
  EXPECT_EQ(centavos, (kLinhas / 100) * (99 * 100 / 2));
  rusage depois{};
  ::getrusage(RUSAGE_SELF, &depois);
#ifndef __SANITIZE_ADDRESS__  // whose quarantine of freed memory grows the process on its own
  // Held whole, the rows would take far more than 100 MB (ru_maxrss is in kB).
  EXPECT_LT(depois.ru_maxrss - antes.ru_maxrss, 100 * 1024);
#endif

  // A failure in a later batch (asked for ahead while the first is read) comes at its row.
  banco::Transacao outra(*c);
  auto falha = c->Preparar("SELECT 1 / (g - 5000) FROM generate_series(1, 10000) g", "Lendo");
  int lidas = 0;
  EXPECT_THAT(MensagemDe([&] {
                while (falha->Step()) ++lidas;
              }),
              AllOf(HasSubstr("Lendo"), HasSubstr("division by zero")));
  EXPECT_GE(lidas, 4096);
  EXPECT_LT(lidas, 5000);
}

TEST(PostgreSQL, AFailedTransactionIsNeverConfirmed) {
  auto c = banco::ConexaoPostgreSQL(Servidor().NovoBanco());
  c->Executar("CREATE TABLE t (n integer PRIMARY KEY)");
  auto ins = c->Preparar("INSERT INTO t VALUES (?1)", "Gravando t");
  {
    // A write failing amid others sent without waiting: its error comes with a later
    // statement, by the commit at the latest, with its own context; nothing is written.
    banco::Transacao t(*c);
    EXPECT_THAT(MensagemDe([&] {
                  for (int i = 1; i <= 2000; ++i) ins->Bind(1, i == 1500 ? 7 : i).Run();
                  t.Confirmar();
                }),
                AllOf(HasSubstr("Gravando t"), HasSubstr("duplicate key")));
  }
  EXPECT_EQ(Contar(*c, "SELECT COUNT(*) FROM t"), 0);
  {
    // An error the writer caught and went past: the server has undone the transaction, and
    // the commit says so rather than report success.
    banco::Transacao t(*c);
    ins->Bind(1, 1).Run();
    EXPECT_THAT(MensagemDe([&] { c->Executar("INSERT INTO t VALUES (1)"); }),
                HasSubstr("duplicate key"));
    EXPECT_THAT(MensagemDe([&] { t.Confirmar(); }), HasSubstr("foi desfeita"));
  }
  EXPECT_EQ(Contar(*c, "SELECT COUNT(*) FROM t"), 0);
  {
    // Reads inside the transaction see the writes sent before them.
    banco::Transacao t(*c);
    for (int i = 1; i <= 700; ++i) ins->Bind(1, i).Run();
    EXPECT_EQ(Contar(*c, "SELECT COUNT(*) FROM t"), 700);
    t.Confirmar();
  }
  EXPECT_EQ(Contar(*c, "SELECT COUNT(*) FROM t"), 700);
}

TEST(PostgreSQL, WritersOfOneKeyWaitForEachOther) {
  const std::string alvo = Servidor().NovoBanco();
  auto a = banco::ConexaoPostgreSQL(alvo);
  auto b = banco::ConexaoPostgreSQL(alvo);
  a->Iniciar();
  a->Travar("estabelecimento 1, 01/2024");
  b->Iniciar();
  b->Travar("estabelecimento 2, 01/2024");  // another key: no wait, no message
  std::atomic<bool> avisado = false, obteve = false;
  std::string aviso;
  auto espera = std::async(std::launch::async, [&] {
    b->Travar("estabelecimento 1, 01/2024", [&](const std::string& m) {
      aviso = m;
      avisado = true;
    });
    obteve = true;
  });
  while (!avisado) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(obteve) << "the second writer must wait for the first";
  a->Confirmar();
  espera.get();
  EXPECT_TRUE(obteve);
  EXPECT_THAT(aviso, HasSubstr("está em uso por outra gravação de estabelecimento 1, 01/2024"));
  b->Confirmar();
}

TEST(PostgreSQL, AWriterKilledMidwayLeavesNothing) {
  const std::string alvo = Servidor().NovoBanco();
  auto c = banco::ConexaoPostgreSQL(alvo);
  c->Executar("CREATE TABLE t (n integer); INSERT INTO t VALUES (1)");
  int pronto[2];
  ASSERT_EQ(::pipe(pronto), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    auto w = banco::ConexaoPostgreSQL(alvo);
    w->Iniciar();
    w->Executar("DELETE FROM t");
    auto ins = w->Preparar("INSERT INTO t VALUES (?1)");
    for (int i = 0; i < 1000; ++i) ins->Bind(1, i).Run();
    (void)!::write(pronto[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(pronto[1]);
  char x = 0;
  ASSERT_EQ(::read(pronto[0], &x, 1), 1);
  ::kill(filho, SIGKILL);
  int st = 0;
  ::waitpid(filho, &st, 0);
  EXPECT_EQ(Contar(*c, "SELECT COUNT(*) FROM t"), 1);
  EXPECT_EQ(Contar(*c, "SELECT MIN(n) FROM t"), 1);
  // Nothing of it holds the table: a writer that needs it whole goes on.
  c->Executar(
      "BEGIN; SET LOCAL lock_timeout = '10s'; LOCK TABLE t IN ACCESS EXCLUSIVE MODE; COMMIT");
}

}  // namespace
}  // namespace zfis::test
