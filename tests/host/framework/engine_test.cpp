#include "host/framework/engine.h"

#include <gtest/gtest.h>

#include <map>

#include "host/framework/cabecalho.h"
#include "tests/host/framework/small_layout.h"

namespace zfis {
namespace {

using testing::kBodyLines;
using testing::SmallLayout;

std::vector<std::pair<int, int>> PageAndSection(const PageEngine& e) {
  std::vector<std::pair<int, int>> out;
  for (const PrintedSection* s : e.Sections()) out.emplace_back(s->Page, s->Section);
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : report(SmallLayout()) {
    report.SetOnImprimirSecao([this](TObject* sender, int section) {
      EXPECT_EQ(sender, &report);
      events.push_back(section);
      if (section == 1) report.RepParam("RPagina", std::to_string(report.Engine().CurrentPage()));
    });
  }
  void Line(const std::string& text) {
    report.RepParam("RQuebra", text);
    report.RepPrintSection(8);
  }
  TzrwReport report;
  std::vector<int> events;
};

// A section's texts are packed with their lengths: lengths that take one, two and three
// bytes, empty texts and texts with any byte come back as printed.
TEST_F(EngineTest, SectionTextsOfAnyLengthComeBackAsPrinted) {
  const std::vector<std::string> textos = {"",
                                           "a",
                                           std::string(127, 'x'),
                                           std::string(128, 'y'),
                                           std::string(20000, 'z'),
                                           std::string("nul\0e\x80\xff", 7),
                                           "Ação"};
  for (const std::string& t : textos) Line(t);
  std::vector<std::string> lidos;
  for (const PrintedSection* s : report.Engine().Sections())
    if (s->Section == 8) lidos.emplace_back(*s->Variable("RQuebra"));
  EXPECT_EQ(lidos, textos);

  std::vector<std::pair<std::string, std::string>> vars;
  for (size_t i = 0; i < textos.size(); ++i) vars.emplace_back("V" + std::to_string(i), textos[i]);
  const PrintedSection ps = PrintedSection::FromParts(1, 8, TTipoBanda::Linha, 0, 12, {}, vars);
  ASSERT_EQ(ps.Variables().size(), textos.size());
  for (size_t i = 0; i < textos.size(); ++i) {
    EXPECT_EQ(ps.Variables()[i].second, textos[i]);
    EXPECT_EQ(*ps.Variable("V" + std::to_string(i)), textos[i]);
  }
}

TEST_F(EngineTest, FirstSectionOpensAPageWithHeadingAndColumnHeaders) {
  EXPECT_EQ(report.Engine().CurrentPage(), 0);
  Line("a");
  EXPECT_EQ(PageAndSection(report.Engine()),
            (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 8}}));
  // The heading event comes before section 1 is laid, so its variables are on it.
  EXPECT_EQ(events, (std::vector<int>{1, 8}));
  const PrintedSection& heading = report.Engine().Pages()[0].Sections[0];
  ASSERT_TRUE(heading.Variable("RPagina").has_value());
  EXPECT_EQ(*heading.Variable("RPagina"), "1");
  EXPECT_EQ(heading.Label("etiPagina")->Text, "Página 1");
  // Sections stack downwards from the top margin.
  const auto& secs = report.Engine().Pages()[0].Sections;
  EXPECT_EQ(secs[0].Top, 10);
  EXPECT_EQ(secs[1].Top, 30);
  EXPECT_EQ(secs[2].Top, 40);
}

TEST_F(EngineTest, EndOfPageStartsTheNextSectionOnANewPage) {
  Line("a");
  report.RepEndOfPage(true);
  report.RepEndOfPage(true);  // nothing open: no empty page
  EXPECT_EQ(report.Engine().Pages().size(), 1u);
  report.RepPrintSection(10);
  EXPECT_EQ(PageAndSection(report.Engine()),
            (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 8}, {2, 1}, {2, 2}, {2, 10}}));
  EXPECT_EQ(*report.Engine().Pages()[1].Sections[0].Variable("RPagina"), "2");
  // Ending the last page leaves no trailing empty page.
  report.RepEndOfPage(true);
  EXPECT_EQ(report.Engine().Pages().size(), 2u);
}

TEST_F(EngineTest, BlankLineIsRefusedAtTheTopOfAPage) {
  EXPECT_FALSE(report.CanPrintSection(8));  // no page yet: it would open one
  EXPECT_TRUE(report.CanPrintSection(10));
  EXPECT_TRUE(report.CanPrintSection(9));
  Line("a");
  EXPECT_TRUE(report.CanPrintSection(8));
  report.RepEndOfPage(true);
  EXPECT_FALSE(report.CanPrintSection(8));
  // A full page: the blank line would go to the top of the next one.
  for (int i = 0; i < kBodyLines; ++i) Line("x");
  EXPECT_FALSE(report.CanPrintSection(8));
  EXPECT_TRUE(report.CanPrintSection(10));
  EXPECT_FALSE(report.CanPrintSection(99));  // no such section
}

TEST_F(EngineTest, OverflowBreaksPagesAndRepeatsTheHeaders) {
  for (int i = 0; i < 2 * kBodyLines + 1; ++i) Line("l" + std::to_string(i));
  const auto& pages = report.Engine().Pages();
  ASSERT_EQ(pages.size(), 3u);
  for (const PrintedPage& p : pages) {
    ASSERT_GE(p.Sections.size(), 3u);
    EXPECT_EQ(p.Sections[0].Section, 1);
    EXPECT_EQ(p.Sections[1].Section, 2);
    EXPECT_EQ(*p.Sections[0].Variable("RPagina"), std::to_string(p.Number));
    for (const PrintedSection& s : p.Sections) {
      EXPECT_EQ(s.Page, p.Number);
      EXPECT_LE(s.Top + s.Height, 70);
    }
  }
  EXPECT_EQ(pages[0].Sections.size(), 2u + kBodyLines);
  EXPECT_EQ(pages[2].Sections.size(), 3u);
  EXPECT_EQ(*pages[1].Sections[2].Variable("RQuebra"), "l3");
  EXPECT_EQ(*pages[2].Sections[2].Variable("RQuebra"), "l6");
  EXPECT_EQ(events, (std::vector<int>{1, 8, 8, 8, 1, 8, 8, 8, 1, 8}));
}

TEST_F(EngineTest, SnapshotKeepsTheTextsOfItsMoment) {
  report.RepParam("RTotal", "Primeiro");
  report.RepParam("RBase", "1,00");
  report.LabelByName("etiTotal").Left = 28;
  report.RepPrintSection(10);
  report.RepParam("RTotal", "Segundo");
  report.LabelByName("etiTotal").Left = 46;
  report.RepPrintSection(10);
  auto secs = report.Engine().Sections();
  ASSERT_EQ(secs.size(), 4u);
  EXPECT_EQ(*secs[2]->Variable("RTotal"), "Primeiro");
  EXPECT_EQ(secs[2]->Label("etiTotal")->Left, 28);
  EXPECT_EQ(*secs[3]->Variable("RTotal"), "Segundo");
  EXPECT_EQ(secs[3]->Label("etiTotal")->Left, 46);
  EXPECT_EQ(*secs[3]->Variable("RBase"), "1,00");
  EXPECT_EQ(*secs[3]->Variable("RValor"), "");  // never set: empty text
}

TEST_F(EngineTest, SectionsOfOneBandKeepTheirOwnPlacesTextsAndVisibleLabels) {
  // Sections that share what does not change must still show each its own state, also
  // when a state comes back after another.
  struct Estado {
    int left;
    const char* total;
    bool valorVisivel;
  } estados[] = {
      {28, "A", true}, {46, "B", true}, {28, "C", false}, {28, "A", true}, {10, "", false}};
  for (const Estado& e : estados) {
    report.LabelByName("etiTotal").Left = e.left;
    report.LabelByName("etqTotalValor").Visible = e.valorVisivel;
    report.RepParam("RTotal", e.total);
    report.RepParam("RValor", std::string(e.total) + "v");
    report.RepPrintSection(10);
  }
  std::vector<const PrintedSection*> secs;
  for (const PrintedSection* s : report.Engine().Sections())
    if (s->Section == 10) secs.push_back(s);
  ASSERT_EQ(secs.size(), std::size(estados));
  for (size_t i = 0; i < std::size(estados); ++i) {
    SCOPED_TRACE(i);
    const Estado& e = estados[i];
    const PrintedSection& s = *secs[i];
    ASSERT_TRUE(s.Label("etiTotal"));
    EXPECT_EQ(s.Label("etiTotal")->Left, e.left);
    EXPECT_EQ(s.Label("etiTotal")->Moved, true);
    EXPECT_EQ(s.Label("etiTotal")->Text, e.total);
    EXPECT_EQ(*s.Variable("RTotal"), e.total);
    EXPECT_EQ(s.Label("etqTotalValor").has_value(), e.valorVisivel);
    if (e.valorVisivel) {
      EXPECT_EQ(*s.Variable("RValor"), std::string(e.total) + "v");
      EXPECT_EQ(s.Label("etqTotalValor")->Text, std::string(e.total) + "v");
    } else {
      EXPECT_FALSE(s.Variable("RValor").has_value());
    }
    EXPECT_EQ(s.LabelCount(), e.valorVisivel ? 3u : 2u);
  }
}

TEST_F(EngineTest, HiddenLabelsAndColumnsDisappearWithTheirVariables) {
  report.LabelByName("etiBase").Visible = false;        // a column: its fields go too
  report.LabelByName("etqTotalValor").Visible = false;  // one field only
  report.LabelByName("etiPessoa").Left = 55;
  report.SetObjCaption("etiPessoa", "Cliente");
  report.RepParam("RBase", "1,00");
  report.RepParam("RValor", "2,00");
  report.RepPrintSection(10);
  report.RepPrintSection(9);
  auto secs = report.Engine().Sections();
  const PrintedSection& cols = *secs[1];
  EXPECT_FALSE(cols.Label("etiBase"));
  ASSERT_TRUE(cols.Label("etiPessoa"));
  EXPECT_EQ(cols.Label("etiPessoa")->Text, "Cliente");
  EXPECT_EQ(cols.Label("etiPessoa")->Left, 55);
  const PrintedSection& total = *secs[2];
  EXPECT_FALSE(total.Label("etqTotalBase"));
  EXPECT_FALSE(total.Variable("RBase").has_value());
  EXPECT_FALSE(total.Variable("RValor").has_value());
  const PrintedSection& doc = *secs[3];
  EXPECT_FALSE(doc.Variable("RBase").has_value());
  ASSERT_TRUE(doc.Variable("RValor").has_value());  // its column is visible in section 9
  EXPECT_EQ(*doc.Variable("RValor"), "2,00");
}

TEST_F(EngineTest, VolatileVariablesAreKeptApart) {
  report.RepParam("REmissao", "22/12/2026");
  Line("a");
  const PrintedSection& heading = *report.Engine().Sections()[0];
  EXPECT_FALSE(heading.Variable("REmissao").has_value());
  EXPECT_EQ(heading.VolatileVariables(), (std::vector<std::string>{"REmissao"}));
  EXPECT_EQ(heading.Label("etiEmissao")->Text, "22/12/2026");
}

TEST_F(EngineTest, SectionPrintedFromTheHeadingEventStaysOnThatPage) {
  report.SetOnImprimirSecao([this](TObject*, int s) {
    if (s == 1) {
      report.RepParam("RQuebra", "do cabeçalho");
      report.RepPrintSection(8);
    }
  });
  report.RepParam("RTotal", "x");
  report.RepPrintSection(10);
  EXPECT_EQ(PageAndSection(report.Engine()),
            (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 8}, {1, 10}}));
  const auto& secs = report.Engine().Pages()[0].Sections;
  EXPECT_EQ(*secs[2].Variable("RQuebra"), "do cabeçalho");
  EXPECT_EQ(secs[2].Top, 40);
  EXPECT_EQ(secs[3].Top, 50);
}

TEST_F(EngineTest, UnknownSectionRaisesAndPrintsNothing) {
  EXPECT_THROW(report.RepPrintSection(7), Exception);
  EXPECT_TRUE(report.Engine().Pages().empty());
}

// Each page as its body lines' texts ("8:G" a group line, "9:x" a document line,
// "10:T" a totals line), a continuation heading marked with "+".
std::vector<std::vector<std::string>> Corpos(const PageEngine& e) {
  std::vector<std::vector<std::string>> out;
  for (const PrintedPage& p : e.Pages()) {
    std::vector<std::string> linhas;
    for (const PrintedSection& s : p.Sections) {
      if (s.Section <= 2) continue;
      const std::optional<std::string_view> v = s.Variable(s.Section == 8   ? "RQuebra"
                                                           : s.Section == 9 ? "RPessoa"
                                                                            : "RTotal");
      linhas.push_back(std::to_string(s.Section) + ":" + (v ? std::string(*v) : "") +
                       (s.Continuacao ? "+" : ""));
    }
    out.push_back(linhas);
  }
  return out;
}

class EngineGrupos : public EngineTest {
 protected:
  void Cabecalho(int nivel, const std::string& texto) {
    report.MarcarCabecalhoGrupo(nivel);
    Line(texto);
  }
  void Documento(const std::string& texto) {
    report.RepParam("RPessoa", texto);
    report.RepPrintSection(9);
  }
  void Total(const std::string& texto) {
    report.RepParam("RTotal", texto);
    report.RepPrintSection(10);
  }
};

TEST_F(EngineGrupos, CabecalhoNaoFicaSozinhoNoPeDaPagina) {
  Documento("a");
  Documento("b");
  Cabecalho(0, "G");  // would fit alone in the last line of the page
  Documento("c");
  EXPECT_EQ(Corpos(report.Engine()),
            (std::vector<std::vector<std::string>>{{"9:a", "9:b"}, {"8:G", "9:c"}}));
}

TEST_F(EngineGrupos, PaginaQueContinuaUmGrupoRepeteSeusCabecalhos) {
  Cabecalho(0, "Mov");
  Cabecalho(2, "SP");
  Documento("1");
  Documento("2");
  Documento("3");
  Total("Total SP");
  report.FecharGrupos(2);
  Cabecalho(2, "RJ");  // replaces SP inside Mov
  Documento("4");
  EXPECT_EQ(Corpos(report.Engine()),
            (std::vector<std::vector<std::string>>{
                {"8:Mov", "8:SP", "9:1"},
                {"8:Mov (continuação)+", "8:SP (continuação)+", "9:2"},
                {"8:Mov (continuação)+", "8:SP (continuação)+", "9:3"},
                {"8:Mov (continuação)+", "8:SP (continuação)+", "10:Total SP"},
                {"8:Mov (continuação)+", "8:RJ", "9:4"}}));
  // The end of the page ends the groups: the next page starts afresh.
  report.RepEndOfPage(true);
  Documento("5");
  EXPECT_EQ(Corpos(report.Engine()).back(), (std::vector<std::string>{"9:5"}));
}

TEST_F(EngineGrupos, ConcluirDeixaOCabecalhoRetidoNaPaginaENumeraAsPaginas) {
  TzrwReport r(ReportLayout::FromJson(
      R"({"title": "T", "page": {"width": 300, "height": 80,
          "margins": {"left": 10, "right": 10, "top": 10, "bottom": 10}},
          "bands": [
            {"section": 1, "kind": "pageHeader", "height": 20, "labels": [
              {"name": "etiPagina", "left": 10, "width": 80, "text": "Página {RPagina} de {RTotalPaginas}"},
              {"name": "etiEmissao", "left": 100, "width": 80, "text": "Emissão: {REmissao}", "volatile": true}]},
            {"section": 8, "height": 10, "labels": [
              {"name": "etiQuebra", "left": 10, "width": 200, "field": "RQuebra"}]}]})"));
  r.SetOnImprimirSecao([&r](TObject*, int s) {
    if (s != 1) return;
    r.RepParam("RPagina", std::to_string(r.Engine().CurrentPage()));
    r.RepParam("REmissao", "24/12/2026");
  });
  r.RepPrintSection(8);
  r.RepEndOfPage(true);
  r.MarcarCabecalhoGrupo(0);
  r.RepParam("RQuebra", "último");
  r.RepPrintSection(8);
  ASSERT_EQ(r.Engine().Pages().size(), 2u);
  EXPECT_EQ(r.Engine().Pages()[1].Sections.size(), 1u) << "the heading waits for a line";
  r.Engine().Concluir();
  ASSERT_EQ(r.Engine().Pages()[1].Sections.size(), 2u);
  EXPECT_EQ(*r.Engine().Pages()[1].Sections[1].Variable("RQuebra"), "último");
  EXPECT_EQ(r.Engine().Pages()[0].Sections[0].Label("etiPagina")->Text, "Página 1 de 2");
  EXPECT_EQ(r.Engine().Pages()[1].Sections[0].Label("etiPagina")->Text, "Página 2 de 2");
  // Regression: numbering the pages emptied the other templated texts of the heading.
  EXPECT_EQ(r.Engine().Pages()[1].Sections[0].Label("etiEmissao")->Text, "Emissão: 24/12/2026");
}

TEST(EngineHeading, HeadingObjectFillsTheHeadingOfEveryPage) {
  TzrwReport report(SmallLayout());
  report.GetParams().Add("pDataInicial").SetAsString("01/03/2024");
  report.GetParams().Add("pDataFinal").SetAsString("31/03/2024");
  report.NomeEmpresa = [](int code) { return code == 7 ? std::string("Empresa Sete") : ""; };
  TzCabecalhoRelatorio cab(&report, false, false, false, false, false, {Variant(11), Variant(11)},
                           12, 1, 1, "", "", false);
  report.SetOnImprimirSecao([&](TObject*, int s) {
    if (s == 1) cab.ImpressaoCabecalho();
  });
  cab.Executar(7);
  report.RepParam("RTipo", " - Saída");
  report.RepPrintSection(10);
  report.RepEndOfPage(true);
  cab.Executar(8);
  report.RepPrintSection(10);
  auto secs = report.Engine().Sections();
  const PrintedSection& h1 = *secs[0];
  EXPECT_EQ(*h1.Variable("RTitulo"), "Pequeno");
  EXPECT_EQ(h1.Label("etiTitulo")->Text, "Pequeno - Saída");
  EXPECT_EQ(report.Variable("REmpresa"), "8");  // no name: the code alone
  EXPECT_EQ(report.Variable("REstabelecimento"), "Todos");
  EXPECT_EQ(report.Variable("RPeriodo"), "01/03/2024 a 31/03/2024");
  EXPECT_EQ(*secs[3]->Variable("RPagina"), "2");
  EXPECT_EQ(report.Variable("REmissao"), DateToStr(Date()));
  EXPECT_EQ(cab.CodigoEmpresa(), 8);
  EXPECT_EQ(cab.Argumentos().i1, 12);
  EXPECT_EQ(cab.Argumentos().colunas.size(), 2u);

  TzCabecalhoRelatorio one(&report, false, false, false, false, false, {}, 12, 1, 1, " 3 ", "",
                           false);
  one.Executar(7);
  one.ImpressaoCabecalho();
  EXPECT_EQ(report.Variable("REmpresa"), "7 - Empresa Sete");
  EXPECT_EQ(report.Variable("REstabelecimento"), "0003");
}

// What the heading says of the selection: the tax type in words, each establishment by code
// and nick-name, the filters in force, the dates as read.
TEST(EngineHeading, NomeiaOImpostoOsEstabelecimentosEOsFiltros) {
  struct Caso {
    std::map<std::string, std::string> params;
    std::string estab, imposto, estabelecimentos, filtros, periodo;
  };
  const Caso casos[] = {
      {{{"pTipoImposto", "1"}, {"pTipoMovimento", "1,2"}},
       "",
       "ICMS",
       "Todos",
       "nenhum",
       "01/03/2024 a 31/03/2024"},
      {{{"pTipoImposto", "13"},
        {"pSiglaEstado", "sp, RJ"},
        {"pCodigoCFOP", "5102;6.102"},
        {"pTipoMovimento", "2"},
        {"pListarAgropecuario", "1"},
        {"pDataInicial", "1/3/24"}},
       "3, 5",
       "ICMS Substituição Tributária",
       "0003 Loja Centro, 0005",
       "UF SP, RJ; CFOP 5.102, 6.102; só saídas; só produtores rurais",
       "01/03/2024 a 31/03/2024"},
      {{{"pTipoImposto", "10"}, {"pTipoMovimento", "1"}, {"pCodigoCFOP", "0"}},
       "0",
       "IPI",
       "Todos",
       "só entradas",
       "01/03/2024 a 31/03/2024"},
  };
  for (const Caso& c : casos) {
    TzrwReport report(SmallLayout());
    report.ApelidoEstabelecimento = [](int empresa, int estab) {
      return empresa == 7 && estab == 3 ? std::string("Loja Centro") : "";
    };
    report.GetParams().Add("pDataInicial").SetAsString("01/03/2024");
    report.GetParams().Add("pDataFinal").SetAsString("31/03/2024");
    for (const auto& [k, v] : c.params) report.GetParams().Add(k).SetAsString(v);
    TzCabecalhoRelatorio cab(&report, false, false, false, false, false, {}, 12, 1, 1, c.estab, "",
                             false);
    cab.Executar(7);
    cab.ImpressaoCabecalho();
    EXPECT_EQ(report.Variable("RImposto"), c.imposto) << c.estab;
    EXPECT_EQ(report.Variable("REstabelecimento"), c.estabelecimentos) << c.estab;
    EXPECT_EQ(report.Variable("RFiltros"), c.filtros) << c.estab;
    EXPECT_EQ(report.Variable("RPeriodo"), c.periodo) << c.estab;
  }
}

}  // namespace
}  // namespace zfis
