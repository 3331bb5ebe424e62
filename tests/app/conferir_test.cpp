// zfis conferir end to end: the book's ICMS as the report prints it against block E.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/zfis_cli.h"
#include "tests/livro/efd/efd_fechamento.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

const std::string kEfd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

// The sample's bytes with `trocar` applied to its first line that begins with `prefixo`.

void Gravar(const std::string& caminho, const std::string& bytes) {
  std::ofstream(caminho, std::ios::binary) << bytes;
}

void GravarLinhas(const std::string& caminho, const std::vector<std::string>& linhas) {
  std::ofstream out(caminho, std::ios::binary);
  for (const std::string& l : linhas) out << l << "\r\n";
}

// The fields of a check's line of the CSV output: verification, book, EFD, difference,
// situation.
std::vector<std::string> LinhaCsv(const std::string& csv, const std::string& verificacao) {
  std::istringstream in(csv);
  for (std::string l; std::getline(in, l);) {
    if (l.find("\"" + verificacao + "\"") == std::string::npos) continue;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::vector<std::string> campos;
    std::stringstream ss(l);
    for (std::string c; std::getline(ss, c, ';');) campos.push_back(c);
    return {campos.begin() + 6, campos.end()};
  }
  return {};
}

class Conferir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kEfd)) GTEST_SKIP() << "sem " << kEfd;
  }
  PastaTeste pasta_;
};

TEST_F(Conferir, TheRealEfdAgreesInEveryCheck) {
  const std::string livro = pasta_ / "livro.db";
  ASSERT_EQ(Zfis({"import-efd", kEfd, "--db", livro}).status, 0);
  const Execucao e = Zfis({"conferir", "--db", livro, "--format", "csv"});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(LinhaCsv(e.out, "ICMS das saídas x débitos (E110)"),
            (std::vector<std::string>{"135,99", "135,99", "0,00", "confere"}));
  EXPECT_EQ(LinhaCsv(e.out, "ICMS das entradas x créditos (E110)"),
            (std::vector<std::string>{"709,06", "709,06", "0,00", "confere"}));
  EXPECT_EQ(e.out.find("diverge"), std::string::npos) << e.out;
  EXPECT_NE(e.err.find("Posto Santo Antônio (empresa 1), 01/09/2020 a 30/09/2020: confere com a "
                       "apuração da EFD"),
            std::string::npos)
      << e.err;
  // The same table through the report's renderers.
  const Execucao texto = Zfis({"conferir", "--db", livro});
  EXPECT_EQ(texto.status, 0);
  EXPECT_NE(texto.out.find("ICMS das saídas x débitos (E110)"), std::string::npos);
  const Execucao pdf = Zfis({"conferir", "--db", livro, "--format", "pdf", "-o", pasta_ / "c.pdf"});
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  std::ifstream in(pasta_ / "c.pdf", std::ios::binary);
  std::string inicio(4, '\0');
  in.read(inicio.data(), 4);
  EXPECT_EQ(inicio, "%PDF");
}

// What openpyxl reads of the check's workbook: the sheets, the header row with its setup,
// then per row its cells (numbers marked "n:") and whether it is bold.
const char* const kLeitorXlsx = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("SHEETS|" + "|".join(wb.sheetnames))
ws = wb.worksheets[0]
print("SETUP|%s|%s|%s|%s|%s" % (ws.freeze_panes, ws.auto_filter.ref, ws.page_setup.orientation,
                                ws.page_setup.paperSize, ws["A1"].font.b))
for row in ws.iter_rows():
    cells = [("n:%r|%s" % (c.value, c.number_format)) if isinstance(c.value, (int, float))
             else str(c.value if c.value is not None else "") for c in row]
    print("ROW|" + "|".join(cells))
    if row[0].font.b and row[0].row > 1:
        print("MARKED|%s" % row[5].value)
)";

// The reader's lines for the workbook at `arquivo`.
std::vector<std::string> LerXlsx(const PastaTeste& pasta, const std::string& arquivo) {
  Gravar(pasta / "leitor.py", kLeitorXlsx);
  const std::string saida = pasta / "leitor.txt";
  const std::string cmd =
      "/usr/bin/python3 '" + pasta / "leitor.py" + "' '" + arquivo + "' > '" + saida + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> linhas;
  std::ifstream in(saida);
  for (std::string l; std::getline(in, l);) linhas.push_back(l);
  return linhas;
}

TEST_F(Conferir, TheSpreadsheetHoldsTheTableWithNumericFigures) {
  const std::string livro = pasta_ / "livro.db", arquivo = pasta_ / "c.xlsx";
  ASSERT_EQ(Zfis({"import-efd", kEfd, "--db", livro}).status, 0);
  const Execucao semArquivo = Zfis({"conferir", "--db", livro, "--format", "xlsx"});
  EXPECT_EQ(semArquivo.status, 1);
  EXPECT_NE(semArquivo.err.find("precisa de um arquivo de saída"), std::string::npos);
  const Execucao e = Zfis({"conferir", "--db", livro, "--format", "xlsx", "-o", arquivo});
  ASSERT_EQ(e.status, 0) << e.err;
  const std::vector<std::string> linhas = LerXlsx(pasta_, arquivo);
  ASSERT_GE(linhas.size(), 4u);
  EXPECT_EQ(linhas[0], "SHEETS|Conferência");
  EXPECT_EQ(linhas[1], "SETUP|A2|A1:J12|landscape|9|True");
  EXPECT_EQ(linhas[2],
            "ROW|Empresa|Estabelecimento|Apelido|Data inicial|Data final|Verificação|No livro|"
            "Na EFD|Diferença|Situação");
  EXPECT_EQ(linhas[3],
            "ROW|n:1|0|n:1|0|Posto Santo Antônio|01/09/2020|30/09/2020|ICMS das saídas x débitos "
            "(E110)|n:135.99|#,##0.00|n:135.99|#,##0.00|n:0|#,##0.00|confere");
  for (const std::string& l : linhas) EXPECT_EQ(l.rfind("MARKED|", 0), std::string::npos) << l;
}

TEST_F(Conferir, AChangedAnalyticalRowShowsItsDifferenceAndExits3) {
  // The first exit row with ICMS gets 10,00 more: the books say 145,99, the file's own
  // assessment still 135,99.
  std::string alterado;
  {
    std::ifstream in(kEfd, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    alterado = b.str();
  }
  size_t p = 0;
  for (;;) {
    p = alterado.find("\n|C190|", p + 1);
    ASSERT_NE(p, std::string::npos);
    const size_t fim = alterado.find('\n', p + 1);
    std::string linha = alterado.substr(p + 1, fim - p - 1);
    std::vector<std::string> f;
    std::stringstream ss(linha);
    for (std::string c; std::getline(ss, c, '|');) f.push_back(c);
    if (f.size() > 7 && f[3][0] == '5' && f[7] != "0") {
      const double icms = std::stod(f[7].replace(f[7].find(','), 1, ".")) + 10;
      char novo[32];
      std::snprintf(novo, sizeof novo, "%.2f", icms);
      std::string v = novo;
      v[v.find('.')] = ',';
      f[7] = v;
      std::string nova;
      for (size_t i = 1; i < f.size(); ++i) nova += "|" + f[i];
      nova += linha.back() == '\r' ? "|\r" : "|";
      alterado = alterado.substr(0, p + 1) + nova + alterado.substr(fim);
      break;
    }
  }
  const std::string arquivo = pasta_ / "alterado.txt", livro = pasta_ / "livro.db";
  Gravar(arquivo, alterado);
  ASSERT_EQ(Zfis({"import-efd", arquivo, "--db", livro}).status, 0);
  const Execucao e = Zfis({"conferir", "--db", livro, "--format", "csv"});
  EXPECT_EQ(e.status, 3) << e.err;
  EXPECT_EQ(LinhaCsv(e.out, "ICMS das saídas x débitos (E110)"),
            (std::vector<std::string>{"145,99", "135,99", "10,00", "diverge"}));
  EXPECT_EQ(LinhaCsv(e.out, "ICMS das entradas x créditos (E110)").back(), "confere");
  EXPECT_NE(e.err.find("DIVERGE da apuração da EFD em 1 de"), std::string::npos) << e.err;
  // The spreadsheet marks that check, and only it.
  const std::string planilha = pasta_ / "c.xlsx";
  ASSERT_EQ(Zfis({"conferir", "--db", livro, "--format", "xlsx", "-o", planilha}).status, 3);
  std::vector<std::string> marcadas;
  for (const std::string& l : LerXlsx(pasta_, planilha))
    if (l.rfind("MARKED|", 0) == 0) marcadas.push_back(l);
  EXPECT_EQ(marcadas, (std::vector<std::string>{"MARKED|ICMS das saídas x débitos (E110)"}));
}

TEST_F(Conferir, ConsolidatedServicesAgreeWithTheirAssessment) {
  const std::string arquivo = pasta_ / "telecom.txt", livro = pasta_ / "livro.db";
  GravarLinhas(arquivo, test::FecharEfd({
                            "|0000|014|0|01092020|30092020|Telecom Teste SA|33444555000166||MG|"
                            "0019876540011|3106200|||A|0|",
                            "|0001|0|",
                            "|0990|0|",
                            "|C001|1|",
                            "|C990|0|",
                            "|D001|0|",
                            "|D695|22|1|1|5000|01092020|30092020|ARQ092020||",
                            "|D696|000|5307|25|71000|70000|17500|0|0|1000||",
                            "|D696|040|5307|0|292,52|0|0|0|0|0||",
                            "|D990|0|",
                            "|E001|0|",
                            "|E100|01092020|30092020|",
                            "|E110|17500|0|0|0|0|0|0|0|0|17500|0|17500|0|0|",
                            "|E990|0|",
                        }));
  ASSERT_EQ(Zfis({"import-efd", arquivo, "--db", livro}).status, 0);
  const Execucao e = Zfis({"conferir", "--db", livro, "--format", "csv"});
  EXPECT_EQ(e.status, 0) << e.err << e.out;
  EXPECT_EQ(LinhaCsv(e.out, "ICMS das saídas x débitos (E110)"),
            (std::vector<std::string>{"17500,00", "17500,00", "0,00", "confere"}));
}

TEST_F(Conferir, WithoutBlockEThereIsNothingToCompare) {
  const std::string arquivo = pasta_ / "sem_e.txt", livro = pasta_ / "livro.db";
  // The sample without its block E, the closing counts made right again.
  std::vector<std::string> linhas;
  {
    std::ifstream in(kEfd, std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.rfind("|E", 0) == 0) continue;
      linhas.push_back(l);
      if (l.rfind("|9999|", 0) == 0) break;
    }
  }
  GravarLinhas(arquivo, test::FecharEfd(linhas));
  const Execucao imp = Zfis({"import-efd", arquivo, "--db", livro});
  ASSERT_EQ(imp.status, 0) << imp.err;
  const Execucao e = Zfis({"conferir", "--db", livro});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "");
  EXPECT_NE(e.err.find("não tem apuração do ICMS (bloco E da EFD) importada"), std::string::npos)
      << e.err;
  EXPECT_NE(e.err.find("nada a conferir"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace zfis::test
