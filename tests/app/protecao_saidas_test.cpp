// What the print command writes, and what it must never overwrite: the book, its journal
// files, special files; outputs written together or not at all; leftovers of signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

Args Impressao(const std::string& livro, const Args& opcoes) {
  return Mais({"print", "--db", livro, "--format", "log"}, opcoes);
}

// Regression: -o or --save-datasets naming the book left CSV text in its place.
TEST(ProtecaoSaidas, LivroEArquivosDeControleRecusados) {
  PastaTeste p;
  const std::string livro = p / "livro.db";
  GravarArquivo(livro, LerArquivo(LivroExemplo()));
  GravarArquivo(p / "livro.db-wal", "");
  ASSERT_EQ(::link(livro.c_str(), (p / "duro.db").c_str()), 0);
  ASSERT_EQ(::symlink("livro.db", (p / "ligacao.db").c_str()), 0);
  fs::create_directory(p / "sub");
  const std::string antes = LerArquivo(livro);
  const auto conteudo = Conteudo(p.Caminho());
  struct Caso {
    const char* nome;
    Args args;
    const char* trecho;
  };
  const Caso casos[] = {
      {"o_livro", Impressao(livro, {"-o", livro}), "próprio livro fiscal"},
      {"relativo", Impressao(livro, {"-o", "sub/../livro.db"}), "próprio livro fiscal"},
      {"ligacao", Impressao(livro, {"-o", "ligacao.db"}), "próprio livro fiscal"},
      {"ligacao_como_livro", Impressao("ligacao.db", {"-o", "livro.db"}), "próprio livro fiscal"},
      {"vinculo", Impressao(livro, {"--save-datasets", "duro.db"}), "próprio livro fiscal"},
      {"wal", Impressao(livro, {"-o", "./livro.db-wal"}), "livro.db-wal"},
      {"journal_ausente", Impressao(livro, {"--save-datasets", "livro.db-journal"}),
       "livro.db-journal"},
      {"mesma_saida", Impressao(livro, {"-o", "r.log", "--save-datasets", "./r.log"}),
       "mesmo arquivo"},
  };
  for (const Caso& c : casos) {
    Execucao r = Zfis(c.args, {}, p.Caminho());
    EXPECT_EQ(r.status, 1) << c.nome << ": " << r.err;
    EXPECT_NE(r.err.find(c.trecho), std::string::npos) << c.nome << ": " << r.err;
    EXPECT_TRUE(LerArquivo(livro) == antes) << c.nome;
    EXPECT_EQ(Conteudo(p.Caminho()), conteudo) << c.nome;
  }
}

// Regression: -o replaced a device, a FIFO or a symbolic link by a regular file.
TEST(ProtecaoSaidas, ArquivosEspeciaisRecebemOTexto) {
  PastaTeste p;
  const std::string esperado = Zfis(Impressao(LivroExemplo(), {})).out;
  ASSERT_FALSE(esperado.empty());

  // A symbolic link stays one; its target gets the text.
  GravarArquivo(p / "alvo.log", "antigo");
  ASSERT_EQ(::symlink("alvo.log", (p / "ligacao.log").c_str()), 0);
  ASSERT_EQ(::symlink("novo.log", (p / "pendente.log").c_str()), 0);
  for (const char* nome : {"ligacao.log", "pendente.log"}) {
    Execucao r = Zfis(Impressao(LivroExemplo(), {"-o", nome}), {}, p.Caminho());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat((p / nome).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << nome;
  }
  EXPECT_EQ(LerArquivo(p / "alvo.log"), esperado);
  EXPECT_EQ(LerArquivo(p / "novo.log"), esperado);

  // A FIFO is written into while a reader drains it.
  ASSERT_EQ(::mkfifo((p / "fila").c_str(), 0600), 0);
  std::string lido;
  std::thread leitor([&] { lido = LerArquivo(p / "fila"); });
  Execucao r = Zfis(Impressao(LivroExemplo(), {"-o", p / "fila"}));
  leitor.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lido, esperado);
  struct stat st {};
  ASSERT_EQ(::lstat((p / "fila").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The standard streams by name, and "-".
  for (const char* saida : {"/dev/stdout", "-"}) {
    Execucao s = Zfis(Impressao(LivroExemplo(), {"-o", saida}));
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, esperado) << saida;
  }

  // A character device (the null device, made here when allowed).
  if (::mknod((p / "nulo").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    Execucao n = Zfis(Impressao(LivroExemplo(), {"-o", p / "nulo"}));
    EXPECT_EQ(n.status, 0) << n.err;
    ASSERT_EQ(::lstat((p / "nulo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(Conteudo(p.Caminho()), (std::vector<std::string>{"alvo.log", "fila", "ligacao.log",
                                                             "novo.log", "nulo", "pendente.log"}));
}

// Regression: a --save-datasets that failed after -o had been written left the report.
TEST(ProtecaoSaidas, RelatorioEDatasetsJuntosOuNenhum) {
  PastaTeste p;
  Execucao r = Zfis(
      Impressao(LivroExemplo(), {"-o", p / "r.log", "--save-datasets", p / "nao/existe.json"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("existe.json"), std::string::npos) << r.err;
  EXPECT_TRUE(Conteudo(p.Caminho()).empty());
}

// Polls until `pronto` holds; false after two minutes (a loaded machine runs the sanitized
// build slowly).
bool Aguardar(const std::function<bool()>& pronto) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!pronto()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// SIGINT and SIGTERM end a run with 128 + the signal and remove its temporary folder and
// partial files; leftovers of processes that no longer exist go at the next start.
TEST(Sinais, InterrupcaoLimpaOQueCriou) {
  PastaTeste p;
  const std::string tmp = p / "tmp";
  fs::create_directory(tmp);
  ASSERT_EQ(Zfis({"sample", "--db", p / "grande.db", "--scale", "20"}).status, 0);

  // During the provider's work: its SQLite folder exists in TMPDIR.
  {
    ZfisEmCurso z(Impressao(p / "grande.db",
                            {"--storage", "sqlite", "--modelo", "detalhado", "-o", p / "r.log"}),
                  {{"TMPDIR", tmp}});
    ASSERT_TRUE(Aguardar([&] { return !Conteudo(tmp).empty(); }));
    ::kill(z.Pid(), SIGINT);
    Execucao r = z.Esperar();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(Conteudo(tmp).empty());
  }

  // Waiting to write into a FIFO, with the datasets file already under its temporary name.
  ASSERT_EQ(::mkfifo((p / "fila").c_str(), 0600), 0);
  {
    ZfisEmCurso z(Impressao(LivroExemplo(), {"-o", p / "fila", "--save-datasets", p / "d.json"}));
    ASSERT_TRUE(Aguardar([&] { return Conteudo(p.Caminho()).size() > 3; }));
    ::kill(z.Pid(), SIGTERM);
    Execucao r = z.Esperar();
    EXPECT_EQ(r.status, 143) << r.err;
  }
  EXPECT_EQ(Conteudo(p.Caminho()), (std::vector<std::string>{"fila", "grande.db", "tmp"}));

  // Leftovers named after a process that has ended go; those of a live one stay.
  const pid_t morto = fork();
  if (morto == 0) ::_exit(0);
  ASSERT_GT(morto, 0);
  waitpid(morto, nullptr, 0);
  const std::string m = std::to_string(morto), vivo = std::to_string(::getpid());
  fs::create_directory(tmp + "/zfis-provedor-" + m + "-abcdef");
  GravarArquivo(tmp + "/zfis-provedor-" + m + "-abcdef/imposto_temp.db", "x");
  fs::create_directory(tmp + "/zfis-provedor-" + vivo + "-abcdef");
  GravarArquivo(p / (".r.log.tmp-" + m + "-0"), "parcial");
  GravarArquivo(p / (".r.log.tmp-" + vivo + "-0"), "parcial");
  Execucao r = Zfis(Impressao(LivroExemplo(), {"--storage", "sqlite", "-o", p / "r.log"}),
                    {{"TMPDIR", tmp}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Conteudo(tmp), (std::vector<std::string>{"zfis-provedor-" + vivo + "-abcdef"}));
  EXPECT_FALSE(Existe(p / (".r.log.tmp-" + m + "-0")));
  EXPECT_TRUE(Existe(p / (".r.log.tmp-" + vivo + "-0")));
}

}  // namespace
}  // namespace zfis::test
