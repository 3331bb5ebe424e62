#pragma once
// Renderers of the laid-out pages: "log" (the section log, section_log.h), "text" (aligned
// columns for the terminal, the page heading on every page), "pdf" (A4 landscape, the
// layout's positions and fonts), "html" (the lines as tables, text escaped), "csv" (one row
// per value line), "csv-dados" (the flat data behind the report, dados.h) and "xlsx" (a
// spreadsheet: the report, the flat data and the summary by state). PDF and HTML end each
// company with its summary by state (resumo.h); the section log never holds it.
//
// A file is written complete or not at all: the output goes to a temporary file in the
// same folder, which is renamed over the target only once everything was written.

#include <functional>
#include <ostream>
#include <string>

#include "host/framework/report.h"
#include "host/render/partes.h"

namespace zfis {

enum class TFormatoSaida { Log, Texto, Pdf, Html, Csv, CsvDados, Xlsx };

// "log", "text", "pdf", "html", "csv", "csv-dados", "xlsx" (case-insensitive); raises
// Exception otherwise.
ZFIS_EXPORT TFormatoSaida FormatoSaida(const std::string& nome);
// PDF and XLSX are not text: they go to a file (or to "-" when asked for explicitly).
ZFIS_EXPORT bool FormatoBinario(TFormatoSaida formato);

struct DadosComplementares;

struct OpcoesSaida {
  bool resumo = true;  // the summary by state after each company (PDF, HTML)
  int largura = 132;   // text: the width in characters
  // Names and codes for the flat data that the printed lines do not carry (may be null).
  const DadosComplementares* dados = nullptr;
  // A long report's pages rendered side by side (log, text, PDF, HTML, CSV); the same bytes.
  Paralelismo paralelismo;
};

ZFIS_EXPORT void RenderizarRelatorio(const TzrwReport& report, const std::string& formato,
                                     std::ostream& out, const OpcoesSaida& opcoes = {});
// Raises Exception (and leaves no file behind) when the file cannot be written.
ZFIS_EXPORT void RenderizarRelatorioArquivo(const TzrwReport& report, const std::string& formato,
                                            const std::string& path,
                                            const OpcoesSaida& opcoes = {});

// The renderers, one per format.
ZFIS_EXPORT void RenderizarTexto(const TzrwReport& report, std::ostream& out, int largura = 0,
                                 const Paralelismo& p = {});
ZFIS_EXPORT void RenderizarPdf(const TzrwReport& report, std::ostream& out, bool resumo = true,
                               const Paralelismo& p = {});
ZFIS_EXPORT void RenderizarHtml(const TzrwReport& report, std::ostream& out, bool resumo = true,
                                const Paralelismo& p = {});
ZFIS_EXPORT void RenderizarCsv(const TzrwReport& report, std::ostream& out,
                               const Paralelismo& p = {});
ZFIS_EXPORT void RenderizarXlsx(const TzrwReport& report, const DadosComplementares* dados,
                                std::ostream& out);

// Writes a file as ArquivoSaida does (host/rtl/arquivo_saida.h): a temporary name in the
// same folder and a rename, straight into a device or FIFO, at a symbolic link's target.
// When `write` raises, or the data cannot be written, the target is left as it was and
// Exception is raised.
ZFIS_EXPORT void GravarArquivoCompleto(const std::string& path,
                                       const std::function<void(std::ostream&)>& write);

}  // namespace zfis
