#include "host/framework/engine.h"

#include <gtest/gtest.h>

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

TEST_F(EngineTest, FirstSectionOpensAPageWithHeadingAndColumnHeaders) {
  EXPECT_EQ(report.Engine().CurrentPage(), 0);
  Line("a");
  EXPECT_EQ(PageAndSection(report.Engine()),
            (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 8}}));
  // The heading event comes before section 1 is laid, so its variables are on it.
  EXPECT_EQ(events, (std::vector<int>{1, 8}));
  const PrintedSection& heading = report.Engine().Pages()[0].Sections[0];
  ASSERT_NE(heading.Variable("RPagina"), nullptr);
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
      EXPECT_EQ(s.Variable("RValor"), nullptr);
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
  EXPECT_EQ(total.Variable("RBase"), nullptr);
  EXPECT_EQ(total.Variable("RValor"), nullptr);
  const PrintedSection& doc = *secs[3];
  EXPECT_EQ(doc.Variable("RBase"), nullptr);
  ASSERT_NE(doc.Variable("RValor"), nullptr);  // its column is visible in section 9
  EXPECT_EQ(*doc.Variable("RValor"), "2,00");
}

TEST_F(EngineTest, VolatileVariablesAreKeptApart) {
  report.RepParam("REmissao", "22/12/2026");
  Line("a");
  const PrintedSection& heading = *report.Engine().Sections()[0];
  EXPECT_EQ(heading.Variable("REmissao"), nullptr);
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
  EXPECT_EQ(report.Variable("REstabelecimento"), "3");
}

}  // namespace
}  // namespace zfis
