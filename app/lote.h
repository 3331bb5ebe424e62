#pragma once
// zfis lote: the report of each company of a book in a file of its own, printed by child
// runs of zfis print side by side, so that one company's failure never stops the others.

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace zfis::app {

struct OpcoesLote {
  std::string livro;
  std::string pasta;          // where the files go
  int tarefas = 0;            // children at once; 0: the number of cores
  std::vector<int> empresas;  // empty: every company of the book
  std::string formato;        // of every file; pdf when --format is not given
};

// Adds lote's own options to a command that already has print's report options, and takes
// away print's output options (each company's file is lote's to name).
void AdicionarOpcoesLote(CLI::App* cmd, OpcoesLote& o);

// Runs the batch. `cmd` is the parsed command: its report options go to every child as
// given. `params` are the report parameters as print reads them (for the period in the
// file names). Returns 0 when every company printed, 1 otherwise, 128 + the signal when
// interrupted.
int Lote(const OpcoesLote& o, const CLI::App& cmd,
         const std::map<std::string, std::string>& params);

}  // namespace zfis::app
