#include "host/render/render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/section_log.h"

namespace zfis {

TFormatoSaida FormatoSaida(const std::string& nome) {
  if (SameText(nome, "log")) return TFormatoSaida::Log;
  if (SameText(nome, "text")) return TFormatoSaida::Texto;
  if (SameText(nome, "pdf")) return TFormatoSaida::Pdf;
  if (SameText(nome, "html")) return TFormatoSaida::Html;
  if (SameText(nome, "csv")) return TFormatoSaida::Csv;
  throw Exception("Formato de saída desconhecido: \"" + nome +
                  "\" (use log, text, pdf, html ou csv).");
}

void RenderizarRelatorio(const TzrwReport& report, const std::string& formato, std::ostream& out) {
  switch (FormatoSaida(formato)) {
    case TFormatoSaida::Log:
      EscreverLogSecoes(report.Engine(), out);
      break;
    case TFormatoSaida::Texto:
      RenderizarTexto(report, out);
      break;
    case TFormatoSaida::Pdf:
      RenderizarPdf(report, out);
      break;
    case TFormatoSaida::Html:
      RenderizarHtml(report, out);
      break;
    case TFormatoSaida::Csv:
      RenderizarCsv(report, out);
      break;
  }
  out.flush();
  if (!out) throw Exception("Não foi possível escrever o relatório.");
}

void RenderizarRelatorioArquivo(const TzrwReport& report, const std::string& formato,
                                const std::string& path) {
  TFormatoSaida f = FormatoSaida(formato);  // an unknown format leaves the folder alone
  (void)f;
  GravarArquivoCompleto(path,
                        [&](std::ostream& out) { RenderizarRelatorio(report, formato, out); });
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

void RenderizarTexto(const TzrwReport& report, std::ostream& out) {
  const int margem = report.Layout().MarginLeft();
  bool primeira = true;
  for (const PrintedPage& p : report.Engine().Pages()) {
    if (!primeira) out << '\n';
    primeira = false;
    for (const PrintedSection& s : p.Sections) TextoSecao(s, margem, out);
  }
}

// ---- HTML ---------------------------------------------------------------------------

namespace {

std::string Html(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Pt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpt", v);
  return buf;
}

}  // namespace

void RenderizarHtml(const TzrwReport& report, std::ostream& out) {
  const ReportLayout& lay = report.Layout();
  out << "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
      << Html(lay.Title()) << "</title>\n<style>\n"
      << "@page { size: " << Pt(lay.PageWidth()) << ' ' << Pt(lay.PageHeight())
      << "; margin: 0; }\n"
      << "body { margin: 0; background: #ddd; font-family: '" << Html(lay.FontFamily())
      << "', sans-serif; }\n"
      << ".pagina { position: relative; width: " << Pt(lay.PageWidth())
      << "; height: " << Pt(lay.PageHeight())
      << "; background: #fff; margin: 8pt auto; overflow: hidden; page-break-after: always; }\n"
      << ".pagina:last-child { page-break-after: auto; }\n"
      << ".e { position: absolute; white-space: pre; overflow: hidden; }\n"
      << ".a { overflow: visible; }\n.b { font-weight: bold; }\n"
      << ".d { text-align: right; }\n.c { text-align: center; }\n"
      << "@media print { body { background: none; } .pagina { margin: 0; } }\n"
      << "</style>\n</head>\n<body>\n";
  for (const PrintedPage& p : report.Engine().Pages()) {
    out << "<div class=\"pagina\" id=\"p" << p.Number << "\">\n";
    for (const PrintedSection& s : p.Sections) {
      for (const PrintedLabel& l : s.Labels()) {
        if (l.Text.empty()) continue;
        std::string cls = "e";
        if (l.AutoSize) cls += " a";
        if (l.Bold) cls += " b";
        if (l.Align == TAlinhamento::Direita) cls += " d";
        if (l.Align == TAlinhamento::Centro) cls += " c";
        out << "<div class=\"" << cls << "\" style=\"left:" << Pt(l.Left)
            << ";top:" << Pt(s.Top + l.Top) << ";width:" << Pt(l.Width)
            << ";font-size:" << Pt(l.FontSize) << "\">" << Html(l.Text) << "</div>\n";
      }
    }
    out << "</div>\n";
  }
  out << "</body>\n</html>\n";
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

// The label that holds a line's caption: the first field label the report moves.
const LayoutLabel* RotuloDaLinha(const ReportLayout& lay, const LayoutBand& band) {
  for (int i : band.Labels) {
    const LayoutLabel& l = lay.Labels()[static_cast<size_t>(i)];
    if (l.IsField()) return l.Movable ? &l : nullptr;
  }
  return nullptr;
}

}  // namespace

// One row per value line (a line band showing more than one variable), with the page, the
// section, the indentation level of its caption (0 for the leftmost position that caption
// takes in the report), the last group line printed before it, the caption, and every
// value variable of the layout's value lines in layout order. Values are the report's own
// texts; a variable the line does not show is empty.
void RenderizarCsv(const TzrwReport& report, std::ostream& out) {
  const ReportLayout& lay = report.Layout();
  std::vector<const LayoutBand*> linhasValor;
  std::vector<std::string> colunas;
  auto temColuna = [&](const std::string& v) {
    return std::any_of(colunas.begin(), colunas.end(),
                       [&](const std::string& c) { return SameText(c, v); });
  };
  for (const LayoutBand& b : lay.Bands()) {
    if (b.Kind != TTipoBanda::Linha) continue;
    std::vector<std::string> vars;
    for (int i : b.Labels)
      for (const std::string& v : lay.Labels()[static_cast<size_t>(i)].Variables) vars.push_back(v);
    if (vars.size() < 2) continue;
    linhasValor.push_back(&b);
    const LayoutLabel* rot = RotuloDaLinha(lay, b);
    for (const std::string& v : vars)
      if (!(rot != nullptr &&
            std::find(rot->Variables.begin(), rot->Variables.end(), v) != rot->Variables.end()) &&
          !temColuna(v))
        colunas.push_back(v);
  }
  auto ehLinhaValor = [&](int section) {
    return std::any_of(linhasValor.begin(), linhasValor.end(),
                       [&](const LayoutBand* b) { return b->Section == section; });
  };
  // Indentation ranks of each caption label over the whole report.
  std::map<std::string, std::set<int>> recuos;
  for (const PrintedSection* s : report.Engine().Sections()) {
    if (!ehLinhaValor(s->Section)) continue;
    if (const LayoutLabel* rot = RotuloDaLinha(lay, *lay.FindBand(s->Section)))
      if (const std::optional<PrintedLabel> pl = s->Label(rot->Name))
        recuos[rot->Name].insert(pl->Left);
  }

  out << "Pagina;Secao;Nivel;Grupo;Descricao";
  for (const std::string& c : colunas) out << ';' << Csv(c);
  out << "\r\n";
  std::string grupo;
  for (const PrintedSection* s : report.Engine().Sections()) {
    if (s->Kind != TTipoBanda::Linha) continue;
    if (!ehLinhaValor(s->Section)) {
      if (s->VariableCount() == 1 && !s->Variables()[0].second.empty())
        grupo = s->Variables()[0].second;
      continue;
    }
    std::string nivel, descricao;
    if (const LayoutLabel* rot = RotuloDaLinha(lay, *lay.FindBand(s->Section))) {
      if (const std::optional<PrintedLabel> pl = s->Label(rot->Name)) {
        const std::set<int>& r = recuos[rot->Name];
        nivel = std::to_string(std::distance(r.begin(), r.find(pl->Left)));
        descricao = pl->Text;
      }
    }
    out << s->Page << ';' << s->Section << ';' << nivel << ';' << Csv(grupo) << ';'
        << Csv(descricao);
    for (const std::string& c : colunas) {
      const std::string* v = s->Variable(c);
      out << ';' << (v != nullptr ? Csv(*v) : std::string());
    }
    out << "\r\n";
  }
}

}  // namespace zfis
