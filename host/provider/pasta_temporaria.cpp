/*
 * Picks a base folder, clears the leftovers of the prefix there, then creates a uniquely named
 * folder, trying up to 20 times while the generated name contains "temp".
 */
#include "host/provider/pasta_temporaria.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/provider/settings.h"
#include "host/rtl/sobras.h"

namespace zfis {

namespace fs = std::filesystem;

std::string CriarPastaTemporariaProvedor(const std::string& prefixo) {
  const ConfiguracaoProvedor cfg = ConfiguracaoAtualProvedor();
  fs::path base;
  if (!cfg.pastaTemporaria.empty()) {
    base = cfg.pastaTemporaria;
  } else {
    // The error_code form reports a path that is missing or is not a folder through ec, so the
    // message below can name TMPDIR.
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) {
      const char* tmpdir = std::getenv("TMPDIR");
      throw Exception(std::string("A pasta temporária ") +
                      (tmpdir ? "indicada em TMPDIR ('" + std::string(tmpdir) + "')"
                              : std::string("do sistema")) +
                      " não existe ou não é uma pasta; indique em TMPDIR uma pasta que exista.");
    }
  }
  // Folders of runs that were killed go first.
  RemoverSobras(base.string(), prefixo);
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    const std::string modelo = CriarRemovidoNoSinal([&] {
      std::string m = (base / (NomeComProcesso(prefixo) + "XXXXXX")).string();
      // mkdtemp overwrites the six X in m itself, so m holds the real path afterwards.
      if (!::mkdtemp(m.data())) {
        throw Exception("Não foi possível criar a pasta temporária do provedor em '" +
                        base.string() + "': " + std::strerror(errno) + ".");
      }
      return m;
    });
    // Only the last path component is tested, case-sensitively: a base of /var/temp passes, a
    // random ending of "xtempQ" does not.
    if (fs::path(modelo).filename().string().find("temp") == std::string::npos) return modelo;
    EsquecerNoSinal(modelo);
    std::error_code ec;
    // The rejected folder is still empty, so a plain remove is enough.
    fs::remove(modelo, ec);
  }
  // Reached only after 20 rejected names, as when prefixo itself contains "temp".
  throw Exception("Não foi possível criar a pasta temporária do provedor.");
}

}  // namespace zfis
