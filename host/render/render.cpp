#include "host/render/render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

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
  throw Exception("Formato de saída desconhecido: \"" + nome +
                  "\" (use log, text, pdf, html, csv, csv-dados ou xlsx).");
}

bool FormatoBinario(TFormatoSaida formato) {
  return formato == TFormatoSaida::Pdf || formato == TFormatoSaida::Xlsx;
}

void RenderizarRelatorio(const TzrwReport& report, const std::string& formato, std::ostream& out,
                         const OpcoesSaida& opcoes) {
  switch (FormatoSaida(formato)) {
    case TFormatoSaida::Log:
      EscreverLogSecoes(report.Engine(), out);
      break;
    case TFormatoSaida::Texto:
      RenderizarTexto(report, out, opcoes.largura);
      break;
    case TFormatoSaida::Pdf:
      RenderizarPdf(report, out, opcoes.resumo);
      break;
    case TFormatoSaida::Html:
      RenderizarHtml(report, out, opcoes.resumo);
      break;
    case TFormatoSaida::Csv:
      RenderizarCsv(report, out);
      break;
    case TFormatoSaida::CsvDados:
      RenderizarCsvDados(report, opcoes.dados, out);
      break;
    case TFormatoSaida::Xlsx:
      RenderizarXlsx(report, opcoes.dados, out);
      break;
  }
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
void RenderizarCsv(const TzrwReport& report, std::ostream& out) {
  const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, TemDocumentos(report));
  out << "\xEF\xBB\xBF"
      << "Empresa;Movimento;Página;Nível;Grupo;Descrição";
  for (const ColunaRelatorio& c : colunas) out << ';' << Csv(c.titulo);
  out << "\r\n";
  PercorrerLinhas(report, [&](const LinhaRelatorio& l) {
    if (!l.secao->Variable(kVariaveisValor[0])) return;
    out << Csv(l.nomeEmpresa) << ';' << l.movimento << ';' << l.secao->Page << ';' << l.nivel << ';'
        << Csv(l.grupo) << ';' << Csv(l.texto);
    for (const ColunaRelatorio& c : colunas) {
      const std::optional<std::string_view> v = l.secao->Variable(c.variavel);
      out << ';' << (v ? Csv(*v) : std::string());
    }
    out << "\r\n";
  });
}

}  // namespace zfis
