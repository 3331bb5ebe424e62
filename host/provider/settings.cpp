#include "host/provider/settings.h"

#include <mutex>

namespace zfis {

namespace {

std::mutex& Trava() {
  static std::mutex m;
  return m;
}

ConfiguracaoProvedor& Atual() {
  static ConfiguracaoProvedor c;
  return c;
}

}  // namespace

void ConfigurarProvedor(const ConfiguracaoProvedor& config) {
  if (config.limiteLinhas < 0) {
    throw Exception("O limite de linhas do provedor não pode ser negativo.");
  }
  std::lock_guard<std::mutex> g(Trava());
  Atual() = config;
}

ConfiguracaoProvedor ConfiguracaoAtualProvedor() {
  std::lock_guard<std::mutex> g(Trava());
  return Atual();
}

ArmazenamentoProvedor ArmazenamentoDeTexto(const std::string& texto) {
  std::string t = Trim(texto);
  if (SameText(t, "memoria") || SameText(t, "memória")) return ArmazenamentoProvedor::Memoria;
  if (SameText(t, "sqlite")) return ArmazenamentoProvedor::SQLite;
  if (SameText(t, "auto")) return ArmazenamentoProvedor::Automatico;
  throw Exception("Armazenamento desconhecido: '" + texto + "' (use memoria, sqlite ou auto).");
}

}  // namespace zfis
