#pragma once
// The PDF renderer drawn in parts, for its tests: RenderizarPdf (render.h) splits a long
// report this way by itself.

#include <cstddef>
#include <ostream>

#include "host/framework/report.h"

namespace zfis {

// Draws the pages in parts of `paginasPorParte` (0: one part), each part by a thread of its
// own (at most `hilos` at once, 0: HilosSaida) into a PDF of its own, and joins the parts
// into one document in page order.
void RenderizarPdfEmPartes(const TzrwReport& report, std::ostream& out, bool resumo,
                           std::size_t paginasPorParte, unsigned hilos = 0);

}  // namespace zfis
