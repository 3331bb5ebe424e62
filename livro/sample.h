#pragma once
// The sample tax book: a deterministic generator of a realistic book for demonstrations,
// tests and benchmarks. Two companies (codes 1 and 2) with five establishments (company 1:
// 1, 2, 3; company 2: 1, 7), entries and exits of the first quarter of 2024 across most
// states and abroad, the common CFOPs and rates, exempt and other amounts, ISS, IPI,
// FunRural and complementary rows, substitution tax with operations 11403 and 11407
// (including 11407 rows that repeat an 11403 row), contributors, non-contributors, rural
// producers and consumer invoices without a person.
//
// Scale 1 makes 1,500 launches and about 3,200 tax rows; the size grows linearly with the
// scale (scale 320: over a million tax rows). The same scale always gives the same book.

#include <cstdint>
#include <string>

#include "host/rtl/rtl.h"

namespace zfis {

struct ResumoAmostra {
  std::int64_t lancamentos = 0;
  std::int64_t impostos = 0;
};

// Writes a new book at `caminho` (through a temporary name, so the file is complete or
// absent), or into a server book without companies (banco::EAlvoPostgreSQL), in one
// transaction. Raises Exception when the file already exists or cannot be written, or when the
// scale is not positive or the companies not from 1 to 999.
ZFIS_EXPORT ResumoAmostra GerarLivroExemplo(const std::string& caminho, int escala = 1,
                                            int empresas = 2);

// The period the sample books cover.
inline constexpr const char* kInicioAmostra = "2024-01-01";
inline constexpr const char* kFimAmostra = "2024-03-31";

}  // namespace zfis
