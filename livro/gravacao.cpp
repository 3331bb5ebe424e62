#include "livro/gravacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/data/banco.h"
#include "host/rtl/sobras.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

bool Existe(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0;
}

// Removes the files of a book under construction unless released.
struct LivroTemporario {
  std::string caminho;
  ~LivroTemporario() {
    if (caminho.empty()) return;
    for (const char* sufixo : {"", "-journal", "-wal", "-shm"}) {
      ::unlink((caminho + sufixo).c_str());
      EsquecerNoSinal(caminho + sufixo);
    }
  }
};

// A fresh name beside the book, made with the usual permissions of a new file. The process
// id in the name lets a later run tell a leftover of a dead process.
std::string CriarLivroTemporario(const std::string& livro) {
  const fs::path destino(livro);
  const fs::path pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  const std::string prefixo = "." + destino.filename().string() + ".importando-";
  RemoverSobras(pasta.string(), prefixo);
  // Made and registered for removal with no signal in between.
  const std::string modelo = CriarRemovidoNoSinal([&] {
    std::string m = (pasta / (NomeComProcesso(prefixo) + "XXXXXX")).string();
    const int fd = ::mkstemp(m.data());
    if (fd < 0) {
      if (errno == EACCES || errno == EROFS || errno == EPERM) {
        throw Exception("Não foi possível criar o livro fiscal '" + livro + "': a pasta '" +
                        pasta.string() + "' só permite leitura.");
      }
      throw Exception("Não foi possível criar o livro fiscal '" + livro +
                      "': " + std::strerror(errno) + ".");
    }
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    ::fchmod(fd, 0666 & ~mascara);
    ::close(fd);
    return m;
  });
  for (const char* sufixo : {"-journal", "-wal", "-shm"}) RemoverNoSinal(modelo + sufixo);
  return modelo;
}

}  // namespace

void GravarLivro(const std::string& livro, const std::function<void(LivroFiscal&)>& gravar,
                 const std::function<void(const std::string&)>& aoEsperar) {
  // A server book is one transaction on the server: nothing to build beside it.
  if (banco::EAlvoPostgreSQL(livro) || Existe(livro)) {
    auto l = LivroFiscal::AbrirGravacao(livro, aoEsperar);
    gravar(*l);
    return;
  }
  LivroTemporario tmp{CriarLivroTemporario(livro)};
  {
    auto l = LivroFiscal::AbrirGravacao(tmp.caminho, aoEsperar);
    gravar(*l);
    l->UsarRegistroAntecipado();
  }
  if (::link(tmp.caminho.c_str(), livro.c_str()) == 0) return;  // tmp's name goes away
  if (errno == EEXIST) {
    // Another import made the book meanwhile: this one goes into it like into any book.
    auto l = LivroFiscal::AbrirGravacao(livro, aoEsperar);
    gravar(*l);
    return;
  }
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
    // No hard links on this file system: rename, which replaces only a book made in the
    // moments since the check above.
    if (!Existe(livro) && std::rename(tmp.caminho.c_str(), livro.c_str()) == 0) {
      tmp.caminho.clear();
      return;
    }
  }
  throw Exception("Não foi possível gravar o livro fiscal '" + livro +
                  "': " + std::strerror(errno) + ".");
}

}  // namespace zfis
