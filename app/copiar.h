#pragma once
// zfis db copiar: a whole tax book into another, on either engine, checked table by table.

#include <CLI/CLI.hpp>
#include <string>

namespace zfis::app {

struct OpcoesCopiar {
  std::string de, para;
  bool substituir = false;
};

// The command under `db` (zfis db copiar --de BOOK --para BOOK [--substituir]).
CLI::App* AdicionarCopiar(CLI::App* db, OpcoesCopiar& o);

// Copies, prints the check's table on standard output and a summary on standard error.
// Returns 0 when source and copy agree; 3 when they differ (the copy is then undone).
int Copiar(const OpcoesCopiar& o);

}  // namespace zfis::app
