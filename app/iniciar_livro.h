#pragma once
// zfis db init: a PostgreSQL database made a tax book, with the roles the firm grants.

#include <CLI/CLI.hpp>
#include <string>

#include "livro/schema.h"

namespace zfis::app {

struct OpcoesIniciarLivro {
  std::string livro;
  PapeisLivro papeis;
};

// The command under `db` (zfis db init --db URL [--papel-leitura N] [--papel-importacao N]).
CLI::App* AdicionarIniciarLivro(CLI::App* db, OpcoesIniciarLivro& o);

// Prepares the book and prints what it did on standard output; raises on failure.
int IniciarLivro(const OpcoesIniciarLivro& o);

}  // namespace zfis::app
