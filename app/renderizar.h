#pragma once
#include <string>

#include "host/framework/report.h"

namespace zfis::app {

// Renders the laid-out pages in a format (log | text | pdf | html | csv) to a file, or to
// standard output when `saida` is empty (refused for pdf).
void Renderizar(const TzrwReport& rel, const std::string& formato, const std::string& saida);

}  // namespace zfis::app
