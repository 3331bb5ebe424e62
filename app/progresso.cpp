#include "app/progresso.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zfis::app {

namespace {

// A parent that reads this program's standard error (the web panel) asks for progress as
// lines it can parse instead of a bar.
bool ProgressoEmLinhas() {
  const char* v = std::getenv("ZFIS_PROGRESSO");
  return v && std::string(v) == "linhas";
}

}  // namespace

BarraProgresso::BarraProgresso(std::string titulo)
    : titulo_(std::move(titulo)),
      linhas_(ProgressoEmLinhas()),
      ativa_(linhas_ || isatty(STDERR_FILENO) == 1) {}

BarraProgresso::~BarraProgresso() {
  Terminar();
}

void BarraProgresso::Terminar() {
  if (desenhou_ && !linhas_) std::fputc('\n', stderr);
  desenhou_ = false;
  ativa_ = false;
}

void BarraProgresso::Atualizar(long feito, long total) {
  if (!ativa_ || total <= 0) return;
  int pct = static_cast<int>(feito * 100 / total);
  if (pct == ultimoPercentual_) return;
  ultimoPercentual_ = pct;
  if (linhas_) {
    std::fprintf(stderr, "@progresso %ld %ld %s\n", feito, total, titulo_.c_str());
    std::fflush(stderr);
    return;
  }
  constexpr int kLargura = 30;
  int cheio = pct * kLargura / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%ld/%ld)", titulo_.c_str(), cheio,
               "##############################", kLargura - cheio, "", pct, feito, total);
  std::fflush(stderr);
  desenhou_ = true;
}

}  // namespace zfis::app
