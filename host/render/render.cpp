/*
 * Turns a format name into a renderer call, and writes the CSV of the report's value lines itself.
 * Both entry points resolve the name through the same lookup, so a wrong name throws before
 * anything is drawn. The file variant hands the stream variant to the file writer as a callback,
 * so both produce their content by the same path. The CSV is built in blocks of pages whose
 * starting contexts are worked out before the blocks are written.
 */
#include "host/render/render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/dados.h"
#include "host/render/linhas.h"
#include "host/render/section_log.h"

namespace zfis {

TFormatoSaida FormatoSaida(const std::string& nome) {
  if (SameText(nome, "log")) return TFormatoSaida::Log;
  if (SameText(nome, "text")) return TFormatoSaida::Texto;
  if (SameText(nome, "pdf")) return TFormatoSaida::Pdf;
  if (SameText(nome, "html")) return TFormatoSaida::Html;
  if (SameText(nome, "csv")) return TFormatoSaida::Csv;
  if (SameText(nome, "csv-dados")) return TFormatoSaida::CsvDados;
  if (SameText(nome, "xlsx")) return TFormatoSaida::Xlsx;
  // There is no default format: an empty or misspelled name ends here. The message repeats the
  // accepted names by hand, so a new format has to be added to it too.
  throw Exception("Formato de saída desconhecido: \"" + nome +
                  "\" (use log, text, pdf, html, csv, csv-dados ou xlsx).");
}

// A format added later counts as text until it is listed here.
bool FormatoBinario(TFormatoSaida formato) {
  return formato == TFormatoSaida::Pdf || formato == TFormatoSaida::Xlsx;
}

void RenderizarRelatorio(const TzrwReport& report, const std::string& formato, std::ostream& out,
                         const OpcoesSaida& opcoes) {
  // There is no default case, so a new format needs its own case; without one, control would drop
  // to the flush with nothing written.
  switch (FormatoSaida(formato)) {
    case TFormatoSaida::Log:
      EscreverLogSecoes(report.Engine(), out, opcoes.paralelismo);
      break;
    case TFormatoSaida::Texto:
      RenderizarTexto(report, out, opcoes.largura, opcoes.paralelismo);
      break;
    case TFormatoSaida::Pdf:
      RenderizarPdf(report, out, opcoes.resumo, opcoes.paralelismo);
      break;
    case TFormatoSaida::Html:
      RenderizarHtml(report, out, opcoes.resumo, opcoes.paralelismo);
      break;
    case TFormatoSaida::Csv:
      RenderizarCsv(report, out, opcoes.paralelismo);
      break;
    case TFormatoSaida::CsvDados:
      RenderizarCsvDados(report, opcoes.dados, out, opcoes.paralelismo);
      break;
    case TFormatoSaida::Xlsx:
      RenderizarXlsx(report, opcoes.dados, out);
      break;
  }
  // Buffered bytes can fail as late as the flush, so the state is tested after it.
  out.flush();
  if (!out) throw Exception("Não foi possível escrever o relatório.");
}

void RenderizarRelatorioArquivo(const TzrwReport& report, const std::string& formato,
                                const std::string& path, const OpcoesSaida& opcoes) {
  TFormatoSaida f = FormatoSaida(formato);  // an unknown format leaves the folder alone
  (void)f;
  GravarArquivoCompleto(
      path, [&](std::ostream& out) { RenderizarRelatorio(report, formato, out, opcoes); });
}

// ---- CSV ----------------------------------------------------------------------------

// One row per value line (documents and totals), for a spreadsheet in Portuguese: UTF-8
// with a byte-order mark, ";" and the report's own texts (decimal comma), CRLF. The company
// and movement of each line, its page, its level, the main group it is inside (empty on the
// closing lines of a movement), its caption, then the columns under their captions.
void RenderizarCsv(const TzrwReport& report, std::ostream& out, const Paralelismo& p) {
  const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, TemDocumentos(report));
  // The mark stays a separate literal because a hex escape takes every hex digit that follows:
  // joined to "Empresa", the E would become part of \xBF.
  out << "\xEF\xBB\xBF"
      << "Empresa;Movimento;Página;Nível;Grupo;Descrição";
  for (const ColunaRelatorio& c : colunas) out << ';' << Csv(c.titulo);
  out << "\r\n";
  const std::vector<std::string> variaveis = VariaveisDasColunas(colunas);
  const std::vector<size_t> inicios = InicioDosBlocos(report.Engine().Pages().size(), p);
  // A block may begin in the middle of a company or group, so block k starts from contextos[k],
  // which must come from the same inicios.
  const std::vector<ContextoPagina> contextos = ContextosDasPaginas(report, inicios);
  EscreverEmBlocos(out, inicios.size(), HilosSaida(p.hilos), [&](size_t k, std::string& texto) {
    // Local to the call, so blocks share no lookup state.
    ValoresPorForma valores(variaveis);
    const size_t fim = FimDoBloco(inicios, k, report.Engine().Pages().size());
    PercorrerLinhas(report, inicios[k], fim, contextos[k], [&](const LinhaRelatorio& l) {
      const std::vector<std::optional<std::string_view>>& v = valores.De(*l.secao);
      if (!v.back()) return;  // not a line of values
      texto += Csv(l.nomeEmpresa);
      texto += ';';
      texto += l.movimento;
      texto += ';';
      texto += std::to_string(l.secao->Page);
      texto += ';';
      texto += std::to_string(l.nivel);
      texto += ';';
      texto += Csv(l.grupo);
      texto += ';';
      texto += Csv(l.texto);
      for (size_t c = 0; c < colunas.size(); ++c) {
        texto += ';';
        // An empty value still leaves its separator, keeping rows aligned with the header: with 3
        // columns, each row has 6 + 3 = 9 fields.
        if (v[c]) texto += Csv(*v[c]);
      }
      texto += "\r\n";
    });
  });
}

}  // namespace zfis
