#pragma once
// zfis conferir: the book against the assessment of its EFD files (block E).

#include <string>
#include <vector>

namespace zfis::app {

struct OpcoesConferir {
  std::string livro;
  std::vector<int> empresas, estabs;
  std::string dataInicial, dataFinal;     // dd/mm/aaaa; empty: every imported assessment
  std::string formato = "text";           // text | csv | pdf | html | log
  std::string saida;                      // empty: standard output
  std::vector<std::string> outrasSaidas;  // "formato=arquivo", written with the first
  std::string pluginPath;
};

// Prints one line per check and a verdict per establishment and period (also on standard
// error). Returns 0 when every check agrees (or nothing was imported to compare), 3 when
// some differ; raises Exception for the user's mistakes.
int Conferir(const OpcoesConferir& opcoes);

}  // namespace zfis::app
