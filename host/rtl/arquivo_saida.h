#pragma once
// A file the program writes for the user, complete or not at all. A regular file (or a
// missing one) is written under a temporary name beside it and renamed into place; a
// symbolic link is followed, so its target is replaced and the link stays; a character
// device, a FIFO or a socket (/dev/null, a named pipe) is written into directly, and so is
// a standard stream named as /dev/stdout, /dev/stderr or /dev/fd/N. Nothing reaches the
// target before Confirmar, so several outputs can be prepared and then confirmed together.

#include <functional>
#include <iosfwd>
#include <string>

#include "host/rtl/exception.h"

namespace zfis {

class ZFIS_EXPORT ArquivoSaida {
 public:
  // Raises Exception naming `caminho` when its folder cannot take a new file.
  explicit ArquivoSaida(std::string caminho);
  // Removes the temporary file unless confirmed.
  ~ArquivoSaida();
  ArquivoSaida(const ArquivoSaida&) = delete;
  ArquivoSaida& operator=(const ArquivoSaida&) = delete;

  // The whole contents, once. A regular file's are written and synced to the temporary
  // name now; a special file's are kept until Confirmar.
  void Gravar(std::string dados);
  // The contents as `escrever` makes them, once: a regular file's go to the temporary name
  // as they are made (never whole in memory) and are synced; a special file's go to an
  // unnamed temporary file, copied into it at Confirmar.
  void Gravar(const std::function<void(std::ostream&)>& escrever);
  // Puts the contents in place. Raises Exception naming the path when that fails.
  void Confirmar();

 private:
  enum class Modo { Temporario, Especial, Descritor };
  std::string caminho_;  // as given, for messages
  std::string alvo_;     // after following symbolic links
  Modo modo_ = Modo::Temporario;
  int fd_ = -1;  // the standard stream of Modo::Descritor
  std::string temporario_;
  std::string dados_;
  int espera_ = -1;  // the unnamed file holding a special file's contents, or -1
};

// Writes `dados` to `caminho` as ArquivoSaida does.
ZFIS_EXPORT void GravarArquivoInteiro(const std::string& caminho, std::string dados);

}  // namespace zfis
