#include "host/render/render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/framework/cabecalho.h"
#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/pdf.h"

namespace zfis {
namespace {

namespace fs = std::filesystem;

const char* const kValores[] = {"RValorContabil",  "RBaseImposto",   "RValorImposto",
                                "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
                                "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};

// A two-page report over the real definition: a heading with a company name, a group line,
// document lines, totals at two levels, then a page end and one more totals line.
class RenderTest : public ::testing::Test {
 protected:
  RenderTest()
      : report(ReportLayout::Default()),
        cab(&report, false, false, false, false, false, {}, 12, 1, 1, "", "", false) {
    report.GetParams().Add("pDataInicial").SetAsString("01/03/2024");
    report.GetParams().Add("pDataFinal").SetAsString("31/03/2024");
    report.GetParams().Add("pModelo").SetAsString("1");
    report.NomeEmpresa = [](int) { return std::string("Comércio <Bom> & \"Barato\"; Ltda"); };
    report.SetOnImprimirSecao([this](TObject*, int s) {
      if (s == 1) cab.ImpressaoCabecalho();
    });
    cab.Executar(1);
    Grupo(30, "- Saídas");
    Grupo(30, "São Paulo");
    Grupo(48, "0001  Matriz");
    Documento("1021", "1.234,56", "222,22");
    Documento("1022", "1.000.000,00", "180.000,00");
    Total(48, "Total 0001  Matriz", "1.001.234,56");
    Total(30, "Total São Paulo", "1.001.234,56");
    report.RepEndOfPage(true);
    Total(30, "Total de Saídas do Período de 01/03/2024 a 31/03/2024", "1.001.234,56");
  }
  void Grupo(int left, const std::string& text) {
    report.LabelByName("etiQuebra").Left = left;
    report.RepParam("RQuebra", text);
    report.RepPrintSection(8);
  }
  void Valores(const std::string& contabil, const std::string& imposto) {
    for (const char* v : kValores) report.RepParam(v, "0,00");
    report.RepParam("RValorContabil", contabil);
    report.RepParam("RBaseImposto", contabil);
    report.RepParam("RValorImposto", imposto);
  }
  void Documento(const std::string& chave, const std::string& contabil,
                 const std::string& imposto) {
    report.RepParam("RChaveLctoFis", chave);
    report.RepParam("RDataLctoFis", "05/03/2024");
    report.RepParam("RNumeroNF", "4411");
    report.RepParam("REspecieNF", "NF");
    report.RepParam("RSerieNF", "1");
    report.RepParam("RCodigoPessoa", "77");
    report.RepParam("RCodigoCFOP", "5.102");
    report.RepParam("RAliqImposto", "18,00");
    Valores(contabil, imposto);
    report.RepPrintSection(9);
  }
  void Total(int left, const std::string& caption, const std::string& contabil) {
    report.LabelByName("etiTotal").Left = left;
    report.RepParam("RTotal", caption);
    Valores(contabil, "1,00");
    report.RepPrintSection(10);
  }
  std::string Render(const std::string& format) {
    std::ostringstream out;
    RenderizarRelatorio(report, format, out);
    return out.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  TzrwReport report;
  TzCabecalhoRelatorio cab;
};

// Display column (in characters) where a UTF-8 substring ends in a line.
long EndColumn(const std::string& line, const std::string& what) {
  size_t pos = line.find(what);
  if (pos == std::string::npos) return -1;
  std::string prefix = line.substr(0, pos + what.size());
  long cols = 0;
  for (unsigned char c : prefix) cols += (c & 0xC0) != 0x80;
  return cols;
}

TEST_F(RenderTest, TextRepeatsTheHeadingAndRightAlignsNumbersUnderTheirHeaders) {
  ASSERT_EQ(report.Engine().Pages().size(), 2u);
  std::ostringstream wide;
  RenderizarTexto(report, wide, 200);  // room for every caption on one line
  std::string text = wide.str();
  EXPECT_EQ(Count(text, "Total de Impostos por Estado"), 2u);
  EXPECT_EQ(Count(text, "Valor Contábil"), 2u);
  EXPECT_EQ(Count(text, "Página 2 de"), 1u);
  EXPECT_NE(text.find("Período: 01/03/2024 a 31/03/2024"), std::string::npos);
  auto lines = Lines(text);
  std::string header, doc1, doc2, total;
  for (const std::string& l : lines) {
    if (l.find("Valor Contábil") != std::string::npos && header.empty()) header = l;
    if (l.find("1021") != std::string::npos) doc1 = l;
    if (l.find("1022") != std::string::npos) doc2 = l;
    if (l.find("Total São Paulo") != std::string::npos) total = l;
  }
  ASSERT_FALSE(header.empty());
  long col = EndColumn(header, "Valor Contábil");
  EXPECT_EQ(EndColumn(doc1, "1.234,56"), col) << doc1;
  EXPECT_EQ(EndColumn(doc2, "1.000.000,00"), col) << doc2;
  EXPECT_EQ(EndColumn(total, "1.001.234,56"), col) << total;
  EXPECT_EQ(EndColumn(doc2, "180.000,00"), EndColumn(header, "Valor Imposto"));
  // Indentation follows the label's position.
  EXPECT_LT(total.find("Total"), lines[0].size());
  for (const std::string& l : lines) EXPECT_TRUE(l.empty() || l.back() != ' ') << l;
}

TEST_F(RenderTest, PdfHoldsTheCaptionsAndValuesOnTwoA4LandscapePages) {
  fs::path dir = fs::temp_directory_path() / ("zfis-pdf-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string pdf = (dir / "rel.pdf").string();
  OpcoesSaida semResumo;
  semResumo.resumo = false;
  RenderizarRelatorioArquivo(report, "pdf", pdf, semResumo);
  ASSERT_TRUE(fs::exists(pdf));
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  };
  std::string info = run("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("842 x 595 pts"), std::string::npos) << info;
  std::string text = run("pdftotext -layout '" + pdf + "' -");
  for (const char* expected :
       {"Total de Impostos por Estado", "Valor Contábil", "Base Imposto", "ST Deduzido", "- Saídas",
        "São Paulo", "1.000.000,00", "180.000,00", "5.102", "Total São Paulo",
        "Total de Saídas do Período de 01/03/2024 a 31/03/2024", "Comércio <Bom> & \"Barato\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_EQ(Count(text, "Total de Impostos por Estado"), 2u);
  EXPECT_EQ(Count(text, "Valor Contábil"), 2u);
  // With the summary by state: one more page, for the one movement, with the state's tax.
  RenderizarRelatorioArquivo(report, "pdf", pdf);
  info = run("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  text = run("pdftotext -layout -f 3 -l 3 '" + pdf + "' -");
  EXPECT_NE(text.find("Resumo por UF — Saídas"), std::string::npos) << text;
  EXPECT_NE(text.find("SP   São Paulo             1.001.234,56"), std::string::npos) << text;
  fs::remove_all(dir);
}

// Numbers and dates are drawn from their characters' glyphs, captions shaped whole: either
// way a text starts at its box's left edge, or ends at its right edge when right-aligned,
// as the PDF's own text layer places it.
TEST_F(RenderTest, PdfPlacesEachTextByItsBox) {
  fs::path dir = fs::temp_directory_path() / ("zfis-pdf-caixas-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string pdf = (dir / "rel.pdf").string();
  RenderizarRelatorioArquivo(report, "pdf", pdf);
  std::string html;
  {
    FILE* p = popen(("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) html.append(buf, n);
    pclose(p);
  }
  fs::remove_all(dir);
  struct Palavra {
    std::string texto;
    double xMin, xMax;
  };
  std::vector<Palavra> palavras;
  for (size_t p = html.find("<word "); p != std::string::npos; p = html.find("<word ", p + 1)) {
    auto atributo = [&](const std::string& nome) {
      size_t a = html.find(nome + "=\"", p) + nome.size() + 2;
      return std::stod(html.substr(a, html.find('"', a) - a));
    };
    size_t ini = html.find('>', p) + 1;
    palavras.push_back(
        {html.substr(ini, html.find("</word>", ini) - ini), atributo("xMin"), atributo("xMax")});
  }
  struct Caso {
    const char* texto;
    bool direita;  // the edge the text is placed by
    double borda;
  };
  // The text layer measures by the font's widths, a little apart from the shaped advances;
  // a misplaced glyph would move a text by points, not tenths.
  const Caso casos[] = {
      {"1021", false, 30},     {"05/03/2024", false, 74},   {"5.102", false, 260},
      {"18,00", true, 314},    {"1.234,56", true, 374},     {"1.000.000,00", true, 374},
      {"Contábil", true, 374}, {"1.001.234,56", true, 374}, {"180.000,00", true, 486},
      {"Imposto", true, 486},  {"0001", false, 48},
  };
  for (const Caso& c : casos) {
    double melhor = 1e9;  // the same text may be in other boxes too
    for (const Palavra& w : palavras)
      if (w.texto == c.texto)
        melhor = std::min(melhor, std::abs((c.direita ? w.xMax : w.xMin) - c.borda));
    EXPECT_LT(melhor, 0.5) << c.texto << "\n" << html;
  }
}

// A long report is drawn in parts side by side and joined: the joined file is one sound
// document (every object where its table says), with the pages, texts and summary of the
// file drawn whole, and the same bytes on every run.
TEST_F(RenderTest, PdfDrawnInPartsIsTheSameDocument) {
  fs::path dir = fs::temp_directory_path() / ("zfis-pdf-partes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto gerar = [&](std::size_t porParte, const std::string& nome) {
    std::ostringstream out;
    RenderizarPdfEmPartes(report, out, true, porParte);
    std::ofstream((dir / nome).string(), std::ios::binary) << out.str();
    return out.str();
  };
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  };
  auto semData = [](std::string pdf) {
    const size_t d = pdf.find("/CreationDate (");
    if (d != std::string::npos) pdf.erase(d, pdf.find(')', d) - d);
    return pdf;
  };
  const std::string inteiro = gerar(0, "inteiro.pdf");
  const std::string partes = gerar(1, "partes.pdf");
  EXPECT_NE(semData(inteiro), semData(partes));  // it really was drawn in parts
  EXPECT_EQ(semData(gerar(1, "de-novo.pdf")), semData(partes));
  EXPECT_EQ(semData(gerar(2, "duas.pdf")), semData(inteiro));  // one part of two pages

  // The cross-reference table: each object in use starts where it says.
  const size_t sx = partes.rfind("startxref\n");
  ASSERT_NE(sx, std::string::npos);
  const size_t xref = std::stoul(partes.substr(sx + 10));
  ASSERT_EQ(partes.compare(xref, 7, "xref\n0 "), 0);
  size_t pos = xref + 7;
  const size_t n = std::stoul(partes.substr(pos));
  pos = partes.find('\n', pos) + 1;
  size_t usados = 0;
  for (size_t i = 0; i < n; ++i, pos += 20) {
    const std::string entrada = partes.substr(pos, 20);
    if (entrada[17] != 'n') continue;
    ++usados;
    const std::string cabeca = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(partes.compare(std::stoul(entrada), cabeca.size(), cabeca), 0) << i;
  }
  EXPECT_GT(usados, 10u);
  EXPECT_EQ(partes.compare(pos, 8, "trailer\n"), 0);

  const std::string a = (dir / "inteiro.pdf").string(), b = (dir / "partes.pdf").string();
  auto paginas = [&](const std::string& f) {
    std::string info = run("pdfinfo '" + f + "' 2>&1");
    return info.substr(info.find("Pages:"),
                       info.find('\n', info.find("Pages:")) - info.find("Pages:"));
  };
  EXPECT_EQ(paginas(b), "Pages:           3");
  EXPECT_EQ(paginas(a), paginas(b));
  // Every message of the reader (a repaired table, a bad object) would show here too.
  const std::string texto = run("pdftotext -layout '" + b + "' - 2>&1");
  EXPECT_EQ(run("pdftotext -layout '" + a + "' - 2>&1"), texto);
  EXPECT_NE(texto.find("Resumo por UF — Saídas"), std::string::npos) << texto;
  EXPECT_EQ(Count(texto, "Total de Impostos por Estado"), 3u);  // the summary's too
  fs::remove_all(dir);
}

TEST_F(RenderTest, HtmlEscapesEveryText) {
  std::string html = Render("html");
  EXPECT_NE(html.find("Comércio &lt;Bom&gt; &amp; &quot;Barato&quot;; Ltda"), std::string::npos);
  EXPECT_EQ(html.find("<Bom>"), std::string::npos);
  EXPECT_EQ(Count(html, "<table class=\"rel doc\">"), 1u);  // one table per company
  EXPECT_NE(html.find("<meta charset=\"utf-8\"/>"), std::string::npos);
  EXPECT_NE(html.find("<td>1.000.000,00</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"d\"><td>1021</td><td>05/03/2024</td>"), std::string::npos);
}

TEST_F(RenderTest, CsvHasOneRowPerValueLineWithCompanyMovementLevelAndGroup) {
  report.RepParam("RTotal", "Quebra; com \"aspas\"");
  report.RepPrintSection(10);
  const std::string csv = Render("csv");
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);  // a byte-order mark for spreadsheets
  auto rows = Lines(csv.substr(3));
  ASSERT_EQ(rows.size(), 1u + 2 + 4);
  for (std::string& r : rows) {
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), '\r');
    r.pop_back();
  }
  EXPECT_EQ(rows[0].rfind("Empresa;Movimento;Página;Nível;Grupo;Descrição;Nr Lcto;Data;", 0), 0u)
      << rows[0];
  EXPECT_NE(rows[0].find(";Valor Contábil;Base Imposto;"), std::string::npos);
  EXPECT_EQ(rows[0].find("RTotal"), std::string::npos);
  const std::string empresa = "\"1 - Comércio <Bom> & \"\"Barato\"\"; Ltda\";Saídas;";
  EXPECT_EQ(rows[1].rfind(empresa + "1;2;São Paulo;;1021;05/03/2024;4411;NF;1;77;5.102;18,00;"
                                    "1.234,56;1.234,56;222,22;",
                          0),
            0u)
      << rows[1];
  // The sub-group's total, the group's total, then the closing lines outside every group.
  EXPECT_EQ(rows[3].rfind(empresa + "1;2;São Paulo;Total 0001  Matriz;;;;;;;;;1.001.234,56;", 0),
            0u)
      << rows[3];
  EXPECT_EQ(rows[4].rfind(empresa + "1;1;São Paulo;Total São Paulo;", 0), 0u) << rows[4];
  EXPECT_EQ(rows[5].rfind(empresa + "2;0;;Total de Saídas do Período", 0), 0u) << rows[5];
  EXPECT_EQ(rows[6].rfind(empresa + "2;1;;\"Quebra; com \"\"aspas\"\"\";", 0), 0u) << rows[6];
}

TEST_F(RenderTest, HiddenColumnsLeaveEveryOutput) {
  report.Engine().Clear();
  report.LabelByName("etiBaseICMS").Visible = false;
  Total(30, "Outra", "5,00");
  EXPECT_EQ(Render("text").find("Base Imposto"), std::string::npos);
  EXPECT_EQ(Render("html").find("Base Imposto"), std::string::npos);
  auto rows = Lines(Render("csv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("Base Imposto"), std::string::npos);
  EXPECT_NE(rows[1].find(";Outra;5,00;1,00;"), std::string::npos) << rows[1];
}

TEST_F(RenderTest, FailedRenderLeavesNoFile) {
  fs::path dir = fs::temp_directory_path() / ("zfis-out-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A folder that does not exist.
  std::string missing = (dir / "nao" / "existe.pdf").string();
  EXPECT_THROW(RenderizarRelatorioArquivo(report, "pdf", missing), Exception);
  EXPECT_FALSE(fs::exists(missing));
  // A target the rename cannot replace.
  fs::create_directories(dir / "pasta.csv" / "x");
  EXPECT_THROW(RenderizarRelatorioArquivo(report, "csv", (dir / "pasta.csv").string()), Exception);
  // A renderer that fails half-way keeps an earlier file intact.
  std::string kept = (dir / "rel.txt").string();
  std::ofstream(kept) << "anterior";
  EXPECT_THROW(GravarArquivoCompleto(kept,
                                     [](std::ostream& o) {
                                       o << "parcial";
                                       throw Exception("falhou");
                                     }),
               Exception);
  std::ifstream in(kept);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "anterior");
  EXPECT_THROW(RenderizarRelatorioArquivo(report, "docx", kept), Exception);
  // No temporary file is left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"pasta.csv", "rel.txt"}));
  // And a good render replaces the file whole.
  RenderizarRelatorioArquivo(report, "log", kept);
  std::ifstream again(kept);
  std::string log((std::istreambuf_iterator<char>(again)), {});
  EXPECT_EQ(log.rfind("p=1 s=1 ", 0), 0u);
  fs::remove_all(dir);
}

TEST(RenderFormat, FormatsAreKnownByName) {
  EXPECT_EQ(FormatoSaida("PDF"), TFormatoSaida::Pdf);
  EXPECT_EQ(FormatoSaida("log"), TFormatoSaida::Log);
  EXPECT_EQ(FormatoSaida("text"), TFormatoSaida::Texto);
  EXPECT_EQ(FormatoSaida("html"), TFormatoSaida::Html);
  EXPECT_EQ(FormatoSaida("csv"), TFormatoSaida::Csv);
  EXPECT_THROW(FormatoSaida("txt"), Exception);
}

}  // namespace
}  // namespace zfis
