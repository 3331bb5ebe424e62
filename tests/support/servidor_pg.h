#pragma once
// A real PostgreSQL server for the tests of one process: made at the first use in a fresh
// temporary folder (initdb, then pg_ctl with the socket in that folder and no TCP), stopped
// and removed when the process ends, however it ends: a watcher process waits on a pipe that
// only this process holds. As root (CI) the server runs as the unprivileged user nobody,
// since the server refuses root. Debian's binaries are looked up under
// /usr/lib/postgresql/<version>/bin (ZFIS_PG_BIN names another folder); without them every
// use raises with what is missing, so the tests fail, never skip.
//
// The superuser zfis enters without a password; every other login role needs one, which
// CriarUsuario puts in the password file the process's libpq reads (PGPASSFILE, inherited by
// the programs the tests run).

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/data/banco.h"
#include "host/data/postgres.h"

extern char** environ;

namespace zfis::test {

class ServidorPG {
 public:
  static constexpr const char* kSuperusuario = "zfis";

  // The server of this process; raises std::runtime_error with the cause when it cannot
  // start (the next call tries again).
  static ServidorPG& Instancia() {
    static ServidorPG servidor;
    return servidor;
  }

  // The target of database `banco` as role `usuario`.
  std::string Alvo(const std::string& banco = "postgres",
                   const std::string& usuario = kSuperusuario) const {
    return "postgresql:///" + banco + "?host=" + pasta_ + "&port=" + std::to_string(porta_) +
           "&user=" + usuario;
  }

  // `alvo` (as Alvo or NovoBanco give it) entered as `usuario`.
  static std::string ComoUsuario(const std::string& alvo, const std::string& usuario) {
    return alvo.substr(0, alvo.rfind("&user=")) + "&user=" + usuario;
  }

  // A new empty database (owned by `dono` when given); returns its target as the superuser.
  std::string NovoBanco(const std::string& dono = {}) {
    const std::string nome = "teste_" + std::to_string(++bancos_);
    Sql("CREATE DATABASE " + nome + (dono.empty() ? "" : " OWNER " + dono));
    return Alvo(nome);
  }

  // Statements as the superuser in database `banco`.
  void Sql(const std::string& sql, const std::string& banco = "postgres") const {
    banco::ConexaoPostgreSQL(Alvo(banco))->Executar(sql);
  }

  // A login role with `senha`, written to the password file unless `noArquivo` is false.
  void CriarUsuario(const std::string& nome, const std::string& senha, bool noArquivo = true,
                    const std::string& grupos = {}) {
    Sql("CREATE ROLE " + banco::IdentificadorPG(nome) + " LOGIN PASSWORD '" + senha + "'" +
        (grupos.empty() ? "" : " IN ROLE " + grupos));
    if (noArquivo) {
      std::ofstream f(pasta_ + "/senhas", std::ios::app);
      f << "*:*:*:" << nome << ":" << senha << "\n";
    }
  }

  const std::string& Pasta() const { return pasta_; }

  ~ServidorPG() {
    if (::getpid() != dono_) return;  // a forked child leaves the server to its parent
    ::close(vigia_);                  // the watcher stops the server and removes the folder
    int st = 0;
    ::waitpid(pidVigia_, &st, 0);
  }
  ServidorPG(const ServidorPG&) = delete;
  ServidorPG& operator=(const ServidorPG&) = delete;

 private:
  ServidorPG() {
    const std::string bin = Binarios();
    char modelo[] = "/tmp/zfis-pg-XXXXXX";
    if (!::mkdtemp(modelo)) throw std::runtime_error("mkdtemp falhou para o servidor de teste");
    pasta_ = modelo;
    porta_ = 20000 + static_cast<int>(::getpid() % 20000);
    std::vector<std::string> como;  // the prefix that runs a command as the server's user
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      if (!pw)
        throw std::runtime_error(
            "como root, os testes rodam o PostgreSQL como nobody, que não existe");
      if (::chown(pasta_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("chown da pasta do servidor de teste falhou");
      como = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
              "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
    }
    ::chmod(pasta_.c_str(), 0755);
    const std::string dados = pasta_ + "/dados", log = pasta_ + "/servidor.log";
    // The watcher first: from here on, whatever happens to this process, the folder goes.
    std::string parar;
    for (const auto& a : como) parar += a + " ";
    parar +=
        bin + "/pg_ctl -D " + dados + " -m immediate -w stop >/dev/null 2>&1; rm -rf " + pasta_;
    IniciarVigia("read x; " + parar);
    try {
      Iniciar(bin, como, dados, log);
    } catch (...) {
      ::close(vigia_);
      int st = 0;
      ::waitpid(pidVigia_, &st, 0);
      throw;
    }
    dono_ = ::getpid();
  }

  void Iniciar(const std::string& bin, const std::vector<std::string>& como,
               const std::string& dados, const std::string& log) {
    std::vector<std::string> initdb = como;
    for (const char* a : {"/initdb", "-D", "", "-U", kSuperusuario, "-A", "trust", "-E", "UTF8",
                          "--no-locale", "--no-sync"}) {
      initdb.emplace_back(a);
    }
    initdb[como.size()] = bin + "/initdb";
    initdb[como.size() + 2] = dados;
    Rodar(initdb, pasta_ + "/initdb.log", "initdb");
    {
      // Only the superuser enters without a password.
      std::ofstream hba(dados + "/pg_hba.conf", std::ios::trunc);
      hba << "local all " << kSuperusuario << " trust\nlocal all all scram-sha-256\n";
    }
    std::vector<std::string> pgctl = como;
    for (const std::string& a :
         {bin + "/pg_ctl", std::string("-D"), dados, std::string("-l"), log, std::string("-w"),
          std::string("-t"), std::string("60"), std::string("-o"),
          "-k " + pasta_ + " -p " + std::to_string(porta_) +
              " -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
              " -c full_page_writes=off -c shared_buffers=16MB -c max_connections=40",
          std::string("start")}) {
      pgctl.push_back(a);
    }
    Rodar(pgctl, pasta_ + "/pg_ctl.log", "pg_ctl start");
    const std::string senhas = pasta_ + "/senhas";
    std::ofstream(senhas).close();
    ::chmod(senhas.c_str(), 0600);
    ::setenv("PGPASSFILE", senhas.c_str(), 1);
  }

  static std::string Binarios() {
    if (const char* b = ::getenv("ZFIS_PG_BIN"); b && *b) return b;
    std::vector<std::pair<int, std::string>> achados;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const auto bin = e.path() / "bin";
      if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl"))
        achados.emplace_back(std::atoi(e.path().filename().c_str()), bin.string());
    }
    if (achados.empty()) {
      throw std::runtime_error(
          "Os testes com o livro no servidor precisam do PostgreSQL (initdb e pg_ctl em "
          "/usr/lib/postgresql/<versão>/bin, pacote postgresql instalado por "
          "scripts/bootstrap, ou a pasta em ZFIS_PG_BIN): não encontrado.");
    }
    std::sort(achados.begin(), achados.end());
    return achados.back().second;
  }

  // Runs `args` with its output in `log`; raises with the log's text unless it succeeds.
  void Rodar(const std::vector<std::string>& args, const std::string& log, const char* oque) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    int st = 0;
    if (rc != 0 || ::waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::ifstream f(log);
      std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      throw std::runtime_error(std::string("O servidor PostgreSQL de teste não iniciou (") + oque +
                               " falhou):\n" + texto);
    }
  }

  // A shell that runs `script` once this process and every holder of the pipe are gone.
  void IniciarVigia(const std::string& script) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe falhou");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, p[0], 0);
    posix_spawn_file_actions_addclose(&acoes, p[1]);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const int rc = ::posix_spawn(&pidVigia_, "/bin/sh", &acoes, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(p[0]);
    if (rc != 0) {
      ::close(p[1]);
      throw std::runtime_error("o vigia do servidor de teste não iniciou");
    }
    vigia_ = p[1];
  }

  std::string pasta_;
  int porta_ = 0;
  int bancos_ = 0;
  pid_t dono_ = 0;
  int vigia_ = -1;
  pid_t pidVigia_ = 0;
};

}  // namespace zfis::test
