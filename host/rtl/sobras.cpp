#include "host/rtl/sobras.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

namespace zfis {

namespace fs = std::filesystem;

namespace {

// Never destroyed: a signal that comes while the process ends (static destructors
// running) still finds them.
std::mutex& Trava() {
  static auto* m = new std::mutex;
  return *m;
}

std::set<std::string>& Registro() {
  static auto* r = new std::set<std::string>;
  return *r;
}

}  // namespace

void RemoverNoSinal(const std::string& caminho) {
  std::lock_guard<std::mutex> g(Trava());
  Registro().insert(caminho);
}

std::string CriarRemovidoNoSinal(const std::function<std::string()>& criar) {
  std::lock_guard<std::mutex> g(Trava());
  std::string caminho = criar();
  Registro().insert(caminho);
  return caminho;
}

void EsquecerNoSinal(const std::string& caminho) {
  std::lock_guard<std::mutex> g(Trava());
  Registro().erase(caminho);
}

void RemoverRegistradosNoSinal() {
  // Keeps the lock: the process ends right after, and nothing may register meanwhile.
  Trava().lock();
  // The other threads keep running meanwhile and may add a file to a folder being removed
  // (a journal): try again until it is gone.
  for (const std::string& c : Registro()) {
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
      std::error_code ec;
      fs::remove_all(c, ec);
      if (!fs::exists(fs::symlink_status(c, ec))) break;
    }
  }
}

std::string NomeComProcesso(const std::string& prefixo) {
  return prefixo + std::to_string(::getpid()) + "-";
}

void RemoverSobras(const std::string& pasta, const std::string& prefixo) {
  std::error_code ec;
  for (fs::directory_iterator it(pasta.empty() ? "." : pasta, ec), fim; !ec && it != fim;
       it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.size() <= prefixo.size() || nome.compare(0, prefixo.size(), prefixo) != 0) continue;
    size_t i = prefixo.size();
    long pid = 0;
    while (i < nome.size() && nome[i] >= '0' && nome[i] <= '9' && pid < 100000000)
      pid = pid * 10 + (nome[i++] - '0');
    if (pid <= 0 || i == prefixo.size() || i >= nome.size() || nome[i] != '-') continue;
    if (pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or unknown
    std::error_code e2;
    fs::remove_all(it->path(), e2);
  }
}

}  // namespace zfis
