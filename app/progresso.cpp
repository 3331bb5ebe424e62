#include "app/progresso.h"

#include <unistd.h>

#include <cstdio>

namespace zfis::app {

BarraProgresso::BarraProgresso(std::string titulo)
    : titulo_(std::move(titulo)), ativa_(isatty(STDERR_FILENO) == 1) {}

BarraProgresso::~BarraProgresso() {
  if (desenhou_) std::fputc('\n', stderr);
}

void BarraProgresso::Atualizar(long feito, long total) {
  if (!ativa_ || total <= 0) return;
  int pct = static_cast<int>(feito * 100 / total);
  if (pct == ultimoPercentual_) return;
  ultimoPercentual_ = pct;
  constexpr int kLargura = 30;
  int cheio = pct * kLargura / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%ld/%ld)", titulo_.c_str(), cheio,
               "##############################", kLargura - cheio, "", pct, feito, total);
  std::fflush(stderr);
  desenhou_ = true;
}

}  // namespace zfis::app
