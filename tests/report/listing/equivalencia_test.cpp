// The document listing that visits only the group's tax rows prints what the plain walk
// over every tax row of the origin prints: random small books in both storage kinds, every
// option of the detailed mode that changes the walk, the section logs and the datasets'
// final states compared.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/provider_datasets.h"
#include "report/zFisORTotalImpostoEstado.h"
#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

struct Gerador {
  std::mt19937 rng;
  explicit Gerador(unsigned semente) : rng(semente) {}
  int Entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }
  template <class T>
  const T& Um(const std::vector<T>& v) {
    return v[static_cast<size_t>(Entre(0, static_cast<int>(v.size()) - 1))];
  }
  double Valor() { return Entre(0, 200000) / 100.0; }
};

const std::vector<std::string> kOrigens = {"A", "B"};
const std::vector<std::string> kEstados = {"SP", "MG", "EX"};
const std::vector<int> kFiliais = {1, 2};
const std::vector<int> kOperacoes = {0, 5102, 6102};
const std::vector<int> kCFOPs = {1102, 5102, 6102};
const std::vector<double> kAliquotas = {0.0, 12.0, 18.0};

struct Grupo {
  std::string origem, estado;
  int filial;
};

// A book of one company: documents in a few groups (some launch keys shared by two
// documents, some null), tax rows of those documents and of keys without a document, of
// tax types 1 and 13, repeated keys, CFOPs and rates, zero bases; and the totals rows of
// the groups (a few without any document).
CompanyDataSets Livro(Gerador& g, int tipoImposto) {
  CompanyDataSets c;
  c.CodigoEmpresa = 1;
  auto& filial = c.datasets[fld::cdsFilial];
  filial.fields = fld::CamposFilial();
  for (int f : kFiliais) filial.rows.push_back({f, "Filial " + std::to_string(f), "Empresa"});
  auto& estado = c.datasets[fld::cdsEstado];
  estado.fields = fld::CamposEstado();
  for (const auto& e : kEstados) estado.rows.push_back({e, "Estado " + e});
  auto& operacoes = c.datasets[fld::cdsOperacaoFis];
  operacoes.fields = fld::CamposOperacao();
  for (int o : kOperacoes) operacoes.rows.push_back({o, "Operacao " + std::to_string(o)});

  std::vector<Grupo> grupos;
  for (int i = g.Entre(1, 4); i > 0; --i)
    grupos.push_back({g.Um(kOrigens), g.Um(kEstados), g.Um(kFiliais)});

  auto& doc = c.datasets[fld::cdsDocFiscal];
  doc.fields = fld::CamposDocFiscal();
  std::vector<double> chaves;
  std::vector<Grupo> grupoDaChave;
  const int documentos = g.Entre(0, 10);
  for (int d = 1; d <= documentos; ++d) {
    const Grupo& gr = g.Um(grupos);
    // A second document of a key already used, in its own group.
    const double chave =
        !chaves.empty() && g.Chance(0.15) ? g.Um(chaves) : static_cast<double>(100 + d);
    Variant valorChave = g.Chance(0.05) ? Variant() : Variant(chave);
    doc.rows.push_back({valorChave, gr.origem, gr.estado, gr.filial, Variant::Date(45352 + d),
                        1000 + d, "NF", std::to_string(g.Entre(1, 2)), 500 + d});
    chaves.push_back(chave);
    grupoDaChave.push_back(gr);
  }

  auto& imp = c.datasets[fld::cdsImposto];
  // Only the fields the walk reads are given; the others stay null.
  imp.fields = fld::CamposImposto();
  const int impostos = g.Entre(0, 40);
  for (int i = 0; i < impostos; ++i) {
    Variant chave;
    std::string origem = g.Um(kOrigens);
    if (!chaves.empty() && g.Chance(0.8)) {
      const size_t k = static_cast<size_t>(g.Entre(0, static_cast<int>(chaves.size()) - 1));
      chave = chaves[k];
      if (g.Chance(0.9)) origem = grupoDaChave[k].origem;
    } else if (g.Chance(0.9)) {
      chave = static_cast<double>(g.Entre(900, 905));  // no document has it
    }
    const double vc = g.Valor();
    const double base = g.Chance(0.3) ? 0.0 : vc;
    const double aliq = g.Um(kAliquotas);
    // Listed in the order of the random draws.
    imp.rows.push_back(RowOf(
        imp.fields, {{fld::CHAVELCTOFIS, chave},
                     {fld::CODIGOCFOP, g.Chance(0.05) ? Variant() : Variant(g.Um(kCFOPs))},
                     {fld::ALIQIMPOSTO, aliq},
                     {fld::TIPOIMPOSTO, g.Chance(0.6) ? tipoImposto : (tipoImposto == 13 ? 1 : 13)},
                     {fld::CODIGOOPERACAOFIS, g.Um(kOperacoes)},
                     {fld::ORIGEM, origem},
                     {fld::VALORCONTABIL, vc},
                     {fld::BASEIMPOSTO, base},
                     {fld::VALORIMPOSTO, base * aliq / 100.0},
                     {fld::ISENTASIMPOSTO, g.Chance(0.2) ? g.Valor() : 0.0},
                     {fld::OUTRASIMPOSTO, g.Chance(0.2) ? g.Valor() : 0.0},
                     {fld::VALORFCPST, g.Chance(0.2) ? g.Valor() : 0.0},
                     {fld::VALORSTDEDUZIDO, g.Chance(0.2) ? g.Valor() : 0.0}}));
  }

  auto& tot = c.datasets[fld::cdsTotal];
  tot.fields = fld::CamposTotal();
  auto totais = grupos;
  if (g.Chance(0.5)) totais.push_back({g.Um(kOrigens), g.Um(kEstados), g.Um(kFiliais)});
  for (const Grupo& gr : totais) {
    for (int vezes = g.Entre(1, 2); vezes > 0; --vezes) {
      const int operacao = tipoImposto == 13 && g.Chance(0.5) ? 0 : g.Um(kOperacoes);
      // The last field (ValorExValorAdicional) stays null.
      tot.rows.push_back({gr.origem, gr.filial, gr.estado, operacao, tipoImposto, 0, g.Valor(),
                          g.Valor(), g.Valor(), 0.0, 0.0, 0.0, 0.0, Variant()});
    }
  }
  return c;
}

RunResult Rodar(const E2ECase& c, Storage storage, bool porVarredura) {
  TzFisORTotalImpostoEstado::FListagemPorVarredura = porVarredura;
  RunOptions options;
  options.storage = storage;
  options.via = Invocation::Class;
  RunResult r = RunCase(c, options);
  TzFisORTotalImpostoEstado::FListagemPorVarredura = false;
  return r;
}

class EquivalenciaListagem : public testing::TestWithParam<Storage> {};

TEST_P(EquivalenciaListagem, PrintsWhatThePlainWalkPrints) {
  const Storage storage = GetParam();
  const int casos = storage == Storage::Memory ? 300 : 80;
  int comLinhas = 0;
  for (int caso = 0; caso < casos; ++caso) {
    Gerador g(static_cast<unsigned>(1000 + caso));
    const int tipoImposto = g.Chance(0.5) ? 13 : 1;
    E2ECase c;
    c.name = "aleatorio_" + std::to_string(caso);
    c.companies = {Livro(g, tipoImposto)};
    c.selection = {1};
    c.parameters = {{"pModelo", "1"},
                    {"pTipoImposto", std::to_string(tipoImposto)},
                    {"pQuebra", g.Chance(0.5) ? "1" : "2"},
                    {"pOrdenar", std::to_string(g.Entre(1, 4))},
                    {"pQuebraInicialPorOperacao", "0"},
                    {"pDetalharOperacao", "0"}};
    // The initial break by operation and the operation detail exclude each other.
    c.parameters[g.Chance(0.5) ? "pQuebraInicialPorOperacao" : "pDetalharOperacao"] =
        g.Chance(0.7) ? "1" : "0";

    const RunResult referencia = Rodar(c, storage, true);
    const RunResult otimizada = Rodar(c, storage, false);
    ASSERT_FALSE(referencia.raised) << c.name << ": " << referencia.error;
    if (referencia.Text() != otimizada.Text()) {
      const std::string pasta = std::string(ZFIS_BINARY_DIR) + "/e2e-out/";
      WriteFile(pasta + c.name + ".varredura.log", referencia.Text());
      WriteFile(pasta + c.name + ".otimizada.log", otimizada.Text());
      WriteDataSetsFile(pasta + c.name + ".json", c.companies);
      std::string opcoes;
      for (const auto& [k, val] : c.parameters) opcoes += " " + k + "=" + val;
      ADD_FAILURE() << c.name << ":" << opcoes;
      FAIL() << c.name << ": the logs differ; see " << pasta << c.name << ".*.log";
    }
    EXPECT_EQ(referencia.provider.statesAtEnd, otimizada.provider.statesAtEnd) << c.name;
    if (referencia.log.find(" s=9 ") != std::string::npos) ++comLinhas;
  }
  // The books must exercise the listing, not only empty groups.
  EXPECT_GT(comLinhas, casos / 2);
}

INSTANTIATE_TEST_SUITE_P(Tipos, EquivalenciaListagem,
                         testing::Values(Storage::Memory, Storage::SQLite),
                         [](const testing::TestParamInfo<Storage>& i) {
                           return std::string(StorageName(i.param));
                         });

}  // namespace
}  // namespace zfis::test
