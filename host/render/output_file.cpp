#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "host/render/render.h"

namespace zfis {

namespace {

[[noreturn]] void FalhaGravacao(const std::string& path, int err) {
  throw Exception("Não foi possível gravar o arquivo \"" + path + "\": " + std::strerror(err) +
                  ".");
}

// Removes the temporary file unless released.
struct Temporario {
  std::string path;
  int fd = -1;
  ~Temporario() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

}  // namespace

void GravarArquivoCompleto(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  // Render first: a failing renderer never touches the folder.
  std::ostringstream buffer;
  write(buffer);
  const std::string data = buffer.str();

  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  // O_EXCL on a fresh name, mode 0666: the user's umask applies as for any new file.
  static std::atomic<unsigned> contador{0};
  Temporario tmp;
  for (int tentativa = 0; tmp.fd < 0; ++tentativa) {
    std::string name = dir + "/." + target.filename().string() + ".tmp-" +
                       std::to_string(getpid()) + "-" + std::to_string(contador++);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.path = name;
    } else if (errno != EEXIST || tentativa > 100) {
      FalhaGravacao(path, errno);
    }
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(tmp.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      FalhaGravacao(path, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(tmp.fd) != 0) FalhaGravacao(path, errno);
  int fd = tmp.fd;
  tmp.fd = -1;
  if (close(fd) != 0) FalhaGravacao(path, errno);
  if (std::rename(tmp.path.c_str(), path.c_str()) != 0) FalhaGravacao(path, errno);
  tmp.path.clear();
}

}  // namespace zfis
