/*
 * Formats printed sections as text by appending to a string the caller owns, which spares a
 * temporary string per section. AnexarLinhaLogSecao builds the line, with Citar quoting the texts,
 * and the other functions wrap it for one section, a stream or a whole report. Names and positions
 * are written bare, while label texts and variable values are quoted.
 */
#include "host/render/section_log.h"

#include <sstream>

namespace zfis {

namespace {

// Escaping line ends keeps each section on one line, and escaping quotes and backslashes keeps the
// end of a value unambiguous: a"b is written as "a\"b". Other bytes, UTF-8 included, pass
// unchanged.
void Citar(std::string& out, std::string_view text) {
  out += '"';
  // Most texts have nothing to escape: appended whole.
  size_t limpo = 0;
  while (limpo < text.size() && text[limpo] != '"' && text[limpo] != '\\' && text[limpo] != '\n' &&
         text[limpo] != '\r' && text[limpo] != '\t')
    ++limpo;
  out.append(text.substr(0, limpo));
  for (char c : text.substr(limpo)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

// "p=<page> s=<section>", then the labels in layout order (a caption label as
// name="caption", name@left="caption" when moved; a moved field label as name@left), then
// the section's variables in layout order as NAME="value".
void AnexarLinhaLogSecao(std::string& out, const PrintedSection& s) {
  out += "p=";
  out += std::to_string(s.Page);
  out += " s=";
  out += std::to_string(s.Section);
  for (size_t i = 0; i < s.LabelCount(); ++i) {
    const PrintedLabelData& l = s.LabelShapeAt(i);
    if (l.IsField) {
      // A field label leaves a trace only when it moved and is not Volatile; its text is not
      // written here.
      if (l.Moved && !l.Volatile) {
        out += ' ';
        out += l.Name;
        out += '@';
        out += std::to_string(l.Left);
      }
      continue;
    }
    out += ' ';
    out += l.Name;
    if (l.Moved) {
      out += '@';
      out += std::to_string(l.Left);
    }
    out += '=';
    Citar(out, s.LabelTextAt(i));
  }
  s.ForEachVariable([&](const std::string& name, std::string_view value) {
    out += ' ';
    out += name;
    out += '=';
    Citar(out, value);
  });
}

std::string LinhaLogSecao(const PrintedSection& s) {
  std::string out;
  AnexarLinhaLogSecao(out, s);
  return out;
}

void EscreverLogSecoes(const PageEngine& engine, std::ostream& out, const Paralelismo& p) {
  const std::vector<PrintedPage>& pages = engine.Pages();
  const std::vector<size_t> inicios = InicioDosBlocos(pages.size(), p);
  // Blocks may be filled at the same time, so the callback must write to nothing but its own
  // texto. Block k covers the pages from inicios[k] up to, but not including, fim.
  EscreverEmBlocos(out, inicios.size(), HilosSaida(p.hilos), [&](size_t k, std::string& texto) {
    const size_t fim = FimDoBloco(inicios, k, pages.size());
    for (size_t i = inicios[k]; i < fim; ++i)
      for (const PrintedSection& s : pages[i].Sections) {
        AnexarLinhaLogSecao(texto, s);
        texto += '\n';
      }
  });
}

// Holds the whole log in memory, and uses the default Paralelismo.
std::string LogSecoes(const TzrwReport& report) {
  std::ostringstream ss;
  EscreverLogSecoes(report.Engine(), ss);
  return ss.str();
}

}  // namespace zfis
