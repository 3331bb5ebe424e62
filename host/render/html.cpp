// HTML: per company its heading and one table of its lines (numbers right-aligned, the
// headers repeated on every printed page), then its summary by state as a table with bars
// and a tile map in inline SVG. Well-formed XML as well as HTML, so that any parser reads it
// and the lines paste into a spreadsheet as cells.
#include <cstdio>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/linhas.h"
#include "host/render/render.h"
#include "host/render/resumo.h"

namespace zfis {

namespace {

std::string Html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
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

std::string Hex(const CorMapa& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<unsigned>(c.r * 255 + 0.5),
                static_cast<unsigned>(c.g * 255 + 0.5), static_cast<unsigned>(c.b * 255 + 0.5));
  return buf;
}

const char* const kCss =
    R"(body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 12px; color: #111; margin: 16px; }
section.empresa { margin-bottom: 32px; }
header.cab { display: flex; flex-wrap: wrap; justify-content: space-between; border-bottom: 1px solid #444; margin-bottom: 6px; }
header.cab h1 { font-size: 16px; margin: 2px 0; width: 100%; text-align: center; order: -1; }
header.cab div { margin: 2px 0; }
table { border-collapse: collapse; }
table.rel { width: 100%; }
th { background: #dde4ee; font-weight: bold; text-align: right; padding: 3px 6px; border-bottom: 1px solid #555; }
td { padding: 1px 6px; text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
th:first-child, td:first-child, table.uf th:nth-child(2) { text-align: left; }
table.rel tbody tr:hover { background: #f3f6fa; }
tr.d td:nth-child(-n+7), tr.d th:nth-child(-n+7), table.doc thead th:nth-child(-n+7) { text-align: left; }
tr.g0 td, tr.g1 td, tr.g2 td, tr.h td { font-weight: bold; text-align: left; padding-top: 8px; }
tr.h td { font-size: 13px; border-bottom: 1px solid #999; }
tr.t0 td, tr.t1 td, tr.t2 td, tr.t3 td { font-weight: bold; }
tr.t0 td { border-top: 1px solid #999; }
tr.g1 td:first-child, tr.t1 td:first-child, tr.l1 td:first-child { padding-left: 18px; }
tr.g2 td:first-child, tr.t2 td:first-child, tr.l2 td:first-child { padding-left: 30px; }
tr.t3 td:first-child, tr.l3 td:first-child { padding-left: 42px; }
section.resumo { margin-top: 18px; page-break-inside: avoid; break-inside: avoid; }
section.resumo h2 { font-size: 14px; margin: 6px 0; }
div.corpo { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
table.uf td:nth-child(2) { text-align: left; }
table.uf tr.t td { font-weight: bold; border-top: 1px solid #999; }
table.uf td.barra { padding: 0 6px; }
svg text { font-family: 'DejaVu Sans', Arial, sans-serif; }
@media print {
  body { margin: 0; font-size: 8pt; }
  @page { size: A4 landscape; margin: 12mm; }
  thead { display: table-header-group; }
  tr { page-break-inside: avoid; break-inside: avoid; }
  table.rel tbody tr:hover { background: none; }
  section.empresa { page-break-after: always; break-after: page; }
  section.empresa:last-child { page-break-after: auto; break-after: auto; }
  section.resumo { page-break-before: always; break-before: page; }
  th { background: #e6e6e6; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  svg, td.barra { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

std::string ClasseDaLinha(const LinhaRelatorio& l) {
  const std::string n = std::to_string(std::min(3, std::max(0, l.nivel)));
  switch (l.papel) {
    case TPapelLinha::Movimento:
    case TPapelLinha::Operacao:
    case TPapelLinha::Grupo:
    case TPapelLinha::SubGrupo:
      return "g" + n;
    case TPapelLinha::Documento:
      return "d";
    case TPapelLinha::LinhaTotal:
    case TPapelLinha::DetalheOperacao:
    case TPapelLinha::Contribuinte:
      return "l" + n;
    default:
      return "t" + n;
  }
}

struct Cabecalho {
  std::string titulo, empresa, estab, periodo, emissao;
  bool operator==(const Cabecalho&) const = default;
};

Cabecalho LerCabecalho(const PrintedSection& s) {
  Cabecalho c;
  auto v = [&](const char* nome) {
    const std::optional<std::string_view> x = s.Variable(nome);
    return x ? std::string(*x) : std::string();
  };
  c.titulo = v("RTitulo") + v("RTipo");
  c.empresa = v("REmpresa");
  c.estab = v("REstabelecimento");
  c.periodo = v("RPeriodo");
  for (const PrintedLabel& l : s.Labels())
    if (SameText(l.Name, "etiEmissao")) c.emissao = l.Text;
  return c;
}

void ResumoHtml(const EmpresaResumo& e, std::ostream& out) {
  for (const MovimentoResumo& m : e.movimentos) {
    out << "<section class=\"resumo\" id=\"resumo-" << e.empresa << '-'
        << (m.movimento == "Entradas" ? "entradas" : "saidas") << "\"><h2>Resumo por UF — "
        << Html(m.movimento) << " — " << Html(e.nomeEmpresa) << "</h2>\n<div class=\"corpo\">\n";
    // The table with a bar of the tax per state.
    const int64_t maior = m.estados.empty() ? 0 : std::max<int64_t>(0, m.estados.front().medida);
    out << "<table class=\"uf\"><thead><tr><th>UF</th><th>Estado</th><th>Valor Contábil</th>"
           "<th>Base Imposto</th><th>Valor Imposto</th><th>Valor ST</th><th>Imposto por UF</th>"
           "</tr></thead><tbody>\n";
    constexpr int kBarra = 180;
    for (const EstadoResumo& x : m.estados) {
      out << "<tr><td>" << Html(x.sigla) << "</td><td>" << Html(x.nome) << "</td><td>"
          << TextoDeCentavos(x.valorContabil) << "</td><td>" << TextoDeCentavos(x.base)
          << "</td><td>" << TextoDeCentavos(x.imposto) << "</td><td>" << TextoDeCentavos(x.st)
          << "</td><td class=\"barra\">";
      const int w = maior > 0 && x.medida > 0
                        ? std::max(1, static_cast<int>(static_cast<double>(x.medida) /
                                                       static_cast<double>(maior) * kBarra))
                        : 0;
      out << "<svg width=\"" << kBarra << "\" height=\"10\" role=\"img\"><rect width=\"" << w
          << "\" height=\"10\" fill=\"" << Hex(kCorBarra) << "\"/></svg></td></tr>\n";
    }
    out << "<tr class=\"t\"><td></td><td>Total</td><td>" << TextoDeCentavos(m.total.valorContabil)
        << "</td><td>" << TextoDeCentavos(m.total.base) << "</td><td>"
        << TextoDeCentavos(m.total.imposto) << "</td><td>" << TextoDeCentavos(m.total.st)
        << "</td><td></td></tr>\n</tbody></table>\n";
    // The tile map.
    constexpr int kLado = 34, kPasso = 38, kTopo = 22;
    const int64_t maiorMapa = MaiorDoMapa(m);
    std::map<std::string, const EstadoResumo*> porSigla;
    for (const EstadoResumo& x : m.estados)
      if (!x.sigla.empty()) porSigla[x.sigla] = &x;
    const int largura = 7 * kPasso + 8, altura = kTopo + 8 * kPasso + 56;
    out << "<svg class=\"mapa\" width=\"" << largura << "\" height=\"" << altura
        << "\" viewBox=\"0 0 " << largura << ' ' << altura
        << "\" role=\"img\"><title>Valor do imposto por UF</title>"
        << "<text x=\"0\" y=\"14\" font-size=\"12\" font-weight=\"bold\">Valor do imposto por "
           "UF</text>\n";
    for (const UFMapa& u : UFsDoMapa()) {
      auto it = porSigla.find(u.sigla);
      const CorMapa c =
          it == porSigla.end() ? CorSemValor() : CorDoMapa(it->second->medida, maiorMapa);
      const int x = u.coluna * kPasso + (std::string(u.sigla) == "EX" ? 6 : 0);
      const int y = kTopo + u.linha * kPasso;
      out << "<g><title>" << Html(u.nome) << ": "
          << (it == porSigla.end() ? std::string("sem valores")
                                   : TextoDeCentavos(it->second->medida))
          << "</title><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << kLado << "\" height=\""
          << kLado << "\" rx=\"3\" fill=\"" << Hex(c) << "\""
          << (std::string(u.sigla) == "EX" ? " stroke=\"#777\" stroke-dasharray=\"3 2\"" : "")
          << "/><text x=\"" << x + kLado / 2 << "\" y=\"" << y + kLado / 2 + 4
          << "\" font-size=\"11\" text-anchor=\"middle\" fill=\""
          << (c.textoClaro ? "#fff" : "#222") << "\">" << u.sigla << "</text></g>\n";
    }
    // Legend: the scale from zero to the largest tax, and the grey of no figures.
    const int ly = kTopo + 8 * kPasso + 8;
    out << "<defs><linearGradient id=\"escala\"><stop offset=\"0\" stop-color=\""
        << Hex(CorDoMapa(0, 1)) << "\"/><stop offset=\"1\" stop-color=\"" << Hex(CorDoMapa(1, 1))
        << "\"/></linearGradient></defs><rect x=\"0\" y=\"" << ly
        << "\" width=\"150\" height=\"10\" fill=\"url(#escala)\"/><text x=\"0\" y=\"" << ly + 22
        << "\" font-size=\"10\">0,00</text><text x=\"150\" y=\"" << ly + 22
        << "\" font-size=\"10\" text-anchor=\"end\">" << TextoDeCentavos(maiorMapa)
        << "</text><rect x=\"170\" y=\"" << ly << "\" width=\"10\" height=\"10\" fill=\""
        << Hex(CorSemValor()) << "\" stroke=\"#bbb\"/><text x=\"184\" y=\"" << ly + 9
        << "\" font-size=\"10\">sem valores</text></svg>\n</div></section>\n";
  }
}

}  // namespace

void RenderizarHtml(const TzrwReport& report, std::ostream& out, bool resumo,
                    const Paralelismo& p) {
  const ReportLayout& lay = report.Layout();
  const bool documentos = TemDocumentos(report);
  const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, documentos);
  // In the detailed mode the captions of groups and totals span the document columns.
  size_t colunasTexto = 1;
  if (documentos) {
    colunasTexto = 0;
    for (const ColunaRelatorio& c : colunas) {
      if (SameText(c.variavel, kVariaveisValor[0])) break;
      ++colunasTexto;
    }
  }
  const size_t total = documentos ? colunas.size() : colunas.size() + 1;
  std::vector<EmpresaResumo> resumos;
  if (resumo) resumos = ResumoPorEstado(report);

  out << "<!DOCTYPE html>\n<html lang=\"pt-BR\" xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
         "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width\"/>\n"
         "<title>"
      << Html(lay.Title()) << "</title>\n<style>\n"
      << kCss << "</style>\n</head>\n<body>\n";

  // The company sections follow the page headings; the lines follow in print order. The
  // pages go in blocks side by side, each from the state the pages before it leave.
  const std::vector<std::string> variaveis = VariaveisDasColunas(colunas);
  const std::vector<size_t> inicios = InicioDosBlocos(report.Engine().Pages().size(), p);
  const std::vector<ContextoPagina> contextos = ContextosDasPaginas(report, inicios);
  EscreverEmBlocos(out, inicios.size(), HilosSaida(p.hilos), [&](size_t k, std::string& texto) {
    SaidaTexto saida(texto);
    std::ostream bloco(&saida);
    bool aberta = contextos[k].comecou;
    Cabecalho atual;
    if (contextos[k].cabecalho) atual = LerCabecalho(*contextos[k].cabecalho);
    std::string empresaAtual = atual.empresa;
    auto fechar = [&]() {
      if (!aberta) return;
      bloco << "</tbody></table>\n";
      for (const EmpresaResumo& r : resumos)
        if (r.nomeEmpresa == empresaAtual) ResumoHtml(r, bloco);
      bloco << "</section>\n";
      aberta = false;
    };
    auto abrir = [&](const Cabecalho& c) {
      fechar();
      empresaAtual = c.empresa;
      bloco << "<section class=\"empresa\">\n<header class=\"cab\"><h1>" << Html(c.titulo)
            << "</h1><div>" << Html(c.empresa) << "</div><div>Estabelecimento: " << Html(c.estab)
            << "</div><div>Período: " << Html(c.periodo) << "</div>";
      if (!c.emissao.empty()) bloco << "<div>" << Html(c.emissao) << "</div>";
      bloco << "</header>\n<table class=\"rel" << (documentos ? " doc" : "") << "\"><thead><tr>";
      if (!documentos) bloco << "<th>Descrição</th>";
      for (const ColunaRelatorio& col : colunas) bloco << "<th>" << Html(col.titulo) << "</th>";
      bloco << "</tr></thead><tbody>\n";
      aberta = true;
    };
    auto cabecalho = [&](const PrintedSection& s) {
      Cabecalho c = LerCabecalho(s);
      if (!aberta || c.empresa != atual.empresa) {
        abrir(c);
      } else if (c.titulo != atual.titulo) {
        bloco << "<tr class=\"h\"><td colspan=\"" << total << "\">" << Html(c.titulo)
              << "</td></tr>\n";
      }
      atual = c;
    };
    ValoresPorForma valoresDe(variaveis);
    auto linha = [&](const LinhaRelatorio& l) {
      if (!aberta) abrir(atual);
      bloco << "<tr class=\"" << ClasseDaLinha(l) << "\">";
      const std::vector<std::optional<std::string_view>>& v = valoresDe.De(*l.secao);
      if (!v.back()) {
        bloco << "<td colspan=\"" << total << "\">" << Html(l.texto) << "</td></tr>\n";
        return;
      }
      size_t c = 0;
      if (l.papel != TPapelLinha::Documento) {
        bloco << "<td"
              << (colunasTexto > 1 ? " colspan=\"" + std::to_string(colunasTexto) + "\"" : "")
              << ">" << Html(l.texto) << "</td>";
        c = documentos ? colunasTexto : 0;
      }
      for (; c < colunas.size(); ++c)
        bloco << "<td>" << (v[c] ? Html(*v[c]) : std::string()) << "</td>";
      bloco << "</tr>\n";
    };
    const size_t fim = FimDoBloco(inicios, k, report.Engine().Pages().size());
    PercorrerLinhas(report, inicios[k], fim, contextos[k], linha, cabecalho);
    if (k + 1 == inicios.size()) {
      fechar();
      bloco << "</body>\n</html>\n";
    }
    bloco.flush();
  });
}

}  // namespace zfis
