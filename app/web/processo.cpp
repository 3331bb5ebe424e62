#include "app/web/processo.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "host/rtl/rtl.h"

extern char** environ;

namespace zfis::app::web {

namespace {

// posix_spawn's objects, released whatever way the start ends.
struct AcoesSpawn {
  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t atributos;
  AcoesSpawn() {
    posix_spawn_file_actions_init(&acoes);
    posix_spawnattr_init(&atributos);
  }
  ~AcoesSpawn() {
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
  }
};

}  // namespace

ProcessoFilho::ProcessoFilho(const std::string& programa, const std::vector<std::string>& args,
                             const std::vector<std::string>& ambiente) {
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) {
    throw Exception("Não foi possível criar o canal do processo de impressão: " +
                    std::string(std::strerror(errno)));
  }
  AcoesSpawn s;
  posix_spawn_file_actions_addopen(&s.acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&s.acoes, tubo[1], 2);
  // The server's sockets and files stay with the server.
  posix_spawn_file_actions_addclosefrom_np(&s.acoes, 3);

  // The server blocks its stop signals for its own handling and ignores SIGPIPE; the
  // child starts with the defaults, in a group of its own so that Ctrl-C and Encerrar
  // reach it and whatever it starts.
  sigset_t vazio, padrao;
  sigemptyset(&vazio);
  sigemptyset(&padrao);
  for (int sinal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&padrao, sinal);
  posix_spawnattr_setsigmask(&s.atributos, &vazio);
  posix_spawnattr_setsigdefault(&s.atributos, &padrao);
  posix_spawnattr_setpgroup(&s.atributos, 0);
  posix_spawnattr_setflags(&s.atributos,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> textos = {programa};
  textos.insert(textos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string t = *e;
    env[t.substr(0, t.find('='))] = t;
  }
  for (const auto& t : ambiente) env[t.substr(0, t.find('='))] = t;
  std::vector<std::string> envTextos;
  for (auto& [nome, texto] : env) envTextos.push_back(texto);
  std::vector<char*> envp;
  for (auto& t : envTextos) envp.push_back(t.data());
  envp.push_back(nullptr);

  int r = posix_spawn(&pid_, programa.c_str(), &s.acoes, &s.atributos, argv.data(), envp.data());
  close(tubo[1]);
  if (r != 0) {
    close(tubo[0]);
    throw Exception("Não foi possível iniciar o processo de impressão: " +
                    std::string(std::strerror(r)));
  }
  erro_ = tubo[0];
}

ProcessoFilho::~ProcessoFilho() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (!colhido_) kill(-pid_, SIGKILL);
  }
  if (!colhido_) Esperar();
  if (erro_ >= 0) close(erro_);
}

void ProcessoFilho::LerLinhas(const std::function<void(const std::string&)>& linha) {
  std::string pendente;
  char buf[4096];
  for (;;) {
    ssize_t n = read(erro_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pendente.append(buf, static_cast<size_t>(n));
    size_t inicio = 0, fim;
    while ((fim = pendente.find('\n', inicio)) != std::string::npos) {
      std::string l = pendente.substr(inicio, fim - inicio);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      linha(l);
      inicio = fim + 1;
    }
    pendente.erase(0, inicio);
  }
  if (!pendente.empty()) linha(pendente);
}

int ProcessoFilho::Esperar() {
  // Wait for the end without reaping, then reap under the lock, so that Encerrar never
  // signals a pid that was given to another process meanwhile.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> trava(mutex_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  colhido_ = true;
  return status;
}

void ProcessoFilho::Encerrar() {
  std::lock_guard<std::mutex> trava(mutex_);
  if (!colhido_) kill(-pid_, SIGKILL);
}

}  // namespace zfis::app::web
