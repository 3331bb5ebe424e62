#pragma once
// Renderers of the laid-out pages: "log" (the section log, section_log.h), "text" (aligned
// columns for the terminal, the page heading on every page), "pdf" (A4 landscape, the
// layout's positions and fonts), "html" (one printable document, text escaped) and "csv"
// (one row per value line).
//
// A file is written complete or not at all: the output goes to a temporary file in the
// same folder, which is renamed over the target only once everything was written.

#include <functional>
#include <ostream>
#include <string>

#include "host/framework/report.h"

namespace zfis {

enum class TFormatoSaida { Log, Texto, Pdf, Html, Csv };

// "log", "text", "pdf", "html", "csv" (case-insensitive); raises Exception otherwise.
ZFIS_EXPORT TFormatoSaida FormatoSaida(const std::string& nome);

ZFIS_EXPORT void RenderizarRelatorio(const TzrwReport& report, const std::string& formato,
                                     std::ostream& out);
// Raises Exception (and leaves no file behind) when the file cannot be written.
ZFIS_EXPORT void RenderizarRelatorioArquivo(const TzrwReport& report, const std::string& formato,
                                            const std::string& path);

// The renderers, one per format.
ZFIS_EXPORT void RenderizarTexto(const TzrwReport& report, std::ostream& out);
ZFIS_EXPORT void RenderizarPdf(const TzrwReport& report, std::ostream& out);
ZFIS_EXPORT void RenderizarHtml(const TzrwReport& report, std::ostream& out);
ZFIS_EXPORT void RenderizarCsv(const TzrwReport& report, std::ostream& out);

// Writes a file through a temporary name in the same folder and a rename. When `write`
// raises, or the data cannot be written, the temporary file is removed, the target is left
// as it was and Exception is raised.
ZFIS_EXPORT void GravarArquivoCompleto(const std::string& path,
                                       const std::function<void(std::ostream&)>& write);

}  // namespace zfis
