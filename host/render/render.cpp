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

// ---- text ---------------------------------------------------------------------------

namespace {

// Splits UTF-8 text into its characters (code points), so columns count characters.
std::vector<std::string> Caracteres(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

constexpr double kPontosPorColuna = 3.75;  // a 56-point value column holds 14 digits and a blank
constexpr int kPontosPorLinha = 12;        // label rows within a band

struct Grade {
  std::vector<std::vector<std::string>> linhas;
  void Escrever(int linha, int coluna, const std::vector<std::string>& texto) {
    if (linha < 0) return;
    if (static_cast<size_t>(linha) >= linhas.size()) linhas.resize(static_cast<size_t>(linha) + 1);
    auto& l = linhas[static_cast<size_t>(linha)];
    for (size_t i = 0; i < texto.size(); ++i) {
      long c = coluna + static_cast<long>(i);
      if (c < 0) continue;
      if (static_cast<size_t>(c) >= l.size()) l.resize(static_cast<size_t>(c) + 1, " ");
      l[static_cast<size_t>(c)] = texto[i];
    }
  }
};

void TextoSecao(const PrintedSection& s, int margem, std::ostream& out) {
  Grade g;
  g.linhas.resize(1);
  for (const PrintedLabel& l : s.Labels()) {
    std::vector<std::string> t = Caracteres(l.Text);
    int col = static_cast<int>(std::lround((l.Left - margem) / kPontosPorColuna));
    int largura = std::max(1, static_cast<int>(std::lround(l.Width / kPontosPorColuna)));
    int linha = l.Top / kPontosPorLinha;
    int n = static_cast<int>(t.size());
    switch (l.Align) {
      case TAlinhamento::Direita:
        // Numbers are never cut: a text wider than its column grows to the left.
        g.Escrever(linha, col + largura - n, t);
        break;
      case TAlinhamento::Centro:
        if (n > largura && !l.AutoSize) t.resize(static_cast<size_t>(largura));
        g.Escrever(linha, col + std::max(0, (largura - static_cast<int>(t.size())) / 2), t);
        break;
      case TAlinhamento::Esquerda:
        if (n > largura && !l.AutoSize) t.resize(static_cast<size_t>(largura));
        g.Escrever(linha, col, t);
        break;
    }
  }
  for (auto& l : g.linhas) {
    while (!l.empty() && l.back() == " ") l.pop_back();
    for (const std::string& c : l) out << c;
    out << '\n';
  }
}

}  // namespace

void RenderizarTexto(const TzrwReport& report, std::ostream& out, int largura) {
  (void)largura;
  const int margem = report.Layout().MarginLeft();
  bool primeira = true;
  for (const PrintedPage& p : report.Engine().Pages()) {
    if (!primeira) out << '\n';
    primeira = false;
    for (const PrintedSection& s : p.Sections) TextoSecao(s, margem, out);
  }
}

// ---- CSV ----------------------------------------------------------------------------

namespace {

std::string Csv(const std::string& s) {
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// One row per value line (documents and totals), for a spreadsheet in Portuguese: UTF-8
// with a byte-order mark, ";" and the report's own texts (decimal comma), CRLF. The company
// and movement of each line, its page, its level, the main group it is inside (empty on the
// closing lines of a movement), its caption, then the columns under their captions.
void RenderizarCsv(const TzrwReport& report, std::ostream& out) {
  const std::vector<LinhaRelatorio> linhas = LerLinhas(report);
  const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, TemDocumentos(linhas));
  out << "\xEF\xBB\xBF"
      << "Empresa;Movimento;Página;Nível;Grupo;Descrição";
  for (const ColunaRelatorio& c : colunas) out << ';' << Csv(c.titulo);
  out << "\r\n";
  for (const LinhaRelatorio& l : linhas) {
    if (l.secao->Variable(kVariaveisValor[0]) == nullptr) continue;
    out << Csv(l.nomeEmpresa) << ';' << l.movimento << ';' << l.secao->Page << ';' << l.nivel << ';'
        << Csv(l.grupo) << ';' << Csv(l.texto);
    for (const ColunaRelatorio& c : colunas) {
      const std::string* v = l.secao->Variable(c.variavel);
      out << ';' << (v != nullptr ? Csv(*v) : std::string());
    }
    out << "\r\n";
  }
}

}  // namespace zfis
