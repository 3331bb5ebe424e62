#include <sstream>

#include "host/render/render.h"
#include "host/rtl/arquivo_saida.h"

namespace zfis {

void GravarArquivoCompleto(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  // Rendered straight into the temporary file: a failing renderer leaves nothing behind,
  // its temporary name goes with the ArquivoSaida.
  ArquivoSaida saida(path);
  saida.Gravar(write);
  saida.Confirmar();
}

}  // namespace zfis
