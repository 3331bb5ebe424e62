#pragma once
// Where the fiscal data provider finds the tax book and how it stores its tax rows and
// documents. Process-wide: the front end configures it before a print run; every
// provider created afterwards reads it at each Processar.
//
//   ConfigurarProvedor({.caminhoLivro = "livro.db",
//                       .armazenamento = ArmazenamentoProvedor::Automatico,
//                       .limiteLinhas = 200000});

#include <cstdint>
#include <string>

#include "host/rtl/rtl.h"

namespace zfis {

enum class ArmazenamentoProvedor {
  Memoria,     // tax rows and documents in memory datasets
  SQLite,      // in SQLite tables of a temporary file
  Automatico,  // SQLite when the company's tax rows are more than limiteLinhas
};

struct ConfiguracaoProvedor {
  std::string caminhoLivro;  // required: Processar raises while it is empty
  ArmazenamentoProvedor armazenamento = ArmazenamentoProvedor::Automatico;
  std::int64_t limiteLinhas = 200000;
  std::string pastaTemporaria;  // where the SQLite files go; empty: the system's
  // The totals mode reads the book's summary of the tax rows (resumo_imposto) where it gives
  // the run's totals exactly; false: always the tax rows themselves.
  bool resumoDoLivro = true;
};

ZFIS_EXPORT void ConfigurarProvedor(const ConfiguracaoProvedor& config);
ZFIS_EXPORT ConfiguracaoProvedor ConfiguracaoAtualProvedor();

// "memoria", "sqlite" or "auto" (case-insensitive); raises Exception on any other text.
ZFIS_EXPORT ArmazenamentoProvedor ArmazenamentoDeTexto(const std::string& texto);

}  // namespace zfis
