/*
 * Delivers output to a path so that a failure while producing it leaves the destination as it was.
 * The constructor chooses among three routes: an already open descriptor, a special file such as a
 * device or pipe, or a temporary file beside the target. Gravar collects the content and Confirmar
 * then delivers it, so they must be called in that order. Until then the bytes sit in the named
 * temporary file, or, for the other two routes, in an unnamed file or in memory. The destructor
 * discards whatever was not confirmed.
 */
#include "host/rtl/arquivo_saida.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "host/rtl/sobras.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void FalhaGravacao(const std::string& path, int err) {
  throw Exception("Não foi possível gravar o arquivo \"" + path + "\": " + std::strerror(err) +
                  ".");
}

// The descriptor a path names when it is one of this process's standard streams.
int DescritorNomeado(const std::string& p) {
  if (p == "/dev/stdout") return STDOUT_FILENO;
  if (p == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefixo : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefixo);
    // Requires one to four digits after the prefix, which also keeps the sum below from
    // overflowing: "/dev/fd/3" gives 3, while "/dev/fd/" and "/dev/fd/12345" give -1.
    if (p.size() <= n || p.compare(0, n, prefixo) != 0 || p.size() > n + 4) continue;
    int fd = 0;
    for (size_t i = n; i < p.size(); ++i) {
      if (p[i] < '0' || p[i] > '9') return -1;
      fd = fd * 10 + (p[i] - '0');
    }
    return fd;
  }
  return -1;
}

// The path after following every symbolic link of its last component.
std::string SeguirLigacoes(std::string p) {
  // The limit ends a cycle of links. Resolving them matters because a rename onto a link would
  // replace the link itself and leave the file it points to untouched.
  for (int i = 0; i < 40; ++i) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path destino = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative target counts from the folder of the link: "/a/b" pointing to "c" becomes "/a/c".
    if (destino.is_relative()) destino = fs::path(p).parent_path() / destino;
    p = destino.lexically_normal().string();
  }
  return p;
}

void EscreverBloco(int fd, const char* p, size_t left, const std::string& path) {
  // write may accept fewer bytes than asked, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      FalhaGravacao(path, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void EscreverTudo(int fd, const std::string& dados, const std::string& path) {
  EscreverBloco(fd, dados.data(), dados.size(), path);
}

// Writes into a descriptor through a buffer of its own.
class SaidaDescritor : public std::streambuf {
 public:
  SaidaDescritor(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(1 << 20) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  // Called when the buffer is full: it empties the buffer and then stores the character that
  // didn't fit. There is no flush on destruction, so the user of the stream must flush it at the
  // end.
  int_type overflow(int_type c) override {
    Esvaziar();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    Esvaziar();
    return 0;
  }

 private:
  void Esvaziar() {
    EscreverBloco(fd_, pbase(), static_cast<size_t>(pptr() - pbase()), path_);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int fd_;
  std::string path_;
  std::vector<char> buffer_;
};

// A file with no name in the temporary folder (nothing to remove after a signal), or -1.
int ArquivoSemNome() {
  const char* tmp = std::getenv("TMPDIR");
  for (std::string dir : {std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/tmp")}) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a name, gone at once.
    std::string nome = dir + "/" + NomeComProcesso(".zfis-saida-") + "XXXXXX";
    RemoverNoSinal(nome);
    fd = ::mkostemp(nome.data(), O_CLOEXEC);
    // The open descriptor stays usable after the name is gone, and the space is released when it
    // is closed.
    if (fd >= 0) ::unlink(nome.c_str());
    EsquecerNoSinal(nome);
    if (fd >= 0) return fd;
  }
  return -1;
}

// Copies what `de` holds, from its start, into `para`.
void Copiar(int de, int para, const std::string& path) {
  // Writing left the offset at the end, so without this the first read would find nothing.
  if (::lseek(de, 0, SEEK_SET) < 0) FalhaGravacao(path, errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(de, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FalhaGravacao(path, errno);
    }
    if (n == 0) return;
    EscreverBloco(para, buffer.data(), static_cast<size_t>(n), path);
  }
}

}  // namespace

ArquivoSaida::ArquivoSaida(std::string caminho) : caminho_(std::move(caminho)) {
  // Checked before any look at the file system, since such a path means writing to the open
  // stream, not replacing a file.
  fd_ = DescritorNomeado(caminho_);
  if (fd_ >= 0) {
    modo_ = Modo::Descritor;
    return;
  }
  alvo_ = SeguirLigacoes(caminho_);
  struct stat st {};
  if (::stat(alvo_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) FalhaGravacao(caminho_, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      modo_ = Modo::Especial;
      return;
    }
  }
  const fs::path alvo(alvo_);
  std::string dir = alvo.parent_path().string();
  // A bare file name has no parent path. The temporary file must be in the target's own folder
  // because rename doesn't work across file systems.
  if (dir.empty()) dir = ".";
  const std::string prefixo = "." + alvo.filename().string() + ".tmp-";
  RemoverSobras(dir, prefixo);
  // O_EXCL on a fresh name, mode 0666: the user's umask applies as for any new file.
  static std::atomic<unsigned> contador{0};
  // Only a name already taken leads to another try, with the next number; other errors, such as a
  // folder without write permission, are raised at once, before any content is produced.
  for (int tentativa = 0;; ++tentativa) {
    std::string nome = dir + "/" + NomeComProcesso(prefixo) + std::to_string(contador++);
    RemoverNoSinal(nome);
    int fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temporario_ = nome;
      return;
    }
    // Saved first, as the next call may change errno.
    const int err = errno;
    EsquecerNoSinal(nome);
    if (err != EEXIST || tentativa > 100) FalhaGravacao(caminho_, err);
  }
}

ArquivoSaida::~ArquivoSaida() {
  if (espera_ >= 0) ::close(espera_);
  // Empty after a successful Confirmar and on the routes without a named file, so a delivered file
  // is not touched.
  if (temporario_.empty()) return;
  ::unlink(temporario_.c_str());
  EsquecerNoSinal(temporario_);
}

void ArquivoSaida::Gravar(std::string dados) {
  // Held back until Confirmar, because bytes sent to a stream or device can't be withdrawn.
  if (modo_ != Modo::Temporario) {
    dados_ = std::move(dados);
    return;
  }
  int fd = ::open(temporario_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) FalhaGravacao(caminho_, errno);
  try {
    EscreverTudo(fd, dados, caminho_);
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (::fsync(fd) != 0) FalhaGravacao(caminho_, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) FalhaGravacao(caminho_, errno);
}

void ArquivoSaida::Gravar(const std::function<void(std::ostream&)>& escrever) {
  if (modo_ != Modo::Temporario) {
    if (espera_ < 0) espera_ = ArquivoSemNome();
    if (espera_ < 0) {  // no temporary folder to write into: kept in memory instead
      std::ostringstream texto;
      escrever(texto);
      dados_ = std::move(texto).str();
      return;
    }
    SaidaDescritor buffer(espera_, caminho_);
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);  // a failed write raises its own message
    escrever(out);
    // Pushes out the last partial buffer; Confirmar copies from the descriptor and would miss it
    // otherwise.
    out.flush();
    return;
  }
  {
    std::vector<char> buffer(1 << 20);  // outlives the stream, which flushes into it
    std::ofstream out;
    // Set before the open, as the standard library may ignore a buffer given to a file already
    // open.
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(temporario_, std::ios::binary | std::ios::trunc);
    if (!out) FalhaGravacao(caminho_, errno);
    escrever(out);
    out.flush();
    if (!out) FalhaGravacao(caminho_, errno ? errno : EIO);
    out.close();
    if (out.fail()) FalhaGravacao(caminho_, errno ? errno : EIO);
  }
  // ofstream doesn't expose its descriptor, so the file is reopened; fsync covers the file's data
  // whichever descriptor wrote it.
  int fd = ::open(temporario_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) FalhaGravacao(caminho_, errno);
  const int sync = ::fsync(fd), err = errno;
  ::close(fd);
  if (sync != 0) FalhaGravacao(caminho_, err);
}

// Delivers what Gravar collected. The inherited descriptor is left open, since it belongs to the
// process, while a special file is opened and closed here.
void ArquivoSaida::Confirmar() {
  switch (modo_) {
    case Modo::Descritor:
      if (espera_ >= 0)
        Copiar(espera_, fd_, caminho_);
      else
        EscreverTudo(fd_, dados_, caminho_);
      return;
    case Modo::Especial: {
      // O_NOCTTY keeps a terminal given as the path from becoming the controlling terminal of the
      // process.
      int fd = ::open(alvo_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) FalhaGravacao(caminho_, errno);
      try {
        if (espera_ >= 0)
          Copiar(espera_, fd, caminho_);
        else
          EscreverTudo(fd, dados_, caminho_);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
      return;
    }
    case Modo::Temporario:
      // Replaces the target in one step, so readers see either the old file or the complete new
      // one. On failure the name stays set and the destructor removes the temporary file.
      if (std::rename(temporario_.c_str(), alvo_.c_str()) != 0) FalhaGravacao(caminho_, errno);
      EsquecerNoSinal(temporario_);
      temporario_.clear();
      return;
  }
}

// If either step throws, the destructor of `a` cleans up, and an existing regular file keeps its
// old content.
void GravarArquivoInteiro(const std::string& caminho, std::string dados) {
  ArquivoSaida a(caminho);
  a.Gravar(std::move(dados));
  a.Confirmar();
}

}  // namespace zfis
