#pragma once
// A progress bar on standard error, drawn only when it is a terminal.

#include <string>

namespace zfis::app {

class BarraProgresso {
 public:
  explicit BarraProgresso(std::string titulo);
  ~BarraProgresso();  // ends the line when something was drawn
  void Atualizar(long feito, long total);
  // Ends the line now, so that what follows on the terminal starts on a line of its own.
  void Terminar();
  bool Ativa() const { return ativa_; }

 private:
  std::string titulo_;
  bool linhas_;  // "@progresso FEITO TOTAL TITULO" lines instead of a bar (ZFIS_PROGRESSO=linhas)
  bool ativa_;
  bool desenhou_ = false;
  int ultimoPercentual_ = -1;
};

}  // namespace zfis::app
