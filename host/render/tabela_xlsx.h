#pragma once
// A plain table as a one-sheet workbook, for the commands that print a table of their own
// rather than the report (the xlsx library stays behind libzfishost).

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "host/rtl/exception.h"

namespace zfis {

struct TabelaXlsx {
  struct Coluna {
    std::string titulo;
    double largura = 12;  // in characters
  };
  // Empty, a text, a code (a whole number) or an amount (a number in #,##0.00).
  using Celula = std::variant<std::monostate, std::string, long long, double>;
  struct Linha {
    std::vector<Celula> celulas;
    bool destaque = false;  // bold on a fill: the rows the reader must look at
  };
  std::string folha;   // the sheet's name
  std::string titulo;  // the workbook's title and the printed page's heading
  std::vector<Coluna> colunas;
  std::vector<Linha> linhas;
};

// Bold, frozen header row with an autofilter; A4 landscape, one page wide. Raises Exception
// when the workbook cannot be built.
ZFIS_EXPORT void RenderizarTabelaXlsx(const TabelaXlsx& tabela, std::ostream& out);

}  // namespace zfis
