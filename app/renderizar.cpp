#include "app/renderizar.h"

#include <iostream>

#include "host/render/render.h"

namespace zfis::app {

void Renderizar(const TzrwReport& rel, const std::string& formato, const std::string& saida) {
  FormatoSaida(formato);  // refuses an unknown format before anything is written
  if (saida.empty() || saida == "-") {
    if (FormatoSaida(formato) == TFormatoSaida::Pdf && saida.empty()) {
      throw Exception("O formato pdf precisa de um arquivo de saída (-o ARQUIVO).");
    }
    RenderizarRelatorio(rel, formato, std::cout);
    std::cout.flush();
    return;
  }
  RenderizarRelatorioArquivo(rel, formato, saida);
}

}  // namespace zfis::app
