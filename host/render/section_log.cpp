#include "host/render/section_log.h"

#include <sstream>

namespace zfis {

namespace {

void Citar(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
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
std::string LinhaLogSecao(const PrintedSection& s) {
  std::string out = "p=" + std::to_string(s.Page) + " s=" + std::to_string(s.Section);
  for (const PrintedLabel& l : s.Labels()) {
    if (l.IsField) {
      if (l.Moved && !l.Volatile) out += ' ' + l.Name + '@' + std::to_string(l.Left);
      continue;
    }
    out += ' ' + l.Name;
    if (l.Moved) out += '@' + std::to_string(l.Left);
    out += '=';
    Citar(out, l.Text);
  }
  for (const auto& [name, value] : s.Variables()) {
    out += ' ' + name + '=';
    Citar(out, value);
  }
  return out;
}

void EscreverLogSecoes(const PageEngine& engine, std::ostream& out) {
  for (const PrintedPage& p : engine.Pages())
    for (const PrintedSection& s : p.Sections) out << LinhaLogSecao(s) << '\n';
}

std::string LogSecoes(const TzrwReport& report) {
  std::ostringstream ss;
  EscreverLogSecoes(report.Engine(), ss);
  return ss.str();
}

}  // namespace zfis
