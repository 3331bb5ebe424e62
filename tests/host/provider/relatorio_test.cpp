// The real report over the real provider and the sample book: what the provider delivers
// must make both print modes add up alike.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/framework/arena.h"
#include "host/framework/layout.h"
#include "host/render/section_log.h"
#include "livro/sample.h"
#include "tests/support/livro_teste.h"
#include "tests/support/report_setup.h"

namespace zfis::test {
namespace {

// Runs the report over a generated sample book with varying parameters and judges it by its text
// log of printed sections. Log() applies the provider settings, prints the report and returns that
// log; Analisar() turns it into a list of LinhaLog, one section number with its variables per
// line. TotaisFinais() and ConferirSubtotais() then work on that list, while some tests compare
// the raw logs directly. The book is generated once for the suite, and its folder also serves as
// the provider's temporary folder.
struct LinhaLog {
  int secao = 0;
  std::map<std::string, std::string> vars;
};

// Reads "p=1 s=10 etiTotal@120 RTotal="Total ..." RValorContabil="1,00"" lines.
std::vector<LinhaLog> Analisar(const std::string& log) {
  std::vector<LinhaLog> r;
  std::istringstream in(log);
  for (std::string linha; std::getline(in, linha);) {
    if (linha.rfind("p=", 0) != 0) continue;
    size_t s = linha.find(" s=");
    if (s == std::string::npos) continue;
    LinhaLog l;
    l.secao = std::atoi(linha.c_str() + s + 3);
    // A variable is recognised by =" and its name runs back to the previous space, so unquoted
    // items such as p=1 or etiTotal@120 are passed over.
    for (size_t pos = linha.find("=\""); pos != std::string::npos; pos = linha.find("=\"", pos)) {
      size_t ini = linha.rfind(' ', pos);
      std::string nome = linha.substr(ini + 1, pos - ini - 1);
      std::string valor;
      size_t k = pos + 2;
      for (; k < linha.size() && linha[k] != '"'; ++k) {
        // A backslash is dropped and the character after it taken literally, so an escaped quote
        // does not end the value.
        if (linha[k] == '\\' && k + 1 < linha.size()) ++k;
        valor += linha[k];
      }
      l.vars[nome] = valor;
      // Resuming after the closing quote keeps text inside a value from being taken for another
      // variable.
      pos = k + 1;
    }
    r.push_back(std::move(l));
  }
  return r;
}

// "1.234,56" -> 123456 (an empty text is 0).
long long Centavos(const std::string& t) {
  std::string d;
  for (char c : t) {
    // Dropping the separators gives cents only when the text has two decimals: "-12,30" becomes
    // -1230, but "1,5" would become 15.
    if (c == '-' || (c >= '0' && c <= '9')) d += c;
  }
  // A lone "-" counts as 0 too, since std::stoll throws when there are no digits.
  return d.empty() || d == "-" ? 0 : std::stoll(d);
}

const std::vector<std::string> kValores = {
    "RValorContabil",  "RBaseImposto",   "RValorImposto",
    "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
    "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};

std::string Valores(const LinhaLog& l, bool semIcms) {
  std::string s;
  for (const auto& v : kValores) {
    if (semIcms && (v == "RBaseImposto" || v == "RValorImposto")) continue;
    auto it = l.vars.find(v);
    // A missing variable shows as "-" and an empty one as nothing, so the comparison tells them
    // apart.
    s += v + "=" + (it == l.vars.end() ? "-" : it->second) + " ";
  }
  return s;
}

std::vector<std::string> ColunasSem(bool semIcms) {
  std::vector<std::string> r;
  for (const auto& v : kValores) {
    if (!(semIcms && (v == "RBaseImposto" || v == "RValorImposto"))) r.push_back(v);
  }
  return r;
}

// Checks that every totals line right after document lines holds their sums in the given
// columns; returns how many such lines there were.
int ConferirSubtotais(const std::vector<LinhaLog>& detalhado,
                      const std::vector<std::string>& colunas, const std::string& nome) {
  std::map<std::string, long long> soma;
  int subtotais = 0;
  bool emDocumentos = false;
  for (const auto& l : detalhado) {
    // Skipping without touching emDocumentos lets a run of documents that crosses a page keep
    // adding to the same sums.
    if (l.secao == 1 || l.secao == 2) continue;  // a new page inside the lines
    if (l.secao == 8 && l.vars.count("RQuebra") && l.vars.at("RQuebra").ends_with(" (continuação)"))
      continue;  // and the headings it repeats
    if (l.secao == 9) {
      // Sums restart at the first document of a run. Documents of 1,00 and 2,50 followed by a
      // total leave 350 to compare with it.
      if (!emDocumentos) soma.clear();
      emDocumentos = true;
      for (const auto& v : colunas) soma[v] += Centavos(l.vars.count(v) ? l.vars.at(v) : "");
      continue;
    }
    // Only the first total after documents is checked: in sections 9, 9, 10, 10 the second total
    // finds emDocumentos already false, as it may cover more than the last run.
    if (l.secao == 10 && emDocumentos) {
      ++subtotais;
      for (const auto& v : colunas) {
        // A column the totals line does not print is left unchecked, whereas one missing from a
        // document line adds 0.
        if (!l.vars.count(v)) continue;
        EXPECT_EQ(Centavos(l.vars.at(v)), soma[v])
            << nome << " " << l.vars.at("RTotal") << " " << v;
      }
    }
    emDocumentos = false;
  }
  return subtotais;
}

class RelatorioAmostraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new PastaTemporaria();
    livro_ = pasta_->Arquivo("amostra.db");
    GerarLivroExemplo(livro_, 1);
  }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }

  std::string Log(std::map<std::string, std::string> extra,
                  ArmazenamentoProvedor armazenamento = ArmazenamentoProvedor::Memoria,
                  bool resumo = true) {
    ConfiguracaoProvedor c;
    c.caminhoLivro = livro_;
    c.armazenamento = armazenamento;
    c.resumoDoLivro = resumo;
    c.pastaTemporaria = pasta_->Caminho();
    ConfiguracaoTemporaria cfg(c);
    // A quarter of the sample book, both movements.
    std::map<std::string, std::string> p = {{"pDataInicial", "01/01/2024"},
                                            {"pTipoMovimento", "1;2"}};
    // Applied after the defaults, so a case can replace them: pTipoMovimento "2" leaves one
    // movement instead of "1;2".
    for (auto& [k, v] : extra) p[k] = v;
    auto rel = test::CreateReport(p, {1, 2});
    test::PrintThroughPlugin(*rel);
    return LogSecoes(*rel);
  }

  static PastaTemporaria* pasta_;
  static std::string livro_;
};
PastaTemporaria* RelatorioAmostraTest::pasta_ = nullptr;
std::string RelatorioAmostraTest::livro_;

// The closing lines of each movement: the period and, when something went abroad, Brazil
// and abroad.
std::vector<std::string> TotaisFinais(const std::vector<LinhaLog>& linhas, bool semIcms) {
  std::vector<std::string> r;
  for (const auto& l : linhas) {
    if (l.secao != 10) continue;
    // The conditional yields a temporary string, which the const reference keeps alive until the
    // end of the iteration.
    const std::string& t = l.vars.count("RTotal") ? l.vars.at("RTotal") : "";
    if (t.rfind("Total no ", 0) == 0 || t.find(" do Período de ") != std::string::npos) {
      // The label goes in with the values, so comparing two lists also checks the wording and
      // order of the closing lines.
      r.push_back(t + ": " + Valores(l, semIcms));
    }
  }
  return r;
}

TEST_F(RelatorioAmostraTest, BothPrintModesCloseWithTheSameTotals) {
  struct Caso {
    std::string tipo, quebra;
    std::map<std::string, std::string> extra;
  };
  std::vector<Caso> casos;
  for (const char* tipo : {"1", "2", "10", "11", "12", "13"}) casos.push_back({tipo, "1", {}});
  casos.push_back({"1", "2", {}});
  casos.push_back({"13", "2", {}});
  casos.push_back({"1", "1", {{"pDetalharOperacao", "1"}, {"pListarTotalContribuinte", "1"}}});
  casos.push_back({"13", "1", {{"pDetalharOperacao", "1"}}});
  for (const auto& c : casos) {
    auto p = c.extra;
    p["pTipoImposto"] = c.tipo;
    p["pQuebra"] = c.quebra;
    std::string nome = "tipo " + c.tipo + " quebra " + c.quebra + (c.extra.empty() ? "" : " +");
    p["pModelo"] = "2";
    auto totais = Analisar(Log(p));
    p["pModelo"] = "1";
    auto detalhado = Analisar(Log(p));
    bool semIcms = c.tipo == "13";
    auto t = TotaisFinais(totais, semIcms);
    // Two empty lists would compare equal, so finding no closing lines must fail first.
    ASSERT_FALSE(t.empty()) << nome;
    EXPECT_EQ(t, TotaisFinais(detalhado, semIcms)) << nome;

    // The subtotals need document lines, hence the detailed log; the minimum count stops the check
    // from passing with almost nothing compared.
    EXPECT_GT(ConferirSubtotais(detalhado, ColunasSem(semIcms), nome), 10) << nome;
  }
}

// Under the initial break by operation the accounting column follows other rules; the
// substitution columns of each sub-group total still add up its document lines, with the
// 11407 repeats out of both.
TEST_F(RelatorioAmostraTest, InitialBreakByOperationSubTotalsAddUpTheirDocuments) {
  auto detalhado =
      Analisar(Log({{"pTipoImposto", "13"}, {"pModelo", "1"}, {"pQuebraInicialPorOperacao", "1"}}));
  std::vector<std::string> st = {"RBaseCalculoSubTribut", "RValorSubTribut", "RValorFCPST",
                                 "RValorSTDeduzido"};
  EXPECT_GT(ConferirSubtotais(detalhado, st, "quebra inicial"), 10);
}

// The totals mode prints the same report from the book's summary of the tax rows as from
// the tax rows themselves, whatever its options.
TEST_F(RelatorioAmostraTest, TheTotalsModePrintsTheSameFromTheSummaryAsFromTheTaxRows) {
  // No case sets pModelo, so these runs rely on the report's default mode.
  std::vector<std::map<std::string, std::string>> casos;
  for (const char* tipo : {"1", "2", "10", "11", "12", "13"}) {
    casos.push_back({{"pTipoImposto", tipo}});
    casos.push_back({{"pTipoImposto", tipo}, {"pQuebra", "2"}, {"pDetalharOperacao", "1"}});
  }
  casos.push_back({{"pTipoImposto", "1"}, {"pListarTotalContribuinte", "1"}});
  casos.push_back({{"pTipoImposto", "1"}, {"pDetalharOrigem", "3"}});
  casos.push_back({{"pTipoImposto", "13"}, {"pDetalharOrigem", "3"}, {"pDetalharOperacao", "1"}});
  casos.push_back({{"pTipoImposto", "1"}, {"pSiglaEstado", "SP;EX;MG"}, {"pCodigoEstab", "1"}});
  casos.push_back({{"pTipoImposto", "1"}, {"pTipoMovimento", "2"}, {"pCodigoCFOP", "5102"}});
  casos.push_back({{"pTipoImposto", "11"}, {"pListarAgropecuario", "1"}});
  casos.push_back({{"pTipoImposto", "1"}, {"pListarAgropecuario", "2"}});
  casos.push_back(
      {{"pTipoImposto", "1"}, {"pDataInicial", "01/02/2024"}, {"pDataFinal", "29/02/2024"}});
  // Starts in the middle of a month, unlike the other cases, whose periods begin on the first day.
  casos.push_back({{"pTipoImposto", "1"}, {"pDataInicial", "15/01/2024"}});
  for (const auto& p : casos) {
    std::string nome;
    for (const auto& [k, v] : p) nome += k + "=" + v + " ";
    const std::string doResumo = Log(p);
    EXPECT_GT(Analisar(doResumo).size(), 10u) << nome;
    // Only the summary flag differs between the two runs, and the whole log must match, not just
    // the totals.
    EXPECT_EQ(doResumo, Log(p, ArmazenamentoProvedor::Memoria, false)) << nome;
  }
}

TEST_F(RelatorioAmostraTest, BothStorageKindsPrintTheSameReport) {
  const std::vector<std::map<std::string, std::string>> casos = {
      {{"pTipoImposto", "13"}, {"pModelo", "1"}},
      {{"pTipoImposto", "13"}, {"pModelo", "2"}},
      {{"pTipoImposto", "1"}, {"pModelo", "2"}, {"pQuebraInicialPorOperacao", "1"}},
      {{"pTipoImposto", "1"}, {"pModelo", "1"}, {"pQuebra", "2"}},
  };
  for (const auto& p : casos) {
    std::string modelo = p.at("pModelo");
    std::string memoria = Log(p, ArmazenamentoProvedor::Memoria);
    EXPECT_GT(Analisar(memoria).size(), 50u);
    // Both runs share the same parameters and differ only in storage, so any difference in the log
    // comes from there.
    EXPECT_EQ(Log(p, ArmazenamentoProvedor::SQLite), memoria) << "modelo " << modelo;
  }
  // The provider's temporary files and the report's copies are all gone.
  for (const auto& e : fs::directory_iterator(pasta_->Caminho())) {
    // Log() has returned by now and its report and settings objects are destroyed, so only the
    // book itself may remain in the shared folder.
    EXPECT_EQ(e.path().filename(), "amostra.db");
  }
}

}  // namespace
}  // namespace zfis::test
