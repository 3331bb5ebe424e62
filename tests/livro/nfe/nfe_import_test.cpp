/*
 * Runs ImportarNfe over sample invoices and over small generated ones, then checks the returned
 * summary, the SQLite book and the report made from it. Expected report figures come from the
 * plain text search in this code, which calls none of the importer's functions: the samples are
 * summed by issuer, movement and state and compared with the totals in the report's log. Tests of
 * NfeImportTest need the sample folder and are skipped without it, while NfePartesTest writes its
 * own documents. Each test works in its own temporary folder, so no book is shared between tests.
 */
#include "livro/nfe/nfe_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/render/section_log.h"
#include "tests/livro/nfe/nfe_fixture.h"
#include "tests/support/livro_teste.h"
#include "tests/support/report_setup.h"

namespace zfis::test {
namespace {

using namespace zfis::test;  // the tax book's test helpers

// The real samples: beside the repository as CI lays it, else the shared folder.
std::string Amostras() {
  const std::string junto = std::string(ZFIS_SOURCE_DIR) + "/../shared/nfe-samples";
  // The fallback is returned without a check; SetUp tests whether the folder exists before a test
  // body uses it.
  return fs::exists(junto) ? junto : std::string("/work/shared/nfe-samples");
}

std::vector<std::string> XmlsDasAmostras() {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(Amostras())) {
    if (e.path().extension() == ".xml") r.push_back(e.path().string());
  }
  // A directory iterator gives no fixed order, so sorting makes the runs repeatable.
  std::sort(r.begin(), r.end());
  return r;
}

// Rows of a query, columns joined by "|" (NULL as empty).
std::vector<std::string> Consultar(const std::string& livro, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(livro.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, so it is closed on this path too.
    sqlite3_close(db);
    throw std::runtime_error("não abriu " + livro);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    // The message belongs to the connection and must be copied before the close.
    std::string m = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("SQL: " + m);
  }
  std::vector<std::string> r;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string linha;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) linha += "|";
      // A NULL column gives a null pointer and adds no text, but its separator stays: NULL
      // followed by 5 reads "|5".
      if (const unsigned char* t = sqlite3_column_text(st, i))
        linha += reinterpret_cast<const char*>(t);
    }
    r.push_back(linha);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// First row of the result, or an empty string when there is none, so a missing row and a single
// NULL column look the same to the caller.
std::string Um(const std::string& livro, const std::string& sql) {
  auto r = Consultar(livro, sql);
  return r.empty() ? std::string() : r.front();
}

// Everything the book holds, for "nothing changed" checks.
std::string Conteudo(const std::string& livro) {
  std::string s;
  for (const char* t : {"empresa", "estabelecimento", "pessoa", "operacao_fiscal",
                        "lancamento_fiscal", "imposto_lancamento"}) {
    s += std::string(t) + ":\n";
    // Tax rows without their row id, which a rewrite renews.
    const bool impostos = std::string(t) == "imposto_lancamento";
    const std::string sql = impostos
                                ? "SELECT * FROM imposto_lancamento ORDER BY chave_lcto_fis, id"
                                : std::string("SELECT * FROM ") + t + " ORDER BY 1, 2";
    for (std::string l : Consultar(livro, sql)) {
      // Drops the first column with its bar, so "17|5|1" becomes "5|1". The query has already
      // sorted by launch and then by id, which keeps the rows of two snapshots in comparable order
      // although their ids differ.
      if (impostos) l = l.substr(l.find('|') + 1);
      s += l + "\n";
    }
  }
  return s;
}

void Gravar(const std::string& caminho, const std::string& texto) {
  std::ofstream(caminho, std::ios::binary) << texto;
}

// ---- plain parsing of the samples, for the expected figures -------------------------

// The text of the first <nome> at or after `de` within [de, ate).
std::string Tag(const std::string& x, const std::string& nome, size_t de = 0,
                size_t ate = std::string::npos) {
  // Only a bare opening tag matches, never one with attributes. This also keeps <vBC> apart from
  // <vBCST>. The bound `ate` limits where the element may start, not where it ends.
  const std::string a = "<" + nome + ">";
  size_t p = x.find(a, de);
  if (p == std::string::npos || p >= ate) return "";
  p += a.size();
  return x.substr(p, x.find("</" + nome + ">", p) - p);
}

// Cuts out one parent element, from its opening tag up to its closing one, for Tag to search.
// Names such as CNPJ and vBC occur under several parents, so searching the whole document could
// read the wrong one. A missing element gives an empty string, which later sums as zero.
std::string Bloco(const std::string& x, const std::string& nome, size_t de = 0,
                  size_t ate = std::string::npos) {
  size_t p = x.find("<" + nome + ">", de);
  if (p == std::string::npos || p >= ate) return "";
  size_t f = x.find("</" + nome + ">", p);
  return x.substr(p, f - p);
}

// Turns decimal text into whole cents without floating point. The fraction is padded and then cut
// to two digits: "12.5" gives "500", then "50", hence 1250, and "3" gives 300. Further digits are
// dropped, not rounded.
long long Centavos(const std::string& t) {
  if (t.empty()) return 0;
  const size_t v = t.find('.');
  std::string frac = v == std::string::npos ? "" : t.substr(v + 1);
  frac = (frac + "00").substr(0, 2);
  return std::stoll(t.substr(0, v)) * 100 + std::stoll(frac);
}

// "1.234,56" -> 123456
long long CentavosDoLog(const std::string& t) {
  // Dropping the separators yields cents only when the text has two decimals: "7,20" gives 720,
  // but "7" would give 7. Blank text or a lone minus counts as zero.
  std::string d;
  for (char c : t) {
    if (c == '-' || (c >= '0' && c <= '9')) d += c;
  }
  return d.empty() || d == "-" ? 0 : std::stoll(d);
}

// The amounts are whole cents, so the defaulted comparison is exact and needs no tolerance.
struct Somas {
  long long vc = 0, base = 0, icms = 0;
  bool operator==(const Somas&) const = default;
};
// GoogleTest finds this operator through the namespace and prints a failed comparison as readable
// figures.
std::ostream& operator<<(std::ostream& o, const Somas& s) {
  return o << s.vc << "/" << s.base << "/" << s.icms;
}

// The names are spelled as the report prints them. Lookups use at(), which throws for a state not
// listed, so a sample from another state needs an entry here.
const std::map<std::string, std::string> kNomeUf = {
    {"PE", "Pernambuco"}, {"SP", "São Paulo"},     {"SC", "Santa Catarina"},
    {"PR", "Paraná"},     {"MG", "Minas Gerais"},  {"PA", "Pará"},
    {"EX", "Exterior"},   {"RJ", "Rio de Janeiro"}};

// Per issuer, "movement state" of the recipient -> the ICMS figures of its items.
std::map<std::string, std::map<std::string, Somas>> SomasDasAmostras() {
  std::map<std::string, std::map<std::string, Somas>> r;
  for (const std::string& arq : XmlsDasAmostras()) {
    const std::string x = LerBytes(arq);
    const std::string emit = Tag(Bloco(x, "emit"), "CNPJ");
    const std::string dest = Bloco(x, "dest");
    std::string uf = Tag(dest, "UF");
    const std::string pais = Tag(dest, "cPais");
    // A recipient outside country 1058 counts as "EX" whatever its UF says; without a country code
    // the UF stands.
    if (!pais.empty() && pais != "1058") uf = "EX";
    // tpNF alone can give the movement because the sums are kept per issuer. Seen from the
    // recipient, the same exit would be an entry.
    const std::string chave = (Tag(x, "tpNF") == "0" ? "Entradas " : "Saídas ") + kNomeUf.at(uf);
    Somas& s = r[emit][chave];
    // The space in "<det " keeps longer names such as <detPag> out. Each lookup below is bounded
    // by the end of this item, so a group the item lacks is not taken from the next one.
    for (size_t p = x.find("<det "); p != std::string::npos; p = x.find("<det ", p + 1)) {
      const size_t fim = x.find("</det>", p);
      const std::string prod = Bloco(x, "prod", p, fim);
      const std::string icms = Bloco(x, "ICMS", p, fim);
      const std::string ipi = Bloco(x, "IPI", p, fim);
      // The item's value is the product less the discount, plus freight, insurance, other costs,
      // both substitution amounts and IPI. A product of 100.00 with 10.00 off and 5.00 of IPI adds
      // 9500 cents. vICMS is not part of it and goes into its own sum.
      s.vc += Centavos(Tag(prod, "vProd")) - Centavos(Tag(prod, "vDesc")) +
              Centavos(Tag(prod, "vFrete")) + Centavos(Tag(prod, "vSeg")) +
              Centavos(Tag(prod, "vOutro")) + Centavos(Tag(icms, "vICMSST")) +
              Centavos(Tag(icms, "vFCPST")) + Centavos(Tag(ipi, "vIPI"));
      s.base += Centavos(Tag(icms, "vBC"));
      s.icms += Centavos(Tag(icms, "vICMS"));
    }
  }
  return r;
}

std::string ValorDoLog(const std::string& linha, const std::string& variavel) {
  // The leading space stops a name from matching the tail of a longer one. The value runs to the
  // next quote, and an absent variable reads as empty.
  const std::string chave = " " + variavel + "=\"";
  size_t p = linha.find(chave);
  if (p == std::string::npos) return "";
  p += chave.size();
  return linha.substr(p, linha.find('"', p) - p);
}

// The report in totals mode by state, ICMS, both movements: "movement state" -> figures.
std::map<std::string, Somas> RelatorioPorEstado(const std::string& livro, const std::string& pasta,
                                                int empresa) {
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro;
  c.armazenamento = ArmazenamentoProvedor::Memoria;
  c.pastaTemporaria = pasta;
  // Declared before the report, so it outlives it: the report is created, printed and destroyed
  // while this configuration object exists.
  ConfiguracaoTemporaria cfg(c);
  auto rel = CreateReport(
      {{"pDataInicial", "01/01/2017"}, {"pDataFinal", "31/12/2025"}, {"pTipoMovimento", "1;2"}},
      {empresa});
  PrintThroughPlugin(*rel);
  std::map<std::string, Somas> r;
  std::istringstream log(LogSecoes(*rel));
  // The movement appears on its own break line, ahead of the totals it governs, so it is
  // remembered from one log line to the next.
  std::string movimento;
  for (std::string linha; std::getline(log, linha);) {
    const std::string quebra = ValorDoLog(linha, "RQuebra");
    if (quebra == "- Entradas" || quebra == "- Saídas") movimento = quebra.substr(2);
    const std::string total = ValorDoLog(linha, "RTotal");
    if (linha.find(" s=10 ") == std::string::npos || total.rfind("Total ", 0) != 0) continue;
    // Totals of the period and those starting with "Total no " are not state totals, and would add
    // keys that the expected map lacks.
    if (total.find(" do Período ") != std::string::npos || total.rfind("Total no ", 0) == 0) {
      continue;
    }
    // Cutting the six characters of "Total " makes the key: "Total São Paulo" under Saídas becomes
    // "Saídas São Paulo", the form used by SomasDasAmostras. A repeated key would overwrite the
    // earlier figures, not add to them.
    r[movimento + " " + total.substr(6)] = {CentavosDoLog(ValorDoLog(linha, "RValorContabil")),
                                            CentavosDoLog(ValorDoLog(linha, "RBaseImposto")),
                                            CentavosDoLog(ValorDoLog(linha, "RValorImposto"))};
  }
  return r;
}

// Fixture for tests that read the samples. GTEST_SKIP in SetUp also keeps the test body from
// running, so a machine without the folder reports a skip and not a failure.
class NfeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Amostras())) GTEST_SKIP() << "sem " << Amostras();
  }
  std::string Livro(const std::string& nome = "livro.db") const { return pasta_.Arquivo(nome); }
  // A folder of copies of the samples (and of `extras`: name -> text).
  std::string Pasta(const std::string& nome, const std::map<std::string, std::string>& extras = {},
                    const std::set<std::string>& sem = {}) const {
    // File names in `sem` are left out of the copy. Extras come after the samples, may lie in
    // subfolders, and replace a sample of the same name. A folder name serves once per test, since
    // copy_file throws when the target exists.
    const std::string p = pasta_.Arquivo(nome);
    fs::create_directories(p);
    for (const std::string& a : XmlsDasAmostras()) {
      if (!sem.count(fs::path(a).filename().string()))
        fs::copy_file(a, p + "/" + fs::path(a).filename().string());
    }
    for (const auto& [n, t] : extras) {
      fs::create_directories(fs::path(p + "/" + n).parent_path());
      Gravar(p + "/" + n, t);
    }
    return p;
  }

  PastaTemporaria pasta_;
};

const char* const kFornos = "75277525000178";  // SC: an import, a sale to SP, an export
// The issuer's CNPJ takes digits 7 to 20 of the key, here kFornos. The sample's file name is this
// key followed by "-procNFe.xml".
const char* const kVendaSp = "42211275277525000178550030000276771368212013";

TEST_F(NfeImportTest, ReportByStateMatchesThePlainSumsOfTheSamples) {
  const auto esperado = SomasDasAmostras();
  // Guards the loops below: with no issuers found they would run zero times and check nothing.
  ASSERT_GE(esperado.size(), 5u);
  const std::string livro = Livro();
  long lancamentos = 0;
  for (const auto& [cnpj, somas] : esperado) {
    OpcoesImportacaoNfe o;
    o.cnpj = cnpj;
    ResumoImportacaoNfe r = ImportarNfe(livro, {Amostras()}, o);
    ASSERT_EQ(r.estabelecimentos.size(), 1u) << cnpj;
    EXPECT_TRUE(r.estabelecimentos[0].novo);
    // Every run reads all seven samples but launches just those of the chosen CNPJ, so the
    // launches of all the runs together come to seven.
    EXPECT_EQ(r.documentos, 7);
    lancamentos += r.lancamentos;
  }
  EXPECT_EQ(lancamentos, 7);
  // The reports run only after every issuer is in the same book, so figures leaking from one
  // company into another would show up.
  for (const auto& [cnpj, somas] : esperado) {
    const int empresa = std::stoi(
        Um(livro, "SELECT codigo_empresa FROM estabelecimento WHERE cnpj = '" + cnpj + "'"));
    EXPECT_EQ(RelatorioPorEstado(livro, pasta_.Caminho(), empresa), somas) << cnpj;
  }
  // The substitution tax of the ICMS10 sample, with its base.
  EXPECT_EQ(Um(livro,
               "SELECT SUM(base_imposto), SUM(valor_imposto), SUM(valor_fcp_st), "
               "MIN(sigla_estado_subst) FROM imposto_lancamento WHERE tipo_imposto = 13"),
            "76637.69|2384.28|0.0|MG");
  // The import's IPI, from the items' IPI groups.
  EXPECT_EQ(Um(livro,
               "SELECT printf('%.2f', SUM(valor_imposto)) FROM imposto_lancamento "
               "WHERE tipo_imposto = 10 AND codigo_cfop = 3101"),
            "11036.49");
  // The parties: abroad, a non-contributor by CPF, a contributor.
  EXPECT_EQ(
      Consultar(livro,
                "SELECT l.numero_nf, l.origem, l.data_lcto_fis, p.sigla_estado, p.codigo_pais, "
                "COALESCE(p.inscricao_estadual, '') FROM lancamento_fiscal l JOIN pessoa p "
                "USING (codigo_pessoa) WHERE l.codigo_empresa = (SELECT codigo_empresa FROM "
                "estabelecimento WHERE cnpj = '75277525000178') ORDER BY 1"),
      (std::vector<std::string>{"26663|A|2021-07-22|EX|0230|", "27677|B|2021-12-15|SP|1058|",
                                "29248|B|2022-05-27|EX|2496|"}));
}

TEST_F(NfeImportTest, CancellationEventKeepsTheLaunchWithoutTaxRows) {
  const std::string livro = Livro();
  // The event sorts before its document: events are applied after every document.
  const std::string pasta =
      Pasta("com-evento", {{"0-cancelamento.xml", EventoCancelamento(kVendaSp)}});
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;
  ResumoImportacaoNfe r = ImportarNfe(livro, {pasta}, o);
  EXPECT_EQ(r.eventos, 1);
  EXPECT_EQ(r.cancelamentos, 1);
  // The left join keeps a launch that has no tax rows, and COUNT(i.id) gives 0 for it because it
  // skips NULL; COUNT(*) would give 1.
  const std::string sql =
      "SELECT l.numero_nf, l.situacao, l.valor_documento, COUNT(i.id) FROM lancamento_fiscal l "
      "LEFT JOIN imposto_lancamento i USING (chave_lcto_fis) GROUP BY 1 ORDER BY 1";
  // The cancelled sale stays in the book with situation 02, a zero value and no tax rows, while
  // its two neighbours keep theirs.
  const std::vector<std::string> cancelado = {"26663|00|95700.68|4", "27677|02|0.0|0",
                                              "29248|00|64237.04|1"};
  EXPECT_EQ(Consultar(livro, sql), cancelado);

  // The documents again, without the event: a cancellation is final.
  ImportarNfe(livro, {Pasta("sem-evento")}, o);
  EXPECT_EQ(Consultar(livro, sql), cancelado);

  // Events that cancel nothing are listed: not registered, another kind, an unknown key.
  const std::string outros = pasta_.Arquivo("outros");
  fs::create_directories(outros);
  Gravar(outros + "/a.xml",
         EventoCancelamento("42210775277525000178550030000266631762885493", "573"));
  Gravar(outros + "/b.xml",
         EventoCancelamento("42210775277525000178550030000266631762885493", "135", "110110"));
  Gravar(outros + "/c.xml", EventoCancelamento("35240311222333000181550010000001231000009999"));
  r = ImportarNfe(livro, {outros}, o);
  // The reasons follow the file names: a.xml has a refused status, b.xml another event type, and
  // c.xml a key the book does not hold.
  ASSERT_EQ(r.ignorados.size(), 3u);
  EXPECT_NE(r.ignorados[0].second.find("sem registro"), std::string::npos);
  EXPECT_NE(r.ignorados[1].second.find("110110"), std::string::npos);
  EXPECT_NE(r.ignorados[2].second.find("não está no livro"), std::string::npos);
  EXPECT_EQ(Consultar(livro, sql), cancelado);
}

TEST_F(NfeImportTest, ImportingAgainReplacesAndChangesNothing) {
  const std::string livro = Livro();
  const std::string pasta = Pasta("notas");
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;
  ImportarNfe(livro, {pasta}, o);
  const std::string antes = Conteudo(livro);
  ResumoImportacaoNfe r = ImportarNfe(livro, {pasta}, o);
  // All three launches count as replaced, yet the snapshots are equal because Conteudo leaves out
  // the ids of the tax rows.
  EXPECT_EQ(r.estabelecimentos.at(0).substituidos, 3);
  EXPECT_FALSE(r.estabelecimentos.at(0).novo);
  EXPECT_EQ(r.pessoasNovas, 0);
  EXPECT_EQ(Conteudo(livro), antes);

  // A corrected document replaces the earlier one under the same launch key.
  const std::string arq = pasta + "/" + kVendaSp + "-procNFe.xml";
  std::string x = LerBytes(arq);
  // 21 is the length of the whole <vProd> element. Only the amount changes; the access key stays,
  // which is what makes this a new version of the same document.
  x.replace(x.find("<vProd>100.00</vProd>"), 21, "<vProd>150.00</vProd>");
  Gravar(arq, x);
  // Read before the second import, so the final check can show that the replacement kept this
  // launch key.
  const std::string chave =
      Um(livro, "SELECT chave_lcto_fis FROM lancamento_fiscal WHERE numero_nf = 27677");
  ImportarNfe(livro, {arq}, o);
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM lancamento_fiscal"), "3");
  EXPECT_EQ(Um(livro,
               "SELECT chave_lcto_fis || '|' || valor_contabil FROM imposto_lancamento "
               "WHERE codigo_cfop = 6108"),
            chave + "|150.0");
}

TEST_F(NfeImportTest, SameDocumentTwiceInARunCountsOnce) {
  const std::string venda = LerBytes(Amostras() + "/" + kVendaSp + "-procNFe.xml");
  const std::string pasta = Pasta("copias", {{"a/venda.xml", venda}, {"b/venda.xml", venda}});
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;
  ResumoImportacaoNfe r = ImportarNfe(Livro(), {pasta}, o);
  // Five files hold three different keys, since the sale is there as the sample and as two extras.
  // The last copy read is the one kept.
  EXPECT_EQ(r.lancamentos, 3);
  EXPECT_EQ(r.estabelecimentos.at(0).saidas, 2);
  // Copies within one run do not count as replacements; that figure is for launches the book
  // already held.
  EXPECT_EQ(r.estabelecimentos.at(0).substituidos, 0);
  // Tax rows of the dropped copies must not be counted either, so the summary has to agree with
  // the rows in the book.
  EXPECT_EQ(r.impostos, std::stol(Um(Livro(), "SELECT COUNT(*) FROM imposto_lancamento")));
  std::vector<std::pair<std::string, std::string>> copias;
  for (const auto& [arquivo, motivo] : r.ignorados) {
    if (motivo.find("mesma chave") != std::string::npos) copias.emplace_back(arquivo, motivo);
  }
  ASSERT_EQ(copias.size(), 2u);  // the first two copies, each naming the one that replaced it
  EXPECT_EQ(fs::path(copias[0].first).filename(), kVendaSp + std::string("-procNFe.xml"));
  EXPECT_NE(copias[0].second.find("a/venda.xml"), std::string::npos);
  EXPECT_NE(copias[1].first.find("a/venda.xml"), std::string::npos);
  EXPECT_NE(copias[1].second.find("b/venda.xml"), std::string::npos);
  EXPECT_EQ(Um(Livro(), "SELECT COUNT(*) FROM lancamento_fiscal"), "3");
}

TEST_F(NfeImportTest, BadFileInTheMiddleOfAFolderWritesNothing) {
  std::string ruim = LerBytes(Amostras() + "/" + kVendaSp + "-procNFe.xml");
  // A decimal comma makes the amount invalid. It sits in the second item, hence det[2] in the
  // expected message.
  ruim.replace(ruim.find("<vProd>100.00</vProd>"), 21, "<vProd>100,00</vProd>");
  const std::string pasta = Pasta("notas", {{"sub/4-ruim.xml", ruim}});
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;

  // Into a book that has data: unchanged.
  const std::string livro = Livro();
  // The book starts with one invoice from the same set, so any other invoice written before the
  // failure would change the snapshot.
  ImportarNfe(livro, {Amostras() + "/42220575277525000178550030000292481295366801-procNFe.xml"}, o);
  const std::string antes = Conteudo(livro);
  try {
    ImportarNfe(livro, {pasta}, o);
    FAIL() << "aceitou o arquivo ruim";
  } catch (const Exception& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("sub/4-ruim.xml'"), std::string::npos) << m;
    EXPECT_NE(m.find("det[2]/prod/vProd: valor inválido '100,00'"), std::string::npos) << m;
  }
  EXPECT_EQ(Conteudo(livro), antes);

  // Into a new book: none is left behind.
  const std::string novo = Livro("novo.db");
  EXPECT_THROW(ImportarNfe(novo, {pasta}, o), Exception);
  EXPECT_FALSE(fs::exists(novo));
}

TEST_F(NfeImportTest, ExternalEntityInAFolderIsRefusedAndNeverRead) {
  const std::string segredo = pasta_.Arquivo("segredo.txt");
  Gravar(segredo, "SEGREDO-4711");
  std::string xxe = LerBytes(Amostras() + "/" + kVendaSp + "-procNFe.xml");
  // Replacing zero characters inserts the DOCTYPE in front of the root element. The next
  // replacement puts the entity where a name stood, so expanding it would carry the secret file's
  // text into the document.
  xxe.replace(xxe.find("<nfeProc"), 0,
              "<!DOCTYPE nfeProc [<!ENTITY s SYSTEM \"file://" + segredo + "\">]>\n");
  xxe.replace(xxe.find("Fornos Ltda."), 12, "&s;");
  const std::string pasta = pasta_.Arquivo("xxe");
  fs::create_directories(pasta);
  Gravar(pasta + "/a.xml", xxe);
  const std::string livro = Livro();
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;
  try {
    ImportarNfe(livro, {pasta}, o);
    FAIL() << "aceitou a entidade externa";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("DOCTYPE"), std::string::npos) << e.what();
    // The refusal must name the DOCTYPE, and its message must not contain the file's text, which
    // would show that the entity had been read.
    EXPECT_EQ(std::string(e.what()).find("SEGREDO"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(livro));
}

TEST_F(NfeImportTest, ZipOfTheSamplesImportsAsTheFolder) {
  const std::string zip = pasta_.Arquivo("notas.zip");
  {
    int erro = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    std::vector<std::string> textos;
    // With a last argument of 0, zip_source_buffer keeps a pointer to the text, and libzip reads
    // it in zip_close. The strings must therefore stay alive and in place until then. Reserving 16
    // avoids a reallocation for up to sixteen samples; a larger set needs a larger number.
    textos.reserve(16);
    for (const std::string& a : XmlsDasAmostras()) {
      textos.push_back(LerBytes(a));
      zip_source_t* s = zip_source_buffer(z, textos.back().data(), textos.back().size(), 0);
      ASSERT_GE(zip_file_add(z, ("2024/" + fs::path(a).filename().string()).c_str(), s, 0), 0);
    }
    // An entry that is not XML goes into naoXml and leaves arquivos at seven.
    zip_source_t* s = zip_source_buffer(z, "leia-me", 7, 0);
    zip_file_add(z, "leia-me.txt", s, 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  OpcoesImportacaoNfe o;
  o.cnpj = kFornos;
  ResumoImportacaoNfe rz = ImportarNfe(Livro("zip.db"), {zip}, o);
  ImportarNfe(Livro("pasta.db"), {Amostras()}, o);
  EXPECT_EQ(rz.arquivos, 7);
  EXPECT_EQ(rz.naoXml, 1);
  EXPECT_EQ(rz.lancamentos, 3);
  EXPECT_EQ(Conteudo(Livro("zip.db")), Conteudo(Livro("pasta.db")));
}

// ---- whose documents and what they become, on small documents ------------------------

class NfePartesTest : public ::testing::Test {
 protected:
  // Everything is written under xml/, so a test can import the one path returned here or the whole
  // folder. Reusing a name overwrites the file.
  std::string Arquivo(const std::string& nome, const NfeFixture& f) const {
    const std::string c = pasta_.Arquivo("xml/" + nome);
    fs::create_directories(pasta_.Arquivo("xml"));
    Gravar(c, f.Xml());
    return c;
  }
  // A plain taxed item: 18% of 100.00 is 18.00, which reads back as "18.0 100.0 100.0 18.0" for
  // rate, value, base and tax.
  static ItemFixture Item() {
    return {"5102", "ICMS00", "0", "00", "100.00", "0.00", "0.00", "100.00", "18.0000", "18.00"};
  }
  PastaTemporaria pasta_;
  // Must stay below pasta_: members are initialised in the order of declaration, and this path
  // comes from it.
  std::string livro_ = pasta_.Arquivo("livro.db");
};

TEST_F(NfePartesTest, DocumentsGoToTheirEstablishmentsAsEntriesOrExits) {
  // The book knows two establishments: the issuer and the recipient of one document.
  NfeFixture entre;
  entre.itens = {Item()};
  // Gives the two parties different dates: the issuer's exit keeps 31 March from dhEmi, while the
  // recipient's entry takes 2 April.
  entre.dhSaiEnt = "2024-04-02T08:00:00-03:00";
  OpcoesImportacaoNfe o;
  // Two runs with an explicit CNPJ put both establishments into the book. The last run names none
  // and takes only documents with a party already known there.
  o.cnpj = entre.emitCnpj;
  ImportarNfe(livro_, {Arquivo("entre.xml", entre)}, o);
  o.cnpj = "44555666000199";
  ImportarNfe(livro_, {Arquivo("entre.xml", entre)}, o);

  NfeFixture consumidor;  // NFC-e without recipient
  consumidor.chave = "35240311222333000181650010000001241000001235";
  consumidor.mod = "65";
  consumidor.comDest = false;
  consumidor.itens = {Item()};
  NfeFixture naoContribuinte;  // indIEDest 9: its registration does not make it one
  naoContribuinte.chave = "35240311222333000181550010000001251000001236";
  naoContribuinte.destDoc = "<CPF>12345678909</CPF>";
  naoContribuinte.indIEDest = "9";
  naoContribuinte.itens = {Item()};
  NfeFixture exterior;
  exterior.chave = "35240311222333000181550010000001261000001237";
  exterior.destDoc = "<idEstrangeiro>X1</idEstrangeiro>";
  exterior.destUf = "EX";
  exterior.destPais = "0230";
  exterior.indIEDest = "9";
  exterior.destIe = "";
  // With CST 41 there is no base or tax, and the full 500.00 is expected in the exempt column.
  exterior.itens = {{"7101", "ICMS41", "0", "41", "500.00"}};
  const std::string outro = "<CNPJ>77666555000144</CNPJ>";  // not in the book
  NfeFixture devolucao;  // an entry issued by the establishment itself
  devolucao.chave = "35240311222333000181550010000001271000001238";
  devolucao.tpNF = "0";
  devolucao.destDoc = outro;
  devolucao.itens = {
      {"1202", "ICMS00", "0", "00", "40.00", "0.00", "0.00", "40.00", "18.0000", "7.20"}};
  NfeFixture denegada;
  denegada.chave = "35240311222333000181550010000001281000001239";
  // Status 110 leads to situation 04 with no tax rows. The launch counts among both the exits and
  // the cancelled ones.
  denegada.cStat = "110";
  denegada.destDoc = outro;
  denegada.itens = {Item()};
  NfeFixture alheia;  // neither party is in the book
  alheia.chave = "35240399888777000166550010000001291000001230";
  alheia.emitCnpj = "99888777000166";
  alheia.destDoc = "<CNPJ>88777666000155</CNPJ>";
  alheia.itens = {Item()};
  Arquivo("consumidor.xml", consumidor);
  Arquivo("nao-contribuinte.xml", naoContribuinte);
  Arquivo("exterior.xml", exterior);
  Arquivo("devolucao.xml", devolucao);
  Arquivo("denegada.xml", denegada);
  Arquivo("alheia.xml", alheia);

  ResumoImportacaoNfe r = ImportarNfe(livro_, {pasta_.Arquivo("xml")}, {});
  ASSERT_EQ(r.ignorados.size(), 1u);
  EXPECT_NE(r.ignorados[0].first.find("alheia.xml"), std::string::npos);
  EXPECT_NE(r.ignorados[0].second.find("99888777000166"), std::string::npos);
  ASSERT_EQ(r.estabelecimentos.size(), 2u);
  // The five exits are entre, consumidor, naoContribuinte, exterior and denegada; the entry is
  // devolucao. The folder still holds entre.xml, which also gives the second establishment its one
  // entry.
  EXPECT_EQ(r.estabelecimentos[0].saidas, 5);
  EXPECT_EQ(r.estabelecimentos[0].entradas, 1);
  EXPECT_EQ(r.estabelecimentos[0].cancelados, 1);
  EXPECT_EQ(r.estabelecimentos[1].entradas, 1);

  // estab, movement, date, model, situation, the other party's state and registration,
  // then the tax rows: type, CST, CFOP, rate, value, base, tax, exempt, other.
  EXPECT_EQ(Consultar(livro_, R"SQL(
SELECT e.cnpj, l.origem, l.data_lcto_fis, l.especie_nf, l.situacao,
       COALESCE(p.sigla_estado, '-'), COALESCE(p.inscricao_estadual, ''),
       group_concat(i.tipo_imposto || ' ' || i.cst || ' ' || i.codigo_cfop || ' ' ||
                    i.aliq_imposto || ' ' || i.valor_contabil || ' ' || i.base_imposto || ' ' ||
                    i.valor_imposto || ' ' || i.isentas_imposto || ' ' || i.outras_imposto, '; ')
FROM lancamento_fiscal l JOIN estabelecimento e USING (codigo_empresa, codigo_estab)
LEFT JOIN pessoa p USING (codigo_pessoa) LEFT JOIN imposto_lancamento i USING (chave_lcto_fis)
GROUP BY l.chave_lcto_fis ORDER BY l.chave_acesso, e.cnpj)SQL"),
            (std::vector<std::string>{
                // the document between the two: an exit of one, an entry (on dhSaiEnt) of the other
                "11222333000181|B|2024-03-31|NFE|00|MG|0012345670011|1 000 5102 18.0 100.0 100.0 "
                "18.0 0.0 0.0",
                "44555666000199|A|2024-04-02|NFE|00|SP|110042490114|1 000 5102 18.0 100.0 100.0 "
                "18.0 0.0 0.0",
                "11222333000181|B|2024-03-31|NFE|00|MG||1 000 5102 18.0 100.0 100.0 18.0 0.0 0.0",
                "11222333000181|B|2024-03-31|NFE|00|EX||1 041 7101 0.0 500.0 0.0 0.0 500.0 0.0",
                "11222333000181|A|2024-03-31|NFE|00|MG|0012345670011|1 000 1202 18.0 40.0 40.0 7.2 "
                "0.0 0.0",
                "11222333000181|B|2024-03-31|NFE|04|MG|0012345670011|",
                "11222333000181|B|2024-03-31|NFCE|00|-||1 000 5102 18.0 100.0 100.0 18.0 0.0 0.0",
            }));
}

TEST_F(NfePartesTest, CommandLineSummaryAndRefusal) {
  NfeFixture f;
  f.itens = {Item()};
  Arquivo("a.xml", f);
  const std::string saida = pasta_.Arquivo("saida.txt");
  // Runs the real program through the shell and returns its exit code, or -1 if it did not exit
  // normally. Its error stream replaces the contents of `saida` on each call, so the text must be
  // read before the next one.
  auto zfis = [&](const std::string& args) {
    const std::string cmd = std::string(ZFIS_EXE_PATH) + " import-nfe " + args + " 2>" + saida;
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // The CNPJ is given with punctuation here, and the summary shows it as digits only.
  ASSERT_EQ(zfis(pasta_.Arquivo("xml") + " --db " + livro_ + " --cnpj 11.222.333/0001-81"), 0);
  const std::string resumo = LerBytes(saida);
  EXPECT_NE(resumo.find("  Empresa 1, estabelecimento 1 (novo): 11222333000181 Emitente Teste\n"
                        "    1 saídas, 0 entradas (0 sem valores), 1 itens.\n"
                        "  1 lançamentos, 1 linhas de imposto, 1 pessoas novas.\n"),
            std::string::npos)
      << resumo;

  // The unclosed elements make this file malformed. The good a.xml beside it does not save the
  // run, which ends with code 1.
  Gravar(pasta_.Arquivo("xml/b.xml"), "<nfeProc><NFe>");
  EXPECT_EQ(zfis(pasta_.Arquivo("xml") + " --db " + livro_), 1);
  const std::string erro = LerBytes(saida);
  EXPECT_NE(erro.find("zfis: Arquivo '" + pasta_.Arquivo("xml/b.xml") + "': XML malformado"),
            std::string::npos)
      << erro;
  // Names a.xml alone, because the malformed b.xml would make the whole folder fail for another
  // reason than the CNPJ.
  EXPECT_EQ(zfis(pasta_.Arquivo("xml/a.xml") + " --db " + livro_ + " --cnpj 123"), 1);
  EXPECT_NE(LerBytes(saida).find("CNPJ inválido"), std::string::npos);
}

}  // namespace
}  // namespace zfis::test
