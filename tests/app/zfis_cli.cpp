/*
 * Runs a program as a child process, with its standard output and error going to files in a
 * temporary folder, and hands back status and texts once it ends. Zfis and Executar start a
 * ZfisEmCurso and wait in the same statement; a test that needs the process alive holds the object
 * and calls Esperar itself. The other functions read and write files, make the shared sample book
 * once, and pick lines and variables out of text.
 */
#include "tests/app/zfis_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zfis::test {

namespace fs = std::filesystem;

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + caminho);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void GravarArquivo(const std::string& caminho, const std::string& texto) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << texto;
  if (!out) throw std::runtime_error("cannot write " + caminho);
}

bool Existe(const std::string& caminho) {
  std::error_code ec;
  return fs::exists(caminho, ec);
}

std::vector<std::string> Conteudo(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  // The directory iterator gives names in no fixed order; sorting lets tests compare whole lists.
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

Execucao Zfis(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& ambiente, const std::string& pasta) {
  return Executar(ZFIS_EXE_PATH, args, ambiente, pasta);
}

Execucao Executar(const std::string& programa, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& ambiente, const std::string& pasta) {
  return ZfisEmCurso(args, ambiente, pasta, programa).Esperar();
}

ZfisEmCurso::ZfisEmCurso(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& ambiente,
                         const std::string& pasta, const std::string& programa) {
  // Files, unlike pipes, cannot fill up and block the child while nobody reads before Esperar.
  const std::string out = saidas_ / "stdout", err = saidas_ / "stderr";

  std::vector<std::string> textos = {programa};
  textos.insert(textos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of `textos`, which must not grow or go away before the
  // spawn.
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    const std::string nome = s.substr(0, s.find('='));
    // A name set in `ambiente` replaces the inherited entry: with {"TZ", "UTC"}, the old TZ is
    // skipped here and "TZ=UTC" is added below, so the child sees one value.
    if (!ambiente.count(nome)) env.push_back(s);
  }
  for (const auto& [nome, valor] : ambiente) env.push_back(nome + "=" + valor);
  std::vector<char*> envp;
  for (auto& t : env) envp.push_back(t.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&acoes, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
  const int rc = posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  // posix_spawn returns the error number. Throwing here means the destructor does not run, so kill
  // never gets a pid_ of -1, which would signal every process it may.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

ZfisEmCurso::~ZfisEmCurso() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (esperado_) return;
  kill(pid_, SIGKILL);
  int estado = 0;
  while (waitpid(pid_, &estado, 0) < 0 && errno == EINTR) {
  }
}

Execucao ZfisEmCurso::Esperar() {
  int estado = 0;
  while (waitpid(pid_, &estado, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // Set before the files are read: if reading throws, the destructor must not kill a reaped pid.
  esperado_ = true;
  Execucao r;
  // A child ended by SIGKILL (9) gives 137.
  r.status = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  r.out = LerArquivo(saidas_ / "stdout");
  r.err = LerArquivo(saidas_ / "stderr");
  return r;
}

const std::string& LivroExemplo() {
  // Kept for the whole process; removed at exit.
  static std::unique_ptr<PastaTeste> pasta;
  // If the lambda throws, `livro` stays unset and the next call tries again in a new folder.
  static const std::string livro = [] {
    pasta = std::make_unique<PastaTeste>();
    std::string caminho = *pasta / "amostra.db";
    Execucao r = Zfis({"sample", "--db", caminho});
    if (r.status != 0) throw std::runtime_error("zfis sample failed: " + r.err);
    return caminho;
  }();
  return livro;
}

std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> out;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string Variavel(const std::string& linha, const std::string& nome) {
  // The leading space makes the name match whole: "id" does not match inside ` pid="7"`.
  const std::string chave = " " + nome + "=\"";
  const auto i = linha.find(chave);
  if (i == std::string::npos) return {};
  std::string valor;
  for (auto j = i + chave.size(); j < linha.size(); ++j) {
    // A backslash is dropped and the next character kept as it is, so `\"` gives a quote without
    // ending the value.
    if (linha[j] == '\\' && j + 1 < linha.size()) {
      valor += linha[++j];
    } else if (linha[j] == '"') {
      break;
    } else {
      valor += linha[j];
    }
  }
  return valor;
}

}  // namespace zfis::test
