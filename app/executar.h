#pragma once
// One print run of the report as the host performs it.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zfis {
class TzrwReport;
}

namespace zfis::app {

struct PedidoImpressao {
  std::string livro;                          // tax book (SQLite); empty with `datasets`
  std::string datasets;                       // replay from a datasets file instead
  std::string salvarDatasets;                 // capture what the provider delivered
  std::map<std::string, std::string> params;  // report parameters (name -> text)
  std::vector<int> empresas;                  // empty: every company of the book/file
  std::string armazenamento = "auto";         // memoria | sqlite | auto
  std::string formato = "text";               // log | text | pdf | html | csv | csv-dados | xlsx
  std::string saida;                          // output file; empty: standard output
  // Further renderings of the same run (format, file), e.g. the demo's PDF.
  std::vector<std::pair<std::string, std::string>> outrasSaidas;
  bool resumo = true;  // the summary by state in PDF and HTML
  int largura = 0;     // text width; 0: the terminal's, or 132
  // Only the summary by state on standard output (the demo); the other outputs whole.
  bool resumoNoTerminal = false;
  std::string pluginPath;
  bool pediuTotalContribuinte = false;  // to explain when the panel turns it off
  // When set, gets the printed report instead of the outputs being written (a command that
  // reads the report's own figures, such as conferir).
  std::function<void(const TzrwReport&)> aoImprimir;
  bool progresso = true;  // the run's own progress bar (a command of several runs has its own)
};

// Runs the report; raises Exception with the message for the user.
void ExecutarImpressao(const PedidoImpressao& pedido);

}  // namespace zfis::app
