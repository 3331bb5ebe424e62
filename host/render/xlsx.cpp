// The spreadsheet: "Relatório" (the report as printed, one row per line), "Dados" (the flat
// table behind it) and "Resumo por UF" (per company the states with entries and exits side
// by side, and a bar chart of the tax by state).
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/dados.h"
#include "host/render/linhas.h"
#include "host/render/render.h"
#include "host/render/resumo.h"
#include "host/render/tabela_xlsx.h"

namespace zfis {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFormatoNumero = "#,##0.00";

// A private folder for the workbook file and the library's own temporary files, removed
// with everything in it.
struct PastaXlsx {
  std::string caminho;
  PastaXlsx() {
    // mkdtemp rewrites the six X's in place, so it needs a writable string, and it creates the
    // folder with access for the current user alone. The unique name keeps apart two renderings
    // that run at once.
    std::string modelo = (fs::temp_directory_path() / "zfis-xlsx-XXXXXX").string();
    if (mkdtemp(modelo.data()) == nullptr)
      throw Exception("Não foi possível criar a pasta temporária da planilha.");
    caminho = modelo;
  }
  ~PastaXlsx() {
    // With an error_code, remove_all doesn't report a file system failure by exception; one
    // leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(caminho, ec);
  }
};

// "&" starts a code in page headers and footers.
std::string Cabecalho(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    // A doubled sign prints as one: "A & B" is passed on as "A && B" and shows on the page as "A &
    // B".
    if (c == '&') out += '&';
  }
  return out.size() > 80 ? out.substr(0, 80) : out;
}

// Turns a library error code into an exception that names the stage, such as "cabeçalho" or
// "gravação". The library reports by return value, so a call has to be wrapped in this for its
// failure to stop the rendering.
void Conferir(lxw_error e, const char* onde) {
  if (e != LXW_NO_ERROR)
    throw Exception(std::string("Falha ao montar a planilha (") + onde + "): " + lxw_strerror(e) +
                    ".");
}

// The workbook owns these formats and frees them when it is closed, so the struct has no
// destructor and must not be used after workbook_close. They are created once per workbook and
// shared by its sheets, instead of adding a format per cell.
struct Formatos {
  lxw_format* titulo;  // header rows
  lxw_format* numero;
  lxw_format* numeroNegrito;
  lxw_format* data;
  lxw_format* inteiro;
  // Indexed by nesting level, 0 to 3, with the level as the indent. Callers must clamp the level
  // before indexing.
  lxw_format* texto[4];
  lxw_format* negrito[4];
  lxw_format* cabecalhoGrupo;
  explicit Formatos(lxw_workbook* wb) {
    titulo = workbook_add_format(wb);
    format_set_bold(titulo);
    format_set_bg_color(titulo, 0xDDE4EE);
    format_set_bottom(titulo, LXW_BORDER_THIN);
    format_set_text_wrap(titulo);
    format_set_align(titulo, LXW_ALIGN_VERTICAL_CENTER);
    numero = workbook_add_format(wb);
    format_set_num_format(numero, kFormatoNumero);
    numeroNegrito = workbook_add_format(wb);
    format_set_num_format(numeroNegrito, kFormatoNumero);
    format_set_bold(numeroNegrito);
    data = workbook_add_format(wb);
    format_set_num_format(data, "dd/mm/yyyy");
    inteiro = workbook_add_format(wb);
    format_set_num_format(inteiro, "0");
    for (int i = 0; i < 4; ++i) {
      texto[i] = workbook_add_format(wb);
      negrito[i] = workbook_add_format(wb);
      format_set_bold(negrito[i]);
      if (i > 0) {
        format_set_indent(texto[i], static_cast<uint8_t>(i));
        format_set_indent(negrito[i], static_cast<uint8_t>(i));
      }
    }
    cabecalhoGrupo = workbook_add_format(wb);
    format_set_bold(cabecalhoGrupo);
    format_set_align(cabecalhoGrupo, LXW_ALIGN_CENTER);
    format_set_bg_color(cabecalhoGrupo, 0xDDE4EE);
  }
};

// Selects the roles that FolhaRelatorio prints in bold as sums. A new total role must be added
// here, or the default case treats it as an ordinary line.
bool LinhaDeTotal(TPapelLinha p) {
  switch (p) {
    case TPapelLinha::TotalSubGrupo:
    case TPapelLinha::TotalGrupo:
    case TPapelLinha::TotalOperacao:
    case TPapelLinha::TotalBrasil:
    case TPapelLinha::TotalExterior:
    case TPapelLinha::TotalPeriodo:
      return true;
    default:
      return false;
  }
}

// Writes a header row and then the report's lines in the order PercorrerLinhas gives them, with
// the description in sheet column 0 and report column c in sheet column c + 1. Values arrive as
// printed text and are turned back into numbers and dates where they parse, so that the
// spreadsheet can add, sort and filter them.
void FolhaRelatorio(lxw_workbook* wb, const Formatos& f, const TzrwReport& report) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Relatório");
  const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, TemDocumentos(report));
  // Because the description takes column 0, n is also the index of the last sheet column, which
  // the filter range below relies on.
  const lxw_col_t n = static_cast<lxw_col_t>(colunas.size());
  Conferir(worksheet_write_string(ws, 0, 0, "Descrição", f.titulo), "cabeçalho");
  for (lxw_col_t c = 0; c < n; ++c)
    worksheet_write_string(ws, 0, c + 1, colunas[c].titulo.c_str(), f.titulo);
  worksheet_set_column(ws, 0, 0, 48, nullptr);
  for (lxw_col_t c = 0; c < n; ++c)
    worksheet_set_column(ws, c + 1, c + 1, colunas[c].direita ? 15 : 11, nullptr);
  worksheet_set_row(ws, 0, 30, nullptr);

  lxw_row_t r = 1;
  std::set<std::string> empresas;
  std::string empresaAtual;
  // A first pass collects the company names, because the second must know from its first line
  // whether there is more than one.
  PercorrerLinhas(report, [&](const LinhaRelatorio& l) { empresas.insert(l.nomeEmpresa); });
  PercorrerLinhas(report, [&](const LinhaRelatorio& l) {
    // With several companies, a bold row with the name precedes the first line of each run of the
    // same company. With a single one the name goes to the page header instead.
    if (empresas.size() > 1 && l.nomeEmpresa != empresaAtual) {
      empresaAtual = l.nomeEmpresa;
      worksheet_write_string(ws, r++, 0, l.nomeEmpresa.c_str(), f.negrito[0]);
    }
    // Bold goes to totals and also to lines whose section lacks the first value variable, such as
    // headings. Document lines are excluded, as they may lack that variable without being
    // headings.
    const bool negrito = LinhaDeTotal(l.papel) || (!l.secao->Variable(kVariaveisValor[0]) &&
                                                   l.papel != TPapelLinha::Documento);
    // Keeps the index inside the four formats: level 5 uses the indent of level 3, and a negative
    // level uses 0.
    const int nivel = std::min(3, std::max(0, l.nivel));
    if (!l.texto.empty())
      worksheet_write_string(ws, r, 0, l.texto.c_str(),
                             negrito ? f.negrito[nivel] : f.texto[nivel]);
    for (lxw_col_t c = 0; c < n; ++c) {
      const std::optional<std::string_view> mostrado = l.secao->Variable(colunas[c].variavel);
      // A variable that the section doesn't have and one with empty text both leave the cell
      // unwritten, rather than showing a zero.
      if (!mostrado || mostrado->empty()) continue;
      const std::string v(*mostrado);
      if (colunas[c].direita) {
        // Amounts are parsed to whole cents and divided once, so 123456 cents become 1234.56. Text
        // that doesn't parse is still written, as text, so nothing printed is lost.
        if (std::optional<int64_t> cent = CentavosDeTexto(v))
          worksheet_write_number(ws, r, c + 1, static_cast<double>(*cent) / 100.0,
                                 negrito ? f.numeroNegrito : f.numero);
        else
          worksheet_write_string(ws, r, c + 1, v.c_str(), nullptr);
      } else if (SameText(colunas[c].variavel, "RDataLctoFis") && v.size() == 10) {
        // The ten characters are read as dd/mm/yyyy: "05/03/2024" gives year 2024 from position 6,
        // month 3 from position 3 and day 5 from position 0.
        lxw_datetime d = {StrToIntDef(v.substr(6, 4), 0),
                          StrToIntDef(v.substr(3, 2), 0),
                          StrToIntDef(v.substr(0, 2), 0),
                          0,
                          0,
                          0};
        // A part that isn't a number comes back as 0 and fails this test, and the cell then keeps
        // the printed text.
        if (d.year > 1800 && d.month >= 1 && d.day >= 1)
          worksheet_write_datetime(ws, r, c + 1, &d, f.data);
        else
          worksheet_write_string(ws, r, c + 1, v.c_str(), nullptr);
      } else if (SameText(colunas[c].variavel, "RChaveLctoFis") && StrToIntDef(v, -1) >= 0) {
        // Reached only when the text parses to zero or more; -1 is the mark for text that doesn't
        // parse, which the branch below writes unchanged.
        worksheet_write_number(ws, r, c + 1, StrToIntDef(v, 0), f.inteiro);
      } else {
        worksheet_write_string(ws, r, c + 1, v.c_str(), nullptr);
      }
    }
    // The row advances even if no cell was written, so a report line keeps its own sheet row.
    ++r;
  });
  // Keeps both the header row and the description column in view while scrolling.
  worksheet_freeze_panes(ws, 1, 1);
  // After the loop r is one past the last row written. A report without lines leaves r at 1, and
  // the range then covers the header and one empty row instead of the header alone.
  worksheet_autofilter(ws, 0, 0, r > 1 ? r - 1 : 1, n);
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);  // A4
  worksheet_repeat_rows(ws, 0, 0);
  // One page wide; the 0 leaves the number of pages in height open.
  worksheet_fit_to_pages(ws, 1, 0);
  worksheet_set_margins(ws, 0.4, 0.4, 0.8, 0.6);
  // The page heading of the report as the sheet's page header.
  std::string titulo, empresa, periodo;
  // Only the first page heading is read, since the sheet has one page header for all its pages.
  // RTipo is appended to the title as it stands, with no separator.
  for (const PrintedSection* s : report.Engine().Sections()) {
    if (s->Kind != TTipoBanda::CabecalhoPagina) continue;
    if (const std::optional<std::string_view> v = s->Variable("RTitulo")) titulo = *v;
    if (const std::optional<std::string_view> v = s->Variable("RTipo")) titulo += *v;
    if (const std::optional<std::string_view> v = s->Variable("REmpresa")) empresa = *v;
    if (const std::optional<std::string_view> v = s->Variable("RPeriodo")) periodo = *v;
    break;
  }
  // One name in the header would be wrong on the pages of the other companies, which have their
  // own title rows in the sheet.
  if (empresas.size() > 1) empresa.clear();
  if (titulo.empty()) titulo = report.Layout().Title();
  // &L, &C and &R open the left, centre and right parts, and &B turns bold on. These codes must
  // stay single, so only the inserted texts pass through Cabecalho.
  const std::string cab = "&L" + Cabecalho(empresa) + "&C&B" + Cabecalho(titulo) + "&R" +
                          (periodo.empty() ? std::string() : "Período: " + Cabecalho(periodo));
  worksheet_set_header(ws, cab.c_str());
  worksheet_set_footer(ws, "&CPágina &P de &N");
}

// Writes the flat table as PercorrerTabelaDados delivers it: the column names through one callback
// and the rows through another. Cells come already typed, so no text is parsed here.
void FolhaDados(lxw_workbook* wb, const Formatos& f, const TzrwReport& report,
                const DadosComplementares* dados) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Dados");
  lxw_col_t n = 0;
  // Sets n, which the row callback uses as its limit. It has to run before the first row, because
  // with n still 0 no cell would be written.
  auto cabecalho = [&](const std::vector<std::string>& colunas,
                       const std::vector<bool>& numericas) {
    n = static_cast<lxw_col_t>(colunas.size());
    for (lxw_col_t c = 0; c < n; ++c) {
      const std::string& nome = colunas[c];
      const double largura =
          numericas[c] ? 15
          : nome.find("Nome") != std::string::npos || nome.find("Descrição") != std::string::npos
              ? 30
          : nome.size() > 10 ? 16
                             : 11;
      worksheet_set_column(ws, c, c, largura, nullptr);
    }
    worksheet_set_row(ws, 0, 30, nullptr);
    for (lxw_col_t c = 0; c < n; ++c)
      worksheet_write_string(ws, 0, c, colunas[c].c_str(), f.titulo);
  };
  lxw_row_t r = 1;
  PercorrerTabelaDados(report, dados, cabecalho, [&](const std::vector<CelulaDados>& linha) {
    // A row shorter than the header leaves its last cells empty, and cells beyond the header are
    // dropped.
    for (lxw_col_t c = 0; c < n && c < linha.size(); ++c) {
      const CelulaDados& x = linha[c];
      if (x.vazia) continue;
      switch (x.tipo) {
        case CelulaDados::Numero:
          // Numero carries cents and is divided by 100, while Inteiro below is written as it is:
          // 1500 shows as 15.00 in the first case and as 1500 in the second.
          worksheet_write_number(ws, r, c, static_cast<double>(x.inteiro) / 100.0, f.numero);
          break;
        case CelulaDados::Inteiro:
          worksheet_write_number(ws, r, c, static_cast<double>(x.inteiro), f.inteiro);
          break;
        case CelulaDados::Data: {
          lxw_datetime d = {x.ano, x.mes, x.dia, 0, 0, 0};
          worksheet_write_datetime(ws, r, c, &d, f.data);
          break;
        }
        case CelulaDados::Texto:
          worksheet_write_string(ws, r, c, x.texto.c_str(), nullptr);
          break;
      }
    }
    ++r;
  });
  worksheet_freeze_panes(ws, 1, 0);
  // This sheet has no extra description column, so the last column is n - 1. The test for zero
  // keeps the unsigned index from wrapping when there are no columns.
  worksheet_autofilter(ws, 0, 0, r > 1 ? r - 1 : 1, n > 0 ? n - 1 : 0);
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);
  worksheet_repeat_rows(ws, 0, 0);
}

// Stacks one block per company: title, two header rows, one row per state, a total and a chart to
// the right. `r` runs through all the blocks, so that rows are written from top to bottom.
void FolhaResumo(lxw_workbook* wb, const Formatos& f, const std::vector<EmpresaResumo>& resumo) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Resumo por UF");
  const char* kSheet = "Resumo por UF";
  worksheet_set_column(ws, 0, 0, 6, nullptr);
  worksheet_set_column(ws, 1, 1, 22, nullptr);
  worksheet_set_column(ws, 2, 9, 15, nullptr);
  const char* titulos[4] = {"Valor Contábil", "Base Imposto", "Valor Imposto", "Valor ST"};
  lxw_row_t r = 0;
  for (const EmpresaResumo& e : resumo) {
    const std::string cab = e.nomeEmpresa + (e.periodo.empty() ? "" : " — " + e.periodo);
    worksheet_write_string(ws, r++, 0, cab.c_str(), f.negrito[0]);
    // The states of both movements, by their whole tax, largest first.
    std::map<std::string, const EstadoResumo*> porMov[2];
    std::vector<std::string> ordem;
    std::map<std::string, int64_t> pesos;
    std::map<std::string, std::string> siglas;
    for (const MovimentoResumo& m : e.movimentos) {
      // Index 0 is the entries side and 1 the exits side; a movement with any other name than
      // "Entradas" counts as exits.
      const int k = m.movimento == "Entradas" ? 0 : 1;
      for (const EstadoResumo& x : m.estados) {
        // Points into `resumo`, which therefore must stay alive and unchanged while the block is
        // written.
        porMov[k][x.nome] = &x;
        // The test must come before the sum below, since operator[] would create the entry and the
        // state would never join the order.
        if (!pesos.count(x.nome)) ordem.push_back(x.nome);
        pesos[x.nome] += x.medida;
        siglas[x.nome] = x.sigla;
      }
    }
    // Ranks states by entries and exits together: 300 + 200 comes before 450 + 0. States with
    // equal weight stay in the order in which they were first met.
    std::stable_sort(ordem.begin(), ordem.end(), [&](const std::string& a, const std::string& b) {
      return pesos[a] > pesos[b];
    });
    // Each group title spans its four value columns, 2 to 5 for entries and 6 to 9 for exits,
    // matching the formula 2 + 4 * k + i used below.
    worksheet_merge_range(ws, r, 2, r, 5, "Entradas", f.cabecalhoGrupo);
    worksheet_merge_range(ws, r, 6, r, 9, "Saídas", f.cabecalhoGrupo);
    ++r;
    // Kept as the anchor of the chart and as the base for reserving its height further down.
    const lxw_row_t cabecalho = r;
    worksheet_write_string(ws, r, 0, "UF", f.titulo);
    worksheet_write_string(ws, r, 1, "Estado", f.titulo);
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 4; ++i)
        worksheet_write_string(ws, r, static_cast<lxw_col_t>(2 + 4 * k + i), titulos[i], f.titulo);
    ++r;
    const lxw_row_t primeira = r;
    // Totals are added up in whole cents and divided only when written, so no rounding error
    // builds up over the states.
    int64_t soma[2][4] = {};
    for (const std::string& nome : ordem) {
      worksheet_write_string(ws, r, 0, siglas[nome].c_str(), nullptr);
      worksheet_write_string(ws, r, 1, nome.c_str(), nullptr);
      for (int k = 0; k < 2; ++k) {
        // A state present on one side only gets zeros on the other, so both series of the chart
        // cover the same rows.
        auto it = porMov[k].find(nome);
        const EstadoResumo* x = it == porMov[k].end() ? nullptr : it->second;
        const int64_t v[4] = {x ? x->valorContabil : 0, x ? x->base : 0, x ? x->imposto : 0,
                              x ? x->st : 0};
        for (int i = 0; i < 4; ++i) {
          soma[k][i] += v[i];
          worksheet_write_number(ws, r, static_cast<lxw_col_t>(2 + 4 * k + i),
                                 static_cast<double>(v[i]) / 100.0, f.numero);
        }
      }
      ++r;
    }
    // Without states this is the row before `primeira`, an inverted range, which is why the chart
    // below depends on `ordem` not being empty.
    const lxw_row_t ultima = r - 1;
    worksheet_write_string(ws, r, 1, "Total", f.negrito[0]);
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 4; ++i)
        worksheet_write_number(ws, r, static_cast<lxw_col_t>(2 + 4 * k + i),
                               static_cast<double>(soma[k][i]) / 100.0, f.numeroNegrito);
    ++r;
    // The bars show the tax, or the substitution tax in a report of it.
    const bool st =
        !e.movimentos.empty() &&
        std::all_of(e.movimentos.begin(), e.movimentos.end(), [](const MovimentoResumo& m) {
          // Every movement must have its measure equal to the substitution tax and no ordinary
          // tax. The check for an empty list is needed because all_of is true when there is
          // nothing to test.
          return m.total.medida == m.total.st && m.total.imposto == 0;
        });
    // An offset within a group of four: 2 selects "Valor Imposto", in columns 4 and 8, and 3
    // selects "Valor ST", in columns 5 and 9.
    const lxw_col_t medida = st ? 3 : 2;
    if (!ordem.empty()) {
      lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_BAR);
      const std::string t = "Valor do imposto por UF — " + e.nomeEmpresa;
      chart_title_set_name(chart, t.c_str());
      for (int k = 0; k < 2; ++k) {
        lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(s, kSheet, primeira, 0, ultima, 0);
        chart_series_set_values(s, kSheet, primeira, static_cast<lxw_col_t>(2 + 4 * k + medida),
                                ultima, static_cast<lxw_col_t>(2 + 4 * k + medida));
        chart_series_set_name(s, k == 0 ? "Entradas" : "Saídas");
      }
      chart_axis_set_reverse(chart->y_axis);  // the largest first, at the top
      // In a bar chart the values run along the horizontal axis and the states along the vertical
      // one, so the number format belongs here.
      chart_axis_set_num_format(chart->x_axis, kFormatoNumero);
      chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
      lxw_chart_options o = {};
      o.x_scale = 1.6;
      // Allows 22 px per state against the default chart height of 288 px, and never shrinks below
      // it: 20 states give 440 / 288, about 1.53, while 5 states stay at 1.
      o.y_scale = std::max(1.0, static_cast<double>(ordem.size()) * 22.0 / 288.0);
      // Starts level with the group titles and one column clear of the table, which ends at column
      // 9.
      worksheet_insert_chart_opt(ws, cabecalho - 1, 11, chart, &o);
      const lxw_row_t alturaGrafico =
          static_cast<lxw_row_t>(o.y_scale * 288.0 / 20.0) + 2;  // rows of 20 px
      // Moves the next company below the chart when the chart is taller than the table. With the
      // header in row 2 and three states, the table ends with r at 7, but the chart reserves 14 +
      // 2 rows, so r becomes 18.
      if (r < cabecalho + alturaGrafico) r = cabecalho + alturaGrafico;
    }
    r += 2;
  }
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);
  worksheet_fit_to_pages(ws, 1, 0);
}

// Builds a workbook in a private folder and copies it to `out`; `montar` adds its sheets.
void GravarPlanilha(const std::string& titulo, const std::function<void(lxw_workbook*)>& montar,
                    std::ostream& out) {
  // Declared first so that it is destroyed last, after the input stream on the file inside it has
  // been closed.
  PastaXlsx pasta;
  const std::string arquivo = pasta.caminho + "/relatorio.xlsx";
  lxw_workbook_options opcoes = {};
  // The library takes a non-const pointer into this string, so `pasta` has to outlive the
  // workbook.
  opcoes.tmpdir = pasta.caminho.data();
  // Rows go to the temporary folder as they are written: a large report is not held in
  // memory cell by cell. Every sheet is written top to bottom, as this mode requires.
  opcoes.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(arquivo.c_str(), &opcoes);
  if (wb == nullptr) throw Exception("Não foi possível criar a planilha.");
  try {
    montar(wb);
    lxw_doc_properties p = {};
    std::string t = titulo;
    p.title = t.data();
    workbook_set_properties(wb, &p);
  } catch (...) {
    // Closing is what frees the workbook. Its result is ignored here so that the first exception
    // is the one that reaches the caller; the partial file goes away with the folder.
    workbook_close(wb);
    throw;
  }
  // The .xlsx file is assembled during this call, so it can be read only afterwards, and errors
  // such as a full disk show up here.
  Conferir(workbook_close(wb), "gravação");
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw Exception("Não foi possível ler a planilha gerada.");
  out << in.rdbuf();
}

}  // namespace

// The sheets appear as tabs in the order of these calls. Nothing is copied to `out` until the
// whole workbook has been closed without error.
void RenderizarXlsx(const TzrwReport& report, const DadosComplementares* dados, std::ostream& out) {
  GravarPlanilha(
      report.Layout().Title(),
      [&](lxw_workbook* wb) {
        const Formatos f(wb);
        FolhaRelatorio(wb, f, report);
        FolhaDados(wb, f, report, dados);
        FolhaResumo(wb, f, ResumoPorEstado(report));
      },
      out);
}

// Renders a ready-made table as a single sheet, with the cell's type choosing the format and the
// row's highlight choosing between two variants of it.
void RenderizarTabelaXlsx(const TabelaXlsx& t, std::ostream& out) {
  GravarPlanilha(
      t.titulo,
      [&](lxw_workbook* wb) {
        lxw_format* titulo = workbook_add_format(wb);
        format_set_bold(titulo);
        format_set_bg_color(titulo, 0xDDE4EE);
        format_set_bottom(titulo, LXW_BORDER_THIN);
        // Index 0 is the plain row and 1 the highlighted one. Plain text needs no format, hence
        // the null pointer.
        lxw_format* texto[2] = {nullptr, workbook_add_format(wb)};
        lxw_format* numero[2] = {workbook_add_format(wb), workbook_add_format(wb)};
        format_set_num_format(numero[0], kFormatoNumero);
        format_set_num_format(numero[1], kFormatoNumero);
        lxw_format* inteiro[2] = {workbook_add_format(wb), workbook_add_format(wb)};
        format_set_num_format(inteiro[0], "0");
        format_set_num_format(inteiro[1], "0");
        for (lxw_format* d : {texto[1], numero[1], inteiro[1]}) {
          format_set_bold(d);
          format_set_bg_color(d, 0xF8D7DA);
        }
        lxw_worksheet* ws = workbook_add_worksheet(wb, t.folha.c_str());
        // The library returns null for a name Excel doesn't accept, for example one longer than 31
        // characters.
        if (ws == nullptr)
          throw Exception("Nome de folha inválido na planilha: '" + t.folha + "'.");
        const lxw_col_t n = static_cast<lxw_col_t>(t.colunas.size());
        for (lxw_col_t c = 0; c < n; ++c) {
          worksheet_set_column(ws, c, c, t.colunas[c].largura, nullptr);
          Conferir(worksheet_write_string(ws, 0, c, t.colunas[c].titulo.c_str(), titulo),
                   "cabeçalho");
        }
        lxw_row_t r = 1;
        for (const TabelaXlsx::Linha& l : t.linhas) {
          const int d = l.destaque ? 1 : 0;
          for (lxw_col_t c = 0; c < n; ++c) {
            // Stands in for the cells a short row lacks, so that a highlighted row can be coloured
            // across its full width.
            const TabelaXlsx::Celula vazia;
            const TabelaXlsx::Celula& v = c < l.celulas.size() ? l.celulas[c] : vazia;
            if (const auto* s = std::get_if<std::string>(&v)) {
              Conferir(worksheet_write_string(ws, r, c, s->c_str(), texto[d]), "texto");
            } else if (const auto* i = std::get_if<long long>(&v)) {
              Conferir(worksheet_write_number(ws, r, c, static_cast<double>(*i), inteiro[d]),
                       "código");
            } else if (const auto* x = std::get_if<double>(&v)) {
              // Doubles are written as they are, without the division by 100 that the cent values
              // of the report sheets go through.
              Conferir(worksheet_write_number(ws, r, c, *x, numero[d]), "valor");
            } else if (l.destaque) {
              // A blank cell is stored only for the sake of its format; in a plain row the cell is
              // simply left out.
              worksheet_write_blank(ws, r, c, texto[d]);
            }
          }
          ++r;
        }
        worksheet_freeze_panes(ws, 1, 0);
        // Without columns, n - 1 would wrap to the largest column index.
        if (n > 0) worksheet_autofilter(ws, 0, 0, r > 1 ? r - 1 : 1, n - 1);
        worksheet_set_landscape(ws);
        worksheet_set_paper(ws, 9);  // A4
        worksheet_fit_to_pages(ws, 1, 0);
        worksheet_repeat_rows(ws, 0, 0);
        const std::string cab = "&C&B" + Cabecalho(t.titulo);
        worksheet_set_header(ws, cab.c_str());
        worksheet_set_footer(ws, "&CPágina &P de &N");
      },
      out);
}

}  // namespace zfis
