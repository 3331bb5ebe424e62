#pragma once
// `zfis serve`: the report's panel and viewer as a local web application over one book.

#include <cstddef>
#include <string>

namespace zfis::app::web {

struct OpcoesServidor {
  std::string livro;  // the tax book (need not exist yet: imports create it)
  int porta = 8080;   // 0: any free port
  std::string endereco = "127.0.0.1";
  std::string plugin;                    // the report plug-in
  std::size_t limiteEnvio = 200u << 20;  // bytes of EFD files per upload
};

// Serves until SIGINT or SIGTERM, then ends the running print and returns 0. Prints the
// address to open (with the access token) on standard output. Raises Exception when the
// book is not a tax book or the address cannot be bound.
int Servir(const OpcoesServidor& opcoes);

}  // namespace zfis::app::web
