/*
 * Picks the column width, then renders a laid-out report either into a file object handed back
 * unconfirmed or straight to standard output.
 */
#include "app/renderizar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "host/render/resumo.h"

namespace zfis::app {

namespace {

int LarguraTerminal(int pedida) {
  if (pedida > 0) return pedida;
  winsize w{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
    return w.ws_col;
  return 132;
}

}  // namespace

std::unique_ptr<ArquivoSaida> PrepararSaida(const TzrwReport& rel, const std::string& formato,
                                            const std::string& saida, OpcoesSaida opcoes) {
  const TFormatoSaida f = FormatoSaida(formato);  // refuses an unknown format first
  const bool padrao = saida.empty() || saida == "-";
  if (padrao) {
    // Only an omitted path is refused here: an explicit "-" lets a binary format through to
    // standard output.
    if (FormatoBinario(f) && saida.empty()) {
      throw Exception("O formato " + formato + " precisa de um arquivo de saída (-o ARQUIVO).");
    }
    opcoes.largura = LarguraTerminal(opcoes.largura);
  } else if (opcoes.largura <= 0) {
    opcoes.largura = 132;
  }
  auto arquivo = std::make_unique<ArquivoSaida>(padrao ? "/dev/stdout" : saida);
  arquivo->Gravar([&](std::ostream& out) { RenderizarRelatorio(rel, formato, out, opcoes); });
  return arquivo;
}

void RenderizarResumoNoTerminal(const TzrwReport& rel, OpcoesSaida opcoes) {
  RenderizarResumoTexto(rel, std::cout, LarguraTerminal(opcoes.largura));
  // Flushing first makes a failed write of buffered text show in the stream's state, which the
  // next test reads.
  std::cout.flush();
  if (!std::cout) throw Exception("Não foi possível escrever o resumo.");
}

}  // namespace zfis::app
