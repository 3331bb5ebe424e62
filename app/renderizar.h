#pragma once
#include <string>

#include "host/framework/report.h"
#include "host/render/render.h"

namespace zfis::app {

// Renders the laid-out pages in a format (log | text | pdf | html | csv | csv-dados | xlsx)
// to a file, or to standard output when `saida` is empty (refused for pdf and xlsx, which
// go to standard output only as "-"). Text takes the terminal's width when standard output
// is one and no width was given, else 132 columns.
void Renderizar(const TzrwReport& rel, const std::string& formato, const std::string& saida,
                OpcoesSaida opcoes = {});

// The summary by state on standard output, as wide as the terminal.
void RenderizarResumoNoTerminal(const TzrwReport& rel, OpcoesSaida opcoes);

}  // namespace zfis::app
