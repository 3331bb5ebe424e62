#include <sstream>

#include "host/render/render.h"
#include "host/rtl/arquivo_saida.h"

namespace zfis {

void GravarArquivoCompleto(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  // Render first: a failing renderer never touches the folder.
  std::ostringstream buffer;
  write(buffer);
  ArquivoSaida saida(path);
  saida.Gravar(std::move(buffer).str());
  saida.Confirmar();
}

}  // namespace zfis
