#pragma once
// The printed report read back as lines with their meaning: which company and movement a
// line belongs to, what kind of line it is (group heading, document, a totals row's own
// line, a group's total, the closing totals), its groups and its values. The renderers
// that are not page images (CSV, spreadsheet, HTML tables, the summary by state) read the
// report through this, so every figure they show is a figure the report printed.
//
// The kind of a line follows from its section, the indentation of its caption and the
// report options that set the indentation (the initial break by operation, one or several
// establishments, the main group, the print mode), read from the report's parameters.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/framework/engine.h"
#include "host/framework/report.h"

namespace zfis {

enum class TPapelLinha {
  Movimento,        // "- Entradas" / "- Saídas"
  Operacao,         // the heading of an operation (initial break by operation)
  Grupo,            // the heading of a main group (a state or an establishment)
  SubGrupo,         // the heading of a sub-group (detailed mode)
  Documento,        // a document line (detailed mode)
  LinhaTotal,       // a totals row's own line (totals mode)
  DetalheOperacao,  // an operation line under a totals row
  Contribuinte,     // the contributors' and non-contributors' parts
  TotalSubGrupo,    // a sub-group's total (detailed mode)
  TotalGrupo,       // a main group's total
  TotalOperacao,    // an operation's total
  TotalBrasil,
  TotalExterior,
  TotalPeriodo,
};

// The nine values of a totals or document line, in the report's order.
inline constexpr int kNumValores = 9;
extern ZFIS_EXPORT const char* const kVariaveisValor[kNumValores];

// An amount printed as "#,##0.00", in cents (exact).
struct Valor {
  std::optional<int64_t> centavos;  // empty when the line leaves it blank
  double Numero() const { return centavos ? static_cast<double>(*centavos) / 100.0 : 0.0; }
};

// "1.234,56" or "-0,50" in cents; empty for a blank or any other text.
ZFIS_EXPORT std::optional<int64_t> CentavosDeTexto(std::string_view texto);
// Cents as "1.234,56" (grouped) or "1234,56".
ZFIS_EXPORT std::string TextoDeCentavos(int64_t centavos, bool agrupar = true);

struct LinhaRelatorio {
  const PrintedSection* secao = nullptr;
  TPapelLinha papel = TPapelLinha::Grupo;
  int nivel = 0;  // the report's level of the caption (0 to 3)
  int empresa = 0;
  std::string nomeEmpresa;  // as the heading shows it ("1 - Nome")
  std::string movimento;    // "Entradas" or "Saídas" (empty before the first heading)
  std::string texto;        // the caption or the heading's text
  // The groups the line is inside: the operation heading (initial break by operation), the
  // main group heading and the sub-group (detailed mode: its heading; totals mode: the
  // totals row's caption). Empty outside them.
  std::string operacao, grupo, subGrupo;
  // The state and the establishment the line is about, as far as its groups say them:
  // the state's name; the establishment's code ("0001") and nick-name.
  std::string nomeEstado, codigoEstab, apelidoEstab;
  Valor valores[kNumValores];
};

struct OpcoesRelatorio {
  bool detalhado = false;        // print mode 1
  bool quebraFilial = false;     // main group: the establishment
  bool quebraOperacao = false;   // initial break by operation
  bool variasFiliais = true;     // the run covers several establishments
  bool quebraMovimento = false;  // each movement on its own pages
  std::string estab;             // the one establishment's code, when not several
};
// The options as the report derives them from its parameters.
ZFIS_EXPORT OpcoesRelatorio LerOpcoesRelatorio(const TzrwReport& report);

// Every group, document and totals line of the report, in print order (blank lines and
// page headings left out).
ZFIS_EXPORT std::vector<LinhaRelatorio> LerLinhas(const TzrwReport& report);
// The same lines one at a time, none kept: a detailed report has a million. `cabecalho`,
// when given, sees each page heading section where it comes between the lines. Without
// `documentos` the document lines are left out (and cost nearly nothing).
ZFIS_EXPORT void PercorrerLinhas(const TzrwReport& report,
                                 const std::function<void(const LinhaRelatorio&)>& linha,
                                 const std::function<void(const PrintedSection&)>& cabecalho = {},
                                 bool documentos = true);
// The walk split by pages, for blocks of pages walked apart: ContextosDasPaginas gives, for
// each page of `paginas` (ascending), what PercorrerLinhas carries into that page, in one
// pass that reads only the sections that change it; PercorrerLinhas from such a context
// over pages [inicio, fim) gives the lines the whole walk gives for them.
struct ContextoPagina {
  LinhaRelatorio linha;                       // the company, movement and open groups
  bool comecou = false;                       // a line or a page heading came before the page
  const PrintedSection* cabecalho = nullptr;  // the last page heading before it
};
ZFIS_EXPORT std::vector<ContextoPagina> ContextosDasPaginas(const TzrwReport& report,
                                                            const std::vector<size_t>& paginas);
ZFIS_EXPORT void PercorrerLinhas(const TzrwReport& report, size_t inicio, size_t fim,
                                 const ContextoPagina& contexto,
                                 const std::function<void(const LinhaRelatorio&)>& linha,
                                 const std::function<void(const PrintedSection&)>& cabecalho = {});

// A column of the report's lines: a variable of the document or totals lines, under the
// caption of its column header as printed (the layout's caption when it changes between
// pages).
struct ColunaRelatorio {
  std::string variavel;
  std::string titulo;
  bool direita = false;  // right-aligned: a number
};
// The columns in layout order; the document columns only when `documentos`.
ZFIS_EXPORT std::vector<ColunaRelatorio> ColunasRelatorio(const TzrwReport& report,
                                                          bool documentos);
// The columns' variables, then the first value's: what a line renderer reads of each line.
ZFIS_EXPORT std::vector<std::string> VariaveisDasColunas(
    const std::vector<ColunaRelatorio>& colunas);
// The values of some variables in a section, found by their places among its variables,
// which are found once per shape (a line renderer asks for a dozen per line, a million
// lines). Not shared between threads.
class ZFIS_EXPORT ValoresPorForma {
 public:
  explicit ValoresPorForma(std::vector<std::string> variaveis);
  // The value of each variable in `secao` (empty when not shown), valid while it is.
  const std::vector<std::optional<std::string_view>>& De(const PrintedSection& secao);

 private:
  std::vector<std::string> variaveis_;
  std::unordered_map<const SectionShape*, std::vector<int>> lugares_;
  std::vector<std::string_view> todos_;
  std::vector<std::optional<std::string_view>> valores_;
};

// True when the report printed at least one document line.
ZFIS_EXPORT bool TemDocumentos(const std::vector<LinhaRelatorio>& linhas);
ZFIS_EXPORT bool TemDocumentos(const TzrwReport& report);

// The company code of a heading text "12 - Nome" (0 when it has none).
ZFIS_EXPORT int CodigoEmpresaDoCabecalho(std::string_view texto);

}  // namespace zfis
