// zfis conferir: the book's ICMS as the report adds it up against the assessment of the
// same EFD files (block E). See livro/conferencia/conferencia.h for the checks.
#include "app/conferir.h"

#include <cmath>
#include <cstdio>

#include "app/executar.h"
#include "app/parametros.h"
#include "app/progresso.h"
#include "app/renderizar.h"
#include "host/framework/arena.h"
#include "host/framework/layout.h"
#include "host/render/section_log.h"
#include "host/render/tabela_xlsx.h"
#include "livro/conferencia/conferencia.h"

namespace zfis::app {

namespace {

// The page of the check: a heading, the columns, a group line per establishment and
// period, a line per check. Rendered by the report's own renderers.
const char* const kLayoutConferencia = R"JSON({
  "title": "Conferência com a apuração da EFD",
  "page": {"width": 842, "height": 595, "margins": {"left": 20, "right": 20, "top": 20, "bottom": 20}, "font": "DejaVu Sans"},
  "bands": [
    {"section": 1, "kind": "pageHeader", "name": "Cabeçalho", "height": 46, "fontSize": 8, "labels": [
      {"name": "etiTitulo", "left": 20, "top": 14, "width": 802, "text": "{RTitulo}", "bold": true, "fontSize": 11, "align": "center"},
      {"name": "etiLivro", "left": 20, "top": 0, "width": 560, "text": "Livro fiscal: {RLivro}", "bold": true, "fontSize": 9},
      {"name": "etiPagina", "left": 662, "top": 0, "width": 160, "text": "Página {RPagina} de {RTotalPaginas}", "align": "right"},
      {"name": "etiPeriodo", "left": 20, "top": 32, "width": 560, "text": "Período: {RPeriodo}"}
    ]},
    {"section": 2, "kind": "columnHeader", "name": "Colunas", "height": 16, "fontSize": 7, "labels": [
      {"name": "etiVerificacao", "left": 30, "top": 3, "width": 330, "caption": "Verificação", "bold": true},
      {"name": "etiNoLivro", "left": 370, "top": 3, "width": 110, "caption": "No livro (relatório)", "align": "right", "bold": true},
      {"name": "etiNaEfd", "left": 490, "top": 3, "width": 110, "caption": "Na EFD (bloco E)", "align": "right", "bold": true},
      {"name": "etiDiferenca", "left": 610, "top": 3, "width": 100, "caption": "Diferença", "align": "right", "bold": true},
      {"name": "etiSituacao", "left": 720, "top": 3, "width": 100, "caption": "Situação", "bold": true}
    ]},
    {"section": 8, "name": "Estabelecimento", "height": 16, "fontSize": 8, "labels": [
      {"name": "etiGrupo", "left": 20, "top": 3, "width": 802, "text": "{RGrupo}", "bold": true}
    ]},
    {"section": 10, "name": "Verificação", "height": 12, "fontSize": 7, "labels": [
      {"name": "etiLinhaVerificacao", "left": 30, "top": 1, "width": 330, "text": "{RVerificacao}", "column": "etiVerificacao"},
      {"name": "etiLinhaLivro", "left": 370, "top": 1, "width": 110, "text": "{RNoLivro}", "align": "right", "column": "etiNoLivro"},
      {"name": "etiLinhaEfd", "left": 490, "top": 1, "width": 110, "text": "{RNaEfd}", "align": "right", "column": "etiNaEfd"},
      {"name": "etiLinhaDiferenca", "left": 610, "top": 1, "width": 100, "text": "{RDiferenca}", "align": "right", "column": "etiDiferenca"},
      {"name": "etiLinhaSituacao", "left": 720, "top": 1, "width": 100, "text": "{RSituacao}", "column": "etiSituacao"}
    ]},
    {"section": 11, "name": "Veredito", "height": 16, "fontSize": 7.5, "labels": [
      {"name": "etiVeredito", "left": 30, "top": 2, "width": 792, "text": "{RVeredito}", "bold": true}
    ]}
  ]
})JSON";

std::string Valor(double v) {
  return FormatFloat("#,##0.00", v);
}

std::string Codigo(int estab) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", estab);
  return b;
}

// The report's figures for one establishment and period: one run per tax type, in the
// totals mode, by state.
FigurasLivro Figuras(const OpcoesConferir& o, const ApuracaoLivro& a,
                     const std::map<std::string, std::string>& ufs,
                     const std::function<void()>& aoRodar) {
  FigurasLivro f;
  auto rodar = [&](const std::string& imposto, const std::string& movimento) {
    PedidoImpressao p;
    p.livro = o.livro;
    p.pluginPath = o.pluginPath;
    p.armazenamento = "memoria";
    p.formato = "log";
    p.params = ValoresPadrao();
    p.params["pDataInicial"] = DateToStr(a.dtIni);
    p.params["pDataFinal"] = DateToStr(a.dtFin);
    p.params["pModelo"] = ValorModelo("totais");
    p.params["pQuebra"] = ValorQuebra("estado");
    p.params["pTipoImposto"] = ValorImposto(imposto);
    p.params["pTipoMovimento"] = ValorMovimento(movimento);
    p.params["pCodigoEstab"] = std::to_string(a.estab);
    p.progresso = false;
    p.empresas = {a.empresa};
    std::string log;
    p.aoImprimir = [&log](const TzrwReport& rel) { log = LogSecoes(rel); };
    ExecutarImpressao(p);
    aoRodar();
    return log;
  };
  f.icms = TotaisDoLog(rodar("icms", "entradas,saidas"), "RValorImposto", ufs);
  f.st = TotaisDoLog(rodar("st", "saidas"), "RValorSubTribut", ufs);
  f.complementar = TotaisDoLog(rodar("complementar", "saidas"), "RValorImposto", ufs);
  return f;
}

// One row per check, ";" between fields and decimal commas, as spreadsheets in Brazil read
// it; texts quoted.
std::string Csv(const std::vector<Conferencia>& conferencias) {
  auto texto = [](const std::string& s) {
    std::string r = "\"";
    for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
  };
  auto numero = [](double v) { return FormatFloat("0.00", v); };
  std::string r =
      "\xEF\xBB\xBF"
      "Empresa;Estabelecimento;Apelido;Data inicial;Data final;Verificação;No livro;"
      "Na EFD;Diferença;Situação\r\n";
  for (const Conferencia& c : conferencias) {
    const ApuracaoLivro& a = c.apuracao;
    for (const LinhaConferencia& l : c.linhas) {
      r += std::to_string(a.empresa) + ";" + std::to_string(a.estab) + ";" + texto(a.apelido) +
           ";" + DateToStr(a.dtIni) + ";" + DateToStr(a.dtFin) + ";" + texto(l.verificacao) + ";" +
           (l.informativa ? "" : numero(l.livro)) + ";" + numero(l.efd) + ";" +
           (l.informativa ? "" : numero(l.diferenca)) + ";" +
           (l.informativa ? "informativo"
            : l.diverge   ? "diverge"
                          : "confere") +
           "\r\n";
    }
  }
  return r;
}

// The CSV's rows as a spreadsheet: the figures as numbers, the checks that differ marked.
TabelaXlsx Xlsx(const std::vector<Conferencia>& conferencias) {
  TabelaXlsx t;
  t.folha = "Conferência";
  t.titulo = "Conferência com a apuração da EFD";
  t.colunas = {{"Empresa", 9},     {"Estabelecimento", 15}, {"Apelido", 24},  {"Data inicial", 12},
               {"Data final", 12}, {"Verificação", 48},     {"No livro", 15}, {"Na EFD", 15},
               {"Diferença", 15},  {"Situação", 12}};
  for (const Conferencia& c : conferencias) {
    const ApuracaoLivro& a = c.apuracao;
    for (const LinhaConferencia& l : c.linhas) {
      TabelaXlsx::Linha linha;
      linha.destaque = !l.informativa && l.diverge;
      linha.celulas = {static_cast<long long>(a.empresa),
                       static_cast<long long>(a.estab),
                       a.apelido,
                       DateToStr(a.dtIni),
                       DateToStr(a.dtFin),
                       l.verificacao};
      if (l.informativa) {
        linha.celulas.insert(linha.celulas.end(), {std::monostate{}, l.efd, std::monostate{}});
      } else {
        linha.celulas.insert(linha.celulas.end(), {l.livro, l.efd, l.diferenca});
      }
      linha.celulas.emplace_back(std::string(l.informativa ? "informativo"
                                             : l.diverge   ? "diverge"
                                                           : "confere"));
      t.linhas.push_back(std::move(linha));
    }
  }
  return t;
}

std::string Veredito(const Conferencia& c);

// One page with a table per establishment and period; the report's HTML renderer is laid
// out for the report's own columns.
std::string Html(const std::string& livro, const std::vector<Conferencia>& conferencias) {
  auto esc = [](const std::string& s) {
    std::string r;
    for (char c : s) {
      switch (c) {
        case '&':
          r += "&amp;";
          break;
        case '<':
          r += "&lt;";
          break;
        case '>':
          r += "&gt;";
          break;
        case '"':
          r += "&quot;";
          break;
        default:
          r += c;
      }
    }
    return r;
  };
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Conferência com a apuração da EFD</title>\n<style>\n"
      "body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 13px; margin: 16px; }\n"
      "h1 { font-size: 16px; text-align: center; }\n h2 { font-size: 14px; margin: 18px 0 4px; }\n"
      "table { border-collapse: collapse; width: 100%; }\n"
      "th, td { padding: 2px 8px; border-bottom: 1px solid #ddd; text-align: left; }\n"
      "td.n, th.n { text-align: right; white-space: nowrap; }\n"
      "tr.diverge td { color: #a00; font-weight: bold; }\n tr.info td { color: #555; }\n"
      "p.veredito { font-weight: bold; }\n</style>\n</head>\n<body>\n"
      "<h1>Conferência com a apuração da EFD</h1>\n<p>Livro fiscal: " +
      esc(livro) + "</p>\n";
  for (const Conferencia& c : conferencias) {
    const ApuracaoLivro& a = c.apuracao;
    h += "<section>\n<h2>Empresa " + std::to_string(a.empresa) + " " + esc(a.nomeEmpresa) +
         " - estabelecimento " + Codigo(a.estab) + " " + esc(a.apelido) + " - apuração de " +
         DateToStr(a.dtIni) + " a " + DateToStr(a.dtFin) +
         "</h2>\n<table>\n<thead><tr><th>Verificação</th><th class=\"n\">No livro "
         "(relatório)</th><th class=\"n\">Na EFD (bloco E)</th><th class=\"n\">Diferença</th>"
         "<th>Situação</th></tr></thead>\n<tbody>\n";
    for (const LinhaConferencia& l : c.linhas) {
      const char* classe = l.informativa ? "info" : l.diverge ? "diverge" : "confere";
      h += std::string("<tr class=\"") + classe + "\"><td>" + esc(l.verificacao) +
           "</td><td class=\"n\">" + (l.informativa ? "" : Valor(l.livro)) +
           "</td><td class=\"n\">" + Valor(l.efd) + "</td><td class=\"n\">" +
           (l.informativa ? "" : Valor(l.diferenca)) + "</td><td>" +
           (l.informativa ? "informativo"
            : l.diverge   ? "DIVERGE"
                          : "confere") +
           "</td></tr>\n";
    }
    h += "</tbody>\n</table>\n<p class=\"veredito\">" + esc(Veredito(c)) + "</p>\n</section>\n";
  }
  return h + "</body>\n</html>\n";
}

std::string Veredito(const Conferencia& c) {
  const ApuracaoLivro& a = c.apuracao;
  std::string onde = "Estabelecimento " + Codigo(a.estab) + " " + a.apelido + " (empresa " +
                     std::to_string(a.empresa) + "), " + DateToStr(a.dtIni) + " a " +
                     DateToStr(a.dtFin) + ": ";
  int comparadas = 0;
  double maior = 0;
  for (const LinhaConferencia& l : c.linhas) {
    if (l.informativa) continue;
    ++comparadas;
    if (l.diverge) maior = std::max(maior, std::fabs(l.diferenca));
  }
  const int n = c.Divergencias();
  if (n == 0) {
    return onde + "confere com a apuração da EFD (" + std::to_string(comparadas) +
           " verificações).";
  }
  return onde + "DIVERGE da apuração da EFD em " + std::to_string(n) + " de " +
         std::to_string(comparadas) + " verificações (maior diferença " + Valor(maior) + ").";
}

}  // namespace

int Conferir(const OpcoesConferir& o) {
  FiltroConferencia filtro;
  filtro.empresas = o.empresas;
  filtro.estabs = o.estabs;
  auto data = [](const std::string& texto, const char* nome) {
    const TDateTime d = texto.empty() ? 0 : StrToDateDef(texto, -1);
    if (d < 0) throw Exception(std::string(nome) + " inválida: '" + texto + "' (use dd/mm/aaaa).");
    return d;
  };
  filtro.dtIni = data(o.dataInicial, "Data inicial");
  filtro.dtFin = data(o.dataFinal, "Data final");
  const std::vector<ApuracaoLivro> apuracoes = LerApuracoes(o.livro, filtro);
  if (apuracoes.empty()) {
    std::fprintf(stderr,
                 "zfis conferir: o livro %s não tem apuração do ICMS (bloco E da EFD) "
                 "importada para os filtros escolhidos: nada a conferir.\n",
                 o.livro.c_str());
    return 0;
  }
  const auto ufs = UfsPorNome(o.livro);
  std::vector<Conferencia> conferencias;
  {
    // Three runs of the report per establishment and period.
    BarraProgresso barra("Conferindo");
    const long total = 3 * static_cast<long>(apuracoes.size());
    long feitas = 0;
    auto aoRodar = [&] { barra.Atualizar(++feitas, total); };
    for (const ApuracaoLivro& a : apuracoes) {
      conferencias.push_back(Comparar(a, Figuras(o, a, ufs, aoRodar)));
    }
    barra.Terminar();
  }

  auto rel = CriarRelatorioEnderecoBaixo(ReportLayout::FromJson(kLayoutConferencia));
  rel->RepParam("RTitulo", rel->Layout().Title());
  rel->RepParam("RLivro", o.livro);
  rel->RepParam("RPeriodo",
                DateToStr(apuracoes.front().dtIni) + " a " + DateToStr(apuracoes.back().dtFin));
  TzrwReport* r = rel.get();
  rel->SetOnImprimirSecao([r](TObject*, int secao) {
    if (secao != 1) return;
    r->RepParam("RPagina", std::to_string(std::max(1, r->Engine().CurrentPage())));
  });
  int divergentes = 0;
  for (const Conferencia& c : conferencias) {
    const ApuracaoLivro& a = c.apuracao;
    rel->RepParam("RGrupo", "Empresa " + std::to_string(a.empresa) + " " + a.nomeEmpresa +
                                " - estabelecimento " + Codigo(a.estab) + " " + a.apelido +
                                " - apuração de " + DateToStr(a.dtIni) + " a " +
                                DateToStr(a.dtFin));
    rel->MarcarCabecalhoGrupo(0);
    rel->RepPrintSection(8);
    for (const LinhaConferencia& l : c.linhas) {
      rel->RepParam("RVerificacao", l.verificacao);
      rel->RepParam("RNoLivro", l.informativa ? "" : Valor(l.livro));
      rel->RepParam("RNaEfd", Valor(l.efd));
      rel->RepParam("RDiferenca", l.informativa ? "" : Valor(l.diferenca));
      rel->RepParam("RSituacao", l.informativa ? "informativo" : l.diverge ? "DIVERGE" : "confere");
      rel->RepPrintSection(10);
    }
    const std::string veredito = Veredito(c);
    rel->RepParam("RVeredito", veredito);
    rel->RepPrintSection(11);
    rel->FecharGrupos(0);
    std::fprintf(stderr, "zfis conferir: %s\n", veredito.c_str());
    divergentes += c.Divergencias() > 0;
  }
  rel->Engine().Concluir();
  std::vector<std::pair<std::string, std::string>> saidas = {{o.formato, o.saida}};
  for (const std::string& s : o.outrasSaidas) {
    const size_t igual = s.find('=');
    if (igual == std::string::npos || igual == 0 || igual + 1 == s.size()) {
      throw Exception("Saída adicional inválida: '" + s + "' (use formato=arquivo).");
    }
    saidas.emplace_back(s.substr(0, igual), s.substr(igual + 1));
  }
  OpcoesSaida opcoes;
  opcoes.resumo = false;
  std::vector<std::unique_ptr<ArquivoSaida>> prontas;
  for (const auto& [formato, saida] : saidas) {
    if (formato == "csv-dados") {
      throw Exception("A conferência sai em text, csv, pdf, html, xlsx ou log, não em " + formato +
                      ".");
    }
    if (formato == "xlsx") {
      if (saida.empty()) {
        throw Exception("O formato xlsx precisa de um arquivo de saída (-o ARQUIVO).");
      }
      const TabelaXlsx tabela = Xlsx(conferencias);
      auto arquivo = std::make_unique<ArquivoSaida>(saida == "-" ? "/dev/stdout" : saida);
      arquivo->Gravar([&tabela](std::ostream& out) { RenderizarTabelaXlsx(tabela, out); });
      prontas.push_back(std::move(arquivo));
      continue;
    }
    if (formato != "csv" && formato != "html") {
      prontas.push_back(PrepararSaida(*rel, formato, saida, opcoes));
      continue;
    }
    // The report's CSV and HTML are laid out for its own columns: the check writes its
    // table.
    const std::string texto = formato == "csv" ? Csv(conferencias) : Html(o.livro, conferencias);
    if (saida.empty() || saida == "-") {
      std::fwrite(texto.data(), 1, texto.size(), stdout);
    } else {
      GravarArquivoCompleto(saida, [&texto](std::ostream& out) { out << texto; });
    }
  }
  for (auto& p : prontas) p->Confirmar();
  return divergentes ? 3 : 0;
}

}  // namespace zfis::app
