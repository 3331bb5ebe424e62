#pragma once
// The rendering of a printed report to a file or to the standard output.

#include <memory>
#include <string>

#include "host/framework/report.h"
#include "host/render/render.h"
#include "host/rtl/arquivo_saida.h"

namespace zfis::app {

// Renders the laid-out pages in a format (log | text | pdf | html | csv | csv-dados | xlsx)
// for a file, or for standard output when `saida` is empty or "-" (empty is refused for pdf
// and xlsx). Text takes the terminal's width when standard output is one and no width was
// given, else 132 columns. The result is written under a temporary name and put in place
// by the returned object's Confirmar, so that several outputs go in together.
std::unique_ptr<ArquivoSaida> PrepararSaida(const TzrwReport& rel, const std::string& formato,
                                            const std::string& saida, OpcoesSaida opcoes = {});

// The summary by state on standard output, as wide as the terminal.
void RenderizarResumoNoTerminal(const TzrwReport& rel, OpcoesSaida opcoes);

}  // namespace zfis::app
