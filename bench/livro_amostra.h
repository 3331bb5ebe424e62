#pragma once
// The sample book the benchmarks run over: generated once per process in a temporary
// folder (removed at exit) at the scale ZFIS_BENCH_ESCALA gives, else `escalaPadrao`.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "livro/sample.h"

namespace zfis::bench {

struct LivroAmostra {
  std::string pasta, caminho;
  ResumoAmostra resumo;
  explicit LivroAmostra(int escalaPadrao) {
    namespace fs = std::filesystem;
    const char* e = std::getenv("ZFIS_BENCH_ESCALA");
    int escala = e ? std::atoi(e) : escalaPadrao;
    std::string modelo = (fs::temp_directory_path() / "zfis-bench-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    pasta = modelo;
    caminho = pasta + "/livro.db";
    resumo = GerarLivroExemplo(caminho, escala > 0 ? escala : 1);
  }
  ~LivroAmostra() {
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }
  LivroAmostra(const LivroAmostra&) = delete;
  LivroAmostra& operator=(const LivroAmostra&) = delete;
};

}  // namespace zfis::bench
