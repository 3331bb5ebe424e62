// The outputs accountants work with, read back as they would be: the CSV files as a
// spreadsheet reads them, the XLSX through openpyxl, and their figures against the
// report's own totals.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "host/render/linhas.h"
#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

using Linha = std::vector<std::string>;

// A CSV of ";" with quotes and CRLF after a byte-order mark, as a spreadsheet in Portuguese
// reads it. Fails the test on a malformed file.
std::vector<Linha> LerCsv(const std::string& texto) {
  // The fatal ASSERT macros need a function returning void, so this helper uses EXPECT: a missing
  // mark fails the test, yet reading goes on and a vector is still returned. An empty text gives
  // an empty vector, so callers that index the header need a size check or a text known to hold
  // one.
  EXPECT_EQ(texto.rfind("\xEF\xBB\xBF", 0), 0u) << "sem marca de ordem de bytes";
  std::vector<Linha> out;
  Linha atual;
  std::string campo;
  bool aspas = false;
  // Starts after the three bytes of the mark, which would otherwise become part of the first
  // header name and keep Coluna from finding it.
  for (size_t i = 3; i < texto.size(); ++i) {
    const char c = texto[i];
    if (aspas) {
      // Inside quotes a doubled quote stands for one, and ";" or a line break is plain text. The
      // field "a;""b""" reads as a;"b": the first quote opens, each pair adds one quote, the last
      // one closes.
      if (c == '"' && i + 1 < texto.size() && texto[i + 1] == '"') {
        campo += '"';
        ++i;
      } else if (c == '"') {
        aspas = false;
      } else {
        campo += c;
      }
    } else if (c == '"') {
      aspas = true;
    } else if (c == ';') {
      atual.push_back(campo);
      campo.clear();
    } else if (c == '\r') {
      // The CR adds nothing to the field; the LF after it ends the record. Each half checks for
      // the other, so a lone CR and a lone LF both fail.
      EXPECT_TRUE(i + 1 < texto.size() && texto[i + 1] == '\n') << "CR sem LF";
    } else if (c == '\n') {
      EXPECT_TRUE(i > 0 && texto[i - 1] == '\r') << "linha sem CRLF";
      atual.push_back(campo);
      campo.clear();
      out.push_back(std::move(atual));
      // A moved-from vector is valid but its contents are unspecified; clearing it makes the next
      // record start empty.
      atual.clear();
    } else {
      campo += c;
    }
  }
  // A record is stored only at its LF, so text left over here means the file ended in the middle
  // of one.
  EXPECT_TRUE(atual.empty() && campo.empty()) << "última linha sem CRLF";
  return out;
}

// Columns are looked up by name, so the tests hold when columns move. A missing name fails the
// test and gives 0, which keeps the caller's indexing valid for a row that has at least one field.
size_t Coluna(const Linha& cabecalho, const std::string& nome) {
  for (size_t i = 0; i < cabecalho.size(); ++i)
    if (cabecalho[i] == nome) return i;
  ADD_FAILURE() << "sem a coluna " << nome;
  return 0;
}

// "1.234,56" or "1234,56" in cents.
int64_t Cents(const std::string& s) {
  // Text that is not an amount fails the test and counts as 0, so the sums that use it can go on.
  std::optional<int64_t> v = CentavosDeTexto(s);
  EXPECT_TRUE(v.has_value()) << "não é um valor: '" << s << "'";
  return v.value_or(0);
}

// The order matters: both TotaisDoPeriodo and the sums of the flat data keep their nine figures in
// this order, and the vectors are compared position by position.
const char* const kValores[] = {"Valor Contábil", "Base Imposto", "Valor Imposto",
                                "Isentas",        "Outras",       "Base ST",
                                "Valor ST",       "FCP ST",       "ST Deduzido"};

// The result of one print run: the process outcome, and the bytes of the file it wrote, empty when
// no file appeared.
struct Saida {
  Execucao exec;
  std::string texto;
};

// Runs the print command on a book with the output going to a file, the given options last. A
// nonzero status fails the test without stopping it, so the caller's own checks on the text still
// run.
Saida Imprimir(const std::string& livro, const Args& opcoes, const std::string& arquivo) {
  Saida s;
  s.exec = Zfis(Mais({"print", "--db", livro, "-o", arquivo}, opcoes));
  EXPECT_EQ(s.exec.status, 0) << s.exec.err;
  if (Existe(arquivo)) s.texto = LerArquivo(arquivo);
  return s;
}

// The period line of each company and movement in the printed-lines CSV, in cents.
std::map<std::pair<std::string, std::string>, std::vector<int64_t>> TotaisDoPeriodo(
    const std::vector<Linha>& csv) {
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> out;
  // The header must be present at csv[0]; both indexes serve for the rows below it.
  const size_t desc = Coluna(csv[0], "Descrição"), grupo = Coluna(csv[0], "Grupo");
  for (size_t i = 1; i < csv.size(); ++i) {
    const Linha& l = csv[i];
    // The caption alone picks the period lines, since it is worded differently for entries and
    // exits around this common part.
    if (l[desc].find(" do Período de ") == std::string::npos) continue;
    EXPECT_EQ(l[grupo], "") << "o grupo fica vazio na linha do período";
    auto& v = out[{l[0], l[1]}];
    // Appending, not adding, makes a repeated period line show: a second one for the same company
    // and movement would give 18 figures instead of 9 and fail the comparison with the sums.
    for (const char* c : kValores) v.push_back(Cents(l[Coluna(csv[0], c)]));
  }
  return out;
}

TEST(SaidasCsv, LinhasTemEmpresaMovimentoEGrupoSoDentroDosGrupos) {
  PastaTeste pasta;
  Saida s = Imprimir(LivroExemplo(), {"--format", "csv"}, pasta / "r.csv");
  const std::vector<Linha> csv = LerCsv(s.texto);
  ASSERT_GT(csv.size(), 10u);
  EXPECT_EQ(csv[0][0], "Empresa");
  EXPECT_EQ(csv[0][1], "Movimento");
  const size_t desc = Coluna(csv[0], "Descrição"), grupo = Coluna(csv[0], "Grupo");
  // Called only for its check: the test fails if the column is missing, and the index is not
  // needed.
  Coluna(csv[0], "Valor Contábil");
  std::set<std::string> empresas, movimentos;
  for (size_t i = 1; i < csv.size(); ++i) {
    const Linha& l = csv[i];
    // A short row must stop the test here, because the lines below index it by header position.
    ASSERT_EQ(l.size(), csv[0].size()) << i;
    empresas.insert(l[0]);
    movimentos.insert(l[1]);
    const std::string& d = l[desc];
    // The national totals and the period line stand outside the groups, so their group is blank;
    // the other lines must name one.
    if (d == "Total no Brasil" || d == "Total no Exterior" ||
        d.find(" do Período de ") != std::string::npos)
      EXPECT_EQ(l[grupo], "") << d;
    else
      EXPECT_NE(l[grupo], "") << d;
    // Inside a group, a caption starting with "Total " must end in that group's own name. This
    // catches a total printed after the group has already changed to the next one.
    if (d.rfind("Total ", 0) == 0 && l[grupo] != "" && d != "Total " + l[grupo])
      ADD_FAILURE() << "o total de um grupo leva o próprio grupo: " << d << " em " << l[grupo];
  }
  // Comparing whole sets catches an unexpected company or movement as well as a missing one.
  EXPECT_EQ(empresas,
            (std::set<std::string>{"1 - Comercial Exemplo Ltda", "2 - Indústria Modelo S.A."}));
  EXPECT_EQ(movimentos, (std::set<std::string>{"Entradas", "Saídas"}));
}

// The flat data adds up to the period lines, in both modes, and names what the lines only
// code.
TEST(SaidasCsv, DadosSomamOsTotaisDoPeriodoENomeiamOQueAsLinhasCodificam) {
  for (const char* modelo : {"totais", "detalhado"}) {
    SCOPED_TRACE(modelo);
    PastaTeste pasta;
    Saida linhas =
        Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "csv"}, pasta / "linhas.csv");
    Saida dados = Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "csv-dados"},
                           pasta / "dados.csv");
    const std::vector<Linha> csv = LerCsv(dados.texto);
    ASSERT_GT(csv.size(), 10u);
    const Linha& h = csv[0];
    std::map<std::pair<std::string, std::string>, std::vector<int64_t>> somas;
    for (size_t i = 1; i < csv.size(); ++i) {
      const Linha& l = csv[i];
      ASSERT_EQ(l.size(), h.size());
      // The flat data keeps code and name in separate columns; joining them as "1 - Comercial
      // Exemplo Ltda" gives the key that the printed lines carry in their first column.
      const std::string empresa = l[Coluna(h, "Empresa")] + " - " + l[Coluna(h, "Nome da Empresa")];
      auto& v = somas[{empresa, l[Coluna(h, "Movimento")]}];
      // On the first row of a key this makes nine zeros; on later rows the size is already nine
      // and the sums stay as they are.
      v.resize(9);
      for (int k = 0; k < 9; ++k) {
        const std::string& t = l[Coluna(h, kValores[k])];
        // The flat data must write 1234,56 and not 1.234,56. Cents accepts both, so the sums alone
        // would not notice a separator.
        EXPECT_EQ(t.find('.'), std::string::npos) << "sem separador de milhar: " << t;
        v[static_cast<size_t>(k)] += Cents(t);
      }
      EXPECT_EQ(l[Coluna(h, "UF")].size(), 2u) << i;
      EXPECT_NE(l[Coluna(h, "Estado")], "") << i;
      EXPECT_NE(l[Coluna(h, "Apelido da Filial")], "") << i;
      EXPECT_NE(l[Coluna(h, "CNPJ da Empresa")], "") << i;
      // Date, CFOP and operation are looked up only in the detailed mode, as Coluna fails the test
      // for a column that is not there.
      if (std::string(modelo) == "detalhado") {
        EXPECT_EQ(l[Coluna(h, "Data")].size(), 10u) << i;
        EXPECT_NE(l[Coluna(h, "CFOP")], "") << i;
        EXPECT_NE(l[Coluna(h, "Operação")], "") << i;
        // The person may be blank on a row; the name is required only when a code is given.
        if (!l[Coluna(h, "Pessoa")].empty()) {
          EXPECT_NE(l[Coluna(h, "Nome da Pessoa")], "") << i;
        }
      }
    }
    // The maps must match in keys as well as figures, so a company or movement found in only one
    // of the two outputs fails too.
    EXPECT_EQ(somas, TotaisDoPeriodo(LerCsv(linhas.texto)));
  }
}

// What openpyxl reads of a workbook: per sheet its size and charts, the numeric cells of
// "Relatório" with their captions, and the states of "Resumo por UF". One record a line,
// fields separated by "|", amounts in cents.
const char* const kLeitor = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print("SHEET|%s|%d|%d|%s|%s" % (ws.title, ws.max_row, len(ws._charts), ws.freeze_panes,
                                    ws.auto_filter.ref))
ws = wb["Relatório"]
print("SETUP|%s|%s|%s" % (ws.page_setup.orientation, ws.page_setup.paperSize,
                          ws.oddFooter.center.text))
for row in ws.iter_rows(min_row=2):
    a = row[0].value
    nums = [c.value for c in row[1:] if c.value is not None]
    if a and nums:
        if not all(isinstance(n, (int, float)) for n in nums):
            print("NAONUM|%s" % a)
        print("REL|%s|%s|%s" % (a, "bold" if row[0].font.b else "", "|".join(str(round(n * 100)) for n in nums)))
ws = wb["Resumo por UF"]
empresa = ""
for row in ws.iter_rows(min_row=1, values_only=True):
    if row[0] and row[1] is None and row[2] is None:
        empresa = row[0].split(" — ")[0]
    elif row[0] and row[0] != "UF" and row[1]:
        print("RES|%s|%s|%s" % (empresa, row[1], "|".join(str(round((v or 0) * 100)) for v in row[2:10])))
)";

// Writes the script to the test's folder, runs it with its output sent to a file, and splits each
// line at "|". The records by position: SHEET has title, rows, charts, frozen panes and filter;
// REL has caption, bold mark and amounts; RES has company, state and eight amounts.
std::vector<Linha> LerXlsx(const std::string& arquivo, const PastaTeste& pasta) {
  GravarArquivo(pasta / "leitor.py", kLeitor);
  const std::string saida = pasta / "leitor.txt";
  const std::string cmd =
      "/usr/bin/python3 '" + pasta / "leitor.py" + "' '" + arquivo + "' > '" + saida + "'";
  // A Python exception, such as a sheet name the workbook lacks, ends the script with a nonzero
  // status and fails here.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<Linha> out;
  for (const std::string& l : Linhas(LerArquivo(saida))) {
    Linha campos;
    std::stringstream in(l);
    // getline yields no field after a final "|". The records compared by their amounts end in a
    // number, so nothing is lost for them; Campos handles the case where the last field may be
    // blank.
    for (std::string c; std::getline(in, c, '|');) campos.push_back(c);
    out.push_back(campos);
  }
  return out;
}

// The state totals of the printed lines ("Total <state>" inside the state's group), per
// company and movement, entries' four figures then exits'.
std::map<std::pair<std::string, std::string>, std::vector<int64_t>> TotaisPorEstado(
    const std::vector<Linha>& csv) {
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> out;
  const size_t desc = Coluna(csv[0], "Descrição"), grupo = Coluna(csv[0], "Grupo"),
               nivel = Coluna(csv[0], "Nível");
  const size_t cols[4] = {Coluna(csv[0], "Valor Contábil"), Coluna(csv[0], "Base Imposto"),
                          Coluna(csv[0], "Valor Imposto"), Coluna(csv[0], "Valor ST")};
  for (size_t i = 1; i < csv.size(); ++i) {
    const Linha& l = csv[i];
    // Both conditions are needed: the level picks the depth of the state totals, and the caption
    // must be the total of the very group the line is in.
    if (l[nivel] != "1" || l[desc] != "Total " + l[grupo]) continue;
    // The key is company and state; the movement only chooses which half of the eight figures is
    // filled.
    auto& v = out[{l[0], l[grupo]}];
    // New figures start at zero, so a state with entries only keeps four zeros for its exits. The
    // workbook reader likewise turns blank cells into 0, and the two compare equal.
    v.resize(8);
    // Entries take positions 0 to 3 and exits 4 to 7: the exits' "Valor ST" (k = 3) goes to 4 + 3
    // = 7.
    const size_t base = l[1] == "Entradas" ? 0 : 4;
    for (size_t k = 0; k < 4; ++k) v[base + k] += Cents(l[cols[k]]);
  }
  return out;
}

// One parameter of the workbook test: the sample book, or, with efd set, a book the test first
// fills with import-efd.
struct CasoLivro {
  const char* nome;
  bool efd;
};
// GoogleTest finds this function by argument lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const CasoLivro& c, std::ostream* os) {
  *os << c.nome;
}

class SaidasXlsx : public ::testing::TestWithParam<CasoLivro> {};

TEST_P(SaidasXlsx, TresFolhasNumerosComoNumerosTotaisIguaisAoCsvEGrafico) {
  PastaTeste pasta;
  std::string livro = LivroExemplo();
  if (GetParam().efd) {
    // The imported book lives in the test's own folder, so the import starts from a fresh
    // database. If it fails the test stops, as there would be nothing to print.
    livro = pasta / "efd.db";
    Execucao imp =
        Zfis({"import-efd", "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt", "--db", livro});
    ASSERT_EQ(imp.status, 0) << imp.err;
  }
  Saida xlsx = Imprimir(livro, {"--format", "xlsx"}, pasta / "r.xlsx");
  Saida csv = Imprimir(livro, {"--format", "csv"}, pasta / "r.csv");
  // A zip file with entries begins with the letters PK, and an XLSX is a zip. Stopping here gives
  // a clearer message than a failure inside openpyxl.
  ASSERT_EQ(xlsx.texto.rfind("PK", 0), 0u) << "não é um arquivo zip";
  const std::vector<Linha> linhas = LerCsv(csv.texto);
  std::vector<std::string> folhas;
  std::vector<Linha> rel;
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> resumo;
  int graficos = 0;
  for (const Linha& r : LerXlsx(pasta / "r.xlsx", pasta)) {
    if (r[0] == "SHEET") {
      folhas.push_back(r[1]);
      if (r[1] == "Resumo por UF") graficos = std::stoi(r[3]);
      // Frozen panes and filter are required of the two sheets with rows of data, not of the
      // summary. "None" is how Python prints an attribute that is not set.
      if (r[1] != "Resumo por UF") {
        EXPECT_NE(r[4], "None") << r[1] << ": painéis congelados";
        EXPECT_NE(r[5], "None") << r[1] << ": autofiltro";
      }
    } else if (r[0] == "SETUP") {
      EXPECT_EQ(r[1], "landscape");
      EXPECT_EQ(r[2], "9");  // A4
      EXPECT_EQ(r[3], "Página &P de &N");
    } else if (r[0] == "NAONUM") {
      ADD_FAILURE() << "valor como texto na linha " << r[1];
    } else if (r[0] == "REL") {
      rel.push_back(r);
    } else if (r[0] == "RES") {
      auto& v = resumo[{r[1], r[2]}];
      // Fields 3 onward are the eight amounts. Appending makes a state listed twice for one
      // company grow past eight and fail the comparison below.
      for (size_t k = 3; k < r.size(); ++k) v.push_back(std::stoll(r[k]));
    }
  }
  EXPECT_EQ(folhas, (std::vector<std::string>{"Relatório", "Dados", "Resumo por UF"}));
  EXPECT_EQ(graficos, GetParam().efd ? 1 : 2);  // one chart per company
  // Every value line of the CSV is a row of "Relatório" with the same numbers, in order;
  // the totals lines bold.
  std::vector<Linha> valoresCsv;
  // The columns after the caption must hold amounts or blanks, since each filled one goes through
  // Cents.
  const size_t desc = Coluna(linhas[0], "Descrição");
  for (size_t i = 1; i < linhas.size(); ++i) {
    Linha v{linhas[i][desc]};
    // Blanks are skipped because the script skips empty cells too, while a zero stays in both.
    // "1.234,56" becomes "123456", the same text the script prints for the number 1234.56 after
    // multiplying by 100 and rounding.
    for (size_t c = desc + 1; c < linhas[i].size(); ++c)
      if (!linhas[i][c].empty()) v.push_back(std::to_string(Cents(linhas[i][c])));
    valoresCsv.push_back(v);
  }
  // Must stop the test on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(rel.size(), valoresCsv.size());
  for (size_t i = 0; i < rel.size(); ++i) {
    Linha v{rel[i][1]};
    // Skips the tag, caption and bold mark, leaving the amounts after the caption just as the CSV
    // side is built.
    v.insert(v.end(), rel[i].begin() + 3, rel[i].end());
    EXPECT_EQ(v, valoresCsv[i]);
    if (rel[i][1].find(" do Período de ") != std::string::npos) {
      EXPECT_EQ(rel[i][2], "bold");
    }
  }
  // The summary's figures are the report's state totals.
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> esperado =
      TotaisPorEstado(linhas);
  // Without this, a change in captions or levels that matched no state total could leave two empty
  // maps, and the comparison would pass having checked nothing.
  EXPECT_FALSE(esperado.empty());
  EXPECT_EQ(resumo, esperado);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Livros, SaidasXlsx,
                         ::testing::Values(CasoLivro{"exemplo", false}, CasoLivro{"efd", true}),
                         [](const auto& caso) { return std::string(caso.param.nome); });

// The lines of the HTML's report tables and its summary tables, read with an XML parser
// (the file is well-formed): "LIN|caption|cells..." and "RES|company|movement|state|4 cents".
const char* const kLeitorHtml = R"(
import sys, xml.etree.ElementTree as ET
ns = {"h": "http://www.w3.org/1999/xhtml"}
raiz = ET.parse(sys.argv[1]).getroot()
def texto(e): return "".join(e.itertext())
for sec in raiz.iter("{http://www.w3.org/1999/xhtml}section"):
    cls = sec.get("class")
    if cls == "empresa":
        for tr in sec.findall("h:table/h:tbody/h:tr", ns):
            print("LIN|" + "|".join(texto(td) for td in tr.findall("h:td", ns)))
    elif cls == "resumo":
        titulo = texto(sec.find("h:h2", ns)).split(" — ")
        for tr in sec.findall(".//h:table/h:tbody/h:tr", ns):
            tds = [texto(td) for td in tr.findall("h:td", ns)]
            kind = "TOT" if tr.get("class") == "t" else "RES"
            print("%s|%s|%s|%s|%s" % (kind, titulo[2], titulo[1], tds[1], "|".join(tds[2:6])))
)";

// Splits reader output into records, keeping a blank last field that getline would drop: "a|b|"
// gives a, b and an empty string. Table rows can end in an empty cell, and their cell count must
// survive for the comparisons.
std::vector<Linha> Campos(const std::string& texto) {
  std::vector<Linha> out;
  for (const std::string& l : Linhas(texto)) {
    Linha campos;
    std::stringstream in(l);
    for (std::string c; std::getline(in, c, '|');) campos.push_back(c);
    if (!l.empty() && l.back() == '|') campos.push_back("");
    out.push_back(campos);
  }
  return out;
}

// Runs an HTML reader script on one file and returns its records. Script and output have fixed
// names in the test's folder, so a second call with the same folder overwrites the first; the
// result is already in memory by then.
std::vector<Linha> Executar(const std::string& script, const std::string& arquivo,
                            const PastaTeste& pasta) {
  GravarArquivo(pasta / "leitor_html.py", script);
  const std::string saida = pasta / "leitor_html.txt";
  const std::string cmd =
      "/usr/bin/python3 '" + pasta / "leitor_html.py" + "' '" + arquivo + "' > '" + saida + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return Campos(LerArquivo(saida));
}

// The summary's state figures as the CSV's state totals give them: per company and state,
// the movement's four figures.
std::map<std::tuple<std::string, std::string, std::string>, std::vector<int64_t>> Estados(
    const std::vector<Linha>& csv) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<int64_t>> out;
  for (const auto& [chave, v] : TotaisPorEstado(csv)) {
    for (int k = 0; k < 2; ++k) {
      // Cuts the eight figures in two: k = 0 takes positions 0 to 3, the entries, and k = 1 takes
      // 4 to 7, the exits.
      std::vector<int64_t> m(v.begin() + 4 * k, v.begin() + 4 * k + 4);
      // A half that is all zeros is left out, so a state with exits only is expected in the exits'
      // table and not in the entries' one.
      if (m != std::vector<int64_t>(4, 0))
        out[{chave.first, k == 0 ? "Entradas" : "Saídas", chave.second}] = m;
    }
  }
  return out;
}

TEST(SaidasHtml, TabelasLidasPorUmParserTemOsTotaisDoCsvEOResumoPorUF) {
  for (const char* modelo : {"totais", "detalhado"}) {
    SCOPED_TRACE(modelo);
    PastaTeste pasta;
    Saida html =
        Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "html"}, pasta / "r.html");
    Saida csv = Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "csv"}, pasta / "r.csv");
    // A bound on size, so that markup cannot grow to dwarf the data: the page, summary included,
    // may take at most three times the bytes of the CSV.
    EXPECT_LE(html.texto.size(), 3 * csv.texto.size());
    const std::vector<Linha> linhas = LerCsv(csv.texto);
    std::vector<Linha> periodoHtml, periodoCsv;
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<int64_t>> resumo;
    for (const Linha& l : Executar(kLeitorHtml, pasta / "r.html", pasta)) {
      // The size is checked before l[1] is read, as a table row may have few cells or none. The
      // tag is then dropped, leaving caption and amounts.
      if (l[0] == "LIN" && l.size() > 2 && l[1].find(" do Período de ") != std::string::npos)
        periodoHtml.push_back(Linha(l.begin() + 1, l.end()));
      // Fields 1 to 3 are company, movement and state, and 4 to 7 the amounts. A state repeated in
      // one table would collect eight amounts and fail against the four from Estados.
      if (l[0] == "RES")
        for (size_t k = 4; k < 8; ++k) resumo[{l[1], l[2], l[3]}].push_back(Cents(l[k]));
    }
    const size_t desc = Coluna(linhas[0], "Descrição");
    for (size_t i = 1; i < linhas.size(); ++i)
      if (linhas[i][desc].find(" do Período de ") != std::string::npos) {
        Linha v{linhas[i][desc]};
        // The amounts stay as text here, so the page must match the CSV in format and column order
        // as well as in value.
        for (const char* c : kValores) v.push_back(linhas[i][Coluna(linhas[0], c)]);
        periodoCsv.push_back(v);
      }
    EXPECT_EQ(periodoCsv.size(), 4u);  // two companies, two movements
    EXPECT_EQ(periodoHtml, periodoCsv);
    EXPECT_GT(resumo.size(), 50u);
    EXPECT_EQ(resumo, Estados(linhas));
    Saida sem = Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "html", "--sem-resumo"},
                         pasta / "s.html");
    EXPECT_EQ(sem.texto.find("class=\"resumo\""), std::string::npos);
    // Proves that the marker is really what the summary writes; otherwise its absence with
    // --sem-resumo would mean nothing.
    EXPECT_NE(html.texto.find("class=\"resumo\""), std::string::npos);
  }
}

// Returns what a shell command writes to standard output, or an empty string if the pipe cannot be
// opened. The exit status is dropped, so callers must judge by the text.
std::string Comando(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Whatever the options, the states of the summary add up to the period line of their
// movement: every state total is found once, in both modes.
class ResumoOpcoes : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(ResumoOpcoes, EstadosSomamOPeriodo) {
  const auto& [opcoes, modelo] = GetParam();
  Args args{"--modelo", modelo};
  // Splits the option string at spaces: "--quebra filial" gives two arguments and the empty string
  // gives none.
  std::stringstream in(opcoes);
  for (std::string a; in >> a;) args.push_back(a);
  PastaTeste pasta;
  Saida html = Imprimir(LivroExemplo(), Mais(args, {"--format", "html"}), pasta / "r.html");
  Saida csv = Imprimir(LivroExemplo(), Mais(args, {"--format", "csv"}), pasta / "r.csv");
  const std::vector<Linha> linhas = LerCsv(csv.texto);
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> totais, periodo;
  // TOT records come from the summary rows of class "t". Their four amounts are kept per company
  // and movement; a second total row would make eight and fail.
  for (const Linha& l : Executar(kLeitorHtml, pasta / "r.html", pasta))
    if (l[0] == "TOT")
      for (size_t k = 4; k < 8; ++k) totais[{l[1], l[2]}].push_back(Cents(l[k]));
  const size_t desc = Coluna(linhas[0], "Descrição");
  for (size_t i = 1; i < linhas.size(); ++i)
    if (linhas[i][desc].find(" do Período de ") != std::string::npos)
      for (const char* c : {"Valor Contábil", "Base Imposto", "Valor Imposto", "Valor ST"}) {
        bool tem = false;
        // The columns printed can depend on the options, so a column missing from the header
        // counts as 0 instead of failing in Coluna; the summary must then show zero for it.
        for (const std::string& h : linhas[0]) tem = tem || h == c;
        periodo[{linhas[i][0], linhas[i][1]}].push_back(tem ? Cents(linhas[i][Coluna(linhas[0], c)])
                                                            : 0);
      }
  EXPECT_EQ(periodo.size(), 4u);
  EXPECT_EQ(totais, periodo);
}

// Nine option strings by two modes make 18 cases, each run as a test of its own.
INSTANTIATE_TEST_SUITE_P(
    Opcoes, ResumoOpcoes,
    ::testing::Combine(::testing::Values("", "--quebra filial", "--quebra-inicial-operacao",
                                         "--detalhar-operacao", "--total-contribuinte",
                                         "--quebra-movimento --quebra filial", "--estab 1",
                                         "--estab 1 --quebra filial", "--imposto st"),
                       ::testing::Values("totais", "detalhado")),
    [](const auto& caso) {
      // Turns the parameters into a valid test name: "--quebra filial" with "totais" becomes
      // "__quebra_filial_totais". The mode at the end keeps the two runs of one option apart.
      std::string n = std::string(std::get<0>(caso.param)) + "_" + std::get<1>(caso.param);
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// The PDF ends each company with one summary page per movement; its text holds every
// state's name with the report's tax for it.
TEST(SaidasPdf, PaginasDoResumoTemCadaEstadoComOImpostoDoRelatorio) {
  PastaTeste pasta;
  Saida pdf = Imprimir(LivroExemplo(), {"--format", "pdf"}, pasta / "r.pdf");
  Saida sem = Imprimir(LivroExemplo(), {"--format", "pdf", "--sem-resumo"}, pasta / "s.pdf");
  Saida csv = Imprimir(LivroExemplo(), {"--format", "csv"}, pasta / "r.csv");
  auto paginas = [](const std::string& arquivo) {
    const std::string info = Comando("pdfinfo '" + arquivo + "'");
    // The 6 added below is the length of "Pages:"; stoi skips the blanks after it and stops at the
    // end of the number. If pdfinfo gave no such line the result is -1, which fails the checks on
    // the page count.
    const size_t p = info.find("Pages:");
    return p == std::string::npos ? -1 : std::stoi(info.substr(p + 6));
  };
  // The copy without summaries gives the length of the report alone, so the test needs no fixed
  // page count.
  const int relatorio = paginas(pasta / "s.pdf");
  ASSERT_GT(relatorio, 2);
  EXPECT_EQ(paginas(pasta / "r.pdf"), relatorio + 4);  // two companies, two movements each
  const auto estados = Estados(LerCsv(csv.texto));
  ASSERT_GT(estados.size(), 50u);
  // Pages of the summaries: those whose heading says so.
  std::map<std::pair<std::string, std::string>, std::string> textos;
  // Extracts one page per call, with first and last page equal, so that each text belongs to a
  // single company and movement.
  for (int p = 1; p <= relatorio + 4; ++p) {
    const std::string t = Comando("pdftotext -layout -f " + std::to_string(p) + " -l " +
                                  std::to_string(p) + " '" + pasta / "r.pdf" + "' -");
    for (const char* mov : {"Entradas", "Saídas"})
      if (t.find(std::string("Resumo por UF — ") + mov) != std::string::npos)
        textos[{Linhas(t)[0].substr(0, Linhas(t)[0].find("  ")), mov}] = t;
  }
  ASSERT_EQ(textos.size(), 4u);
  for (const auto& [chave, v] : estados) {
    const auto& [empresa, mov, estado] = chave;
    const std::string& t = textos[{empresa, mov}];
    bool achou = false;
    for (const std::string& l : Linhas(t))
      if (l.find(" " + estado + " ") != std::string::npos &&
          l.find(TextoDeCentavos(v[2])) != std::string::npos)
        achou = true;
    EXPECT_TRUE(achou) << empresa << " " << mov << " " << estado << " " << TextoDeCentavos(v[2]);
  }
}

// The amounts of a text ("1.234,56", "-0,50"), in order; a cut one would not read whole.
std::multiset<std::string> Valores(const std::string& texto) {
  std::multiset<std::string> out;
  std::string token;
  // Ends a token: kept if it reads as an amount, dropped if not, and cleared either way for the
  // next one.
  auto fim = [&]() {
    if (CentavosDeTexto(token)) out.insert(token);
    token.clear();
  };
  for (char c : texto) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-')
      token += c;
    else
      fim();
  }
  // Text that ends in an amount has no character after it to close the token, so it is closed
  // here.
  fim();
  return out;
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, whose top bits are 10.
// "Saídas" takes 7 bytes and counts 6, so accents do not make a line look wider than it is.
size_t Caracteres(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Text at 80, 120 and 200 columns keeps every amount of the report whole; the totals mode
// fits the width, leaving out only columns that are zero everywhere.
TEST(SaidasTexto, LarguraMantemCadaNumeroInteiro) {
  for (const char* modelo : {"totais", "detalhado"}) {
    PastaTeste pasta;
    Saida csv = Imprimir(LivroExemplo(), {"--modelo", modelo, "--format", "csv"}, pasta / "r.csv");
    const std::vector<Linha> linhas = LerCsv(csv.texto);
    const size_t primeiro = Coluna(linhas[0], "Valor Contábil");
    // Two sets of expected amounts: every filled cell, and the same without "0,00" for runs that
    // leave out columns of zeros.
    std::multiset<std::string> todos, semZeros;
    for (size_t i = 1; i < linhas.size(); ++i)
      for (size_t c = primeiro; c < linhas[i].size(); ++c)
        if (!linhas[i][c].empty()) {
          todos.insert(linhas[i][c]);
          if (linhas[i][c] != "0,00") semZeros.insert(linhas[i][c]);
        }
    for (int largura : {80, 120, 200}) {
      SCOPED_TRACE(std::string(modelo) + " " + std::to_string(largura));
      Execucao e = Zfis({"print", "--db", LivroExemplo(), "--modelo", modelo, "--largura",
                         std::to_string(largura)});
      ASSERT_EQ(e.status, 0) << e.err;
      const std::multiset<std::string> impressos = Valores(e.out);
      // The output says itself when it left out zero columns; only then are the zeros not
      // required.
      const bool omitiu = e.out.find("Colunas zeradas em todo o relatório") != std::string::npos;
      const std::multiset<std::string>& esperado = omitiu ? semZeros : todos;
      // At least as many, not exactly: the printed text may hold further amounts. Counting repeats
      // means that losing one of two equal amounts is still noticed.
      for (const std::string& v : esperado) EXPECT_GE(impressos.count(v), esperado.count(v)) << v;
      // Only the totals mode is held to the width; the detailed mode is checked just for its
      // amounts.
      if (std::string(modelo) == "totais") {
        for (const std::string& l : Linhas(e.out))
          EXPECT_LE(Caracteres(l), static_cast<size_t>(largura)) << l;
      }
      // At 200 columns there is room for the full set, so nothing may be left out.
      if (largura == 200) {
        EXPECT_FALSE(omitiu);
      }
    }
  }
}

// The demo prints the summary by state to the terminal and the whole report to the PDF;
// a cached sample book it cannot read is made again.
TEST(SaidasDemo, ResumoNoTerminalRelatorioNoPdfELivroDeCacheRefeito) {
  PastaTeste pasta;
  std::filesystem::create_directories(pasta / "cache/zfis");
  // Plants a file that is not a database where the demo looks for its cached book, so success
  // depends on replacing it. XDG_CACHE_HOME points into the test's folder, which keeps the run
  // away from the user's own cache.
  GravarArquivo(pasta / "cache/zfis/amostra.db", "não é um livro");
  Execucao e = Zfis({"demo", "--pdf", pasta / "demo.pdf", "--largura", "100"},
                    {{"XDG_CACHE_HOME", pasta / "cache"}});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.out.find("Resumo por UF — Entradas"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("Resumo por UF — Saídas"), std::string::npos);
  // This caption belongs to the report itself: it must be missing from the terminal and, further
  // down, present in the PDF.
  EXPECT_EQ(e.out.find("Total de Entradas do Período"), std::string::npos);
  for (const std::string& l : Linhas(e.out)) EXPECT_LE(Caracteres(l), 100u) << l;
  const std::string texto = Comando("pdftotext -layout '" + pasta / "demo.pdf" + "' -");
  EXPECT_NE(texto.find("Total de Entradas do Período"), std::string::npos);
  EXPECT_NE(texto.find("Resumo por UF — Saídas"), std::string::npos);
}

// Without -o the workbook's bytes would go to standard output. The command must refuse with status
// 1 and a message, having written nothing there.
TEST(SaidasXlsx, BinariosSoParaArquivo) {
  Execucao e = Zfis({"print", "--db", LivroExemplo(), "--format", "xlsx"});
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("precisa de um arquivo de saída"), std::string::npos) << e.err;
  EXPECT_EQ(e.out, "");
}

}  // namespace
}  // namespace zfis::test
