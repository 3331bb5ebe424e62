#include "host/provider/pasta_temporaria.h"

#include <stdlib.h>

#include <filesystem>

#include "host/provider/settings.h"
#include "host/rtl/sobras.h"

namespace zfis {

namespace fs = std::filesystem;

std::string CriarPastaTemporariaProvedor(const std::string& prefixo) {
  const ConfiguracaoProvedor cfg = ConfiguracaoAtualProvedor();
  const fs::path base =
      cfg.pastaTemporaria.empty() ? fs::temp_directory_path() : fs::path(cfg.pastaTemporaria);
  // Folders of runs that were killed go first.
  RemoverSobras(base.string(), prefixo);
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    std::string modelo = (base / (NomeComProcesso(prefixo) + "XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) {
      throw Exception("Não foi possível criar a pasta temporária do provedor em '" + base.string() +
                      "'.");
    }
    if (fs::path(modelo).filename().string().find("temp") == std::string::npos) {
      RemoverNoSinal(modelo);
      return modelo;
    }
    std::error_code ec;
    fs::remove(modelo, ec);
  }
  throw Exception("Não foi possível criar a pasta temporária do provedor.");
}

}  // namespace zfis
