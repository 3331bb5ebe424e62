// A long report rendered in blocks of pages side by side makes the bytes one thread
// rendering it whole makes, in every text format: the real report over books of
// many pages (two companies, both movements, groups that go on over pages, the breaks that
// change what a line carries from the pages before it), split at every page. And a block
// that fails fails the rendering, with its own message.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/framework/engine.h"
#include "host/provider_datasets.h"
#include "host/render/partes.h"
#include "host/render/render.h"
#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

const std::vector<std::string> kEstados = {"SP", "MG", "RJ", "EX"};

// A company with documents in every movement, state and establishment, a tax row each, and
// the totals of those groups.
CompanyDataSets Empresa(int codigo, std::mt19937& rng) {
  auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  CompanyDataSets c;
  c.CodigoEmpresa = codigo;
  c.NomeEmpresa = "Empresa " + std::to_string(codigo) + " & \"Filhos\" <Ltda>";
  auto& filial = c.datasets[fld::cdsFilial];
  filial.fields = fld::CamposFilial();
  for (int f : {1, 2}) filial.rows.push_back({f, "Filial " + std::to_string(f), "Empresa"});
  auto& estado = c.datasets[fld::cdsEstado];
  estado.fields = fld::CamposEstado();
  for (const auto& e : kEstados) estado.rows.push_back({e, "Estado " + e});
  auto& operacoes = c.datasets[fld::cdsOperacaoFis];
  operacoes.fields = fld::CamposOperacao();
  for (int o : {5102, 6102}) operacoes.rows.push_back({o, "Operacao " + std::to_string(o)});
  auto& doc = c.datasets[fld::cdsDocFiscal];
  doc.fields = fld::CamposDocFiscal();
  auto& imp = c.datasets[fld::cdsImposto];
  imp.fields = fld::CamposImposto();
  auto& tot = c.datasets[fld::cdsTotal];
  tot.fields = fld::CamposTotal();
  int chave = 100;
  for (const char* origem : {"A", "B"})
    for (const auto& uf : kEstados)
      for (int filialDoc : {1, 2}) {
        const int operacao = entre(0, 1) ? 5102 : 6102;
        for (int d = entre(20, 60); d > 0; --d) {
          ++chave;
          const double vc = entre(1, 9999999) / 100.0;
          doc.rows.push_back({static_cast<double>(chave), origem, uf, filialDoc,
                              Variant::Date(45352 + chave % 28), chave, "NF", "1",
                              500 + chave % 7});
          imp.rows.push_back(RowOf(imp.fields, {{fld::CHAVELCTOFIS, static_cast<double>(chave)},
                                                {fld::CODIGOCFOP, operacao},
                                                {fld::ALIQIMPOSTO, 18.0},
                                                {fld::TIPOIMPOSTO, 1},
                                                {fld::CODIGOOPERACAOFIS, operacao},
                                                {fld::ORIGEM, origem},
                                                {fld::VALORCONTABIL, vc},
                                                {fld::BASEIMPOSTO, vc},
                                                {fld::VALORIMPOSTO, vc * 0.18},
                                                {fld::ISENTASIMPOSTO, 0.0},
                                                {fld::OUTRASIMPOSTO, 0.0},
                                                {fld::VALORFCPST, 0.0},
                                                {fld::VALORSTDEDUZIDO, 0.0}}));
        }
        tot.rows.push_back({origem, filialDoc, uf, operacao, 1, 0, entre(1, 999999) / 100.0,
                            entre(1, 999999) / 100.0, entre(1, 99999) / 100.0, 0.0, 0.0, 0.0, 0.0,
                            Variant()});
      }
  return c;
}

RunResult Rodar(const std::map<std::string, std::string>& parametros) {
  std::mt19937 rng(7);
  E2ECase c;
  c.name = "blocos";
  c.companies = {Empresa(1, rng), Empresa(2, rng)};
  c.selection = {1, 2};
  c.parameters = parametros;
  RunOptions options;
  options.via = Invocation::Class;
  return RunCase(c, options);
}

std::string Renderizar(const TzrwReport& report, const std::string& formato, Paralelismo p) {
  OpcoesSaida opcoes;
  opcoes.paralelismo = p;
  opcoes.largura = 100;
  std::ostringstream out;
  RenderizarRelatorio(report, formato, out, opcoes);
  return out.str();
}

TEST(SaidasEmBlocos, EveryFormatMakesTheBytesOfOneThread) {
  const std::vector<std::map<std::string, std::string>> opcoes = {
      {{"pModelo", "1"}, {"pQuebra", "1"}},
      {{"pModelo", "1"}, {"pQuebra", "2"}, {"pQuebraPorMovimento", "1"}},
      {{"pModelo", "1"}, {"pQuebraInicialPorOperacao", "1"}},
      {{"pModelo", "2"}, {"pQuebraInicialPorOperacao", "1"}, {"pQuebraPorMovimento", "1"}},
  };
  for (const auto& parametros : opcoes) {
    const RunResult r = Rodar(parametros);
    ASSERT_FALSE(r.raised) << r.error;
    const TzrwReport& report = *r.report;
    const size_t paginas = report.Engine().Pages().size();
    std::string nome;
    for (const auto& [k, v] : parametros) nome += " " + k + "=" + v;
    if (parametros.at("pModelo") == "1") {
      EXPECT_GT(paginas, 12u) << nome;
    }
    for (const char* formato : {"log", "text", "html", "csv", "csv-dados"}) {
      const std::string inteiro = Renderizar(report, formato, {1, paginas + 1});
      EXPECT_NE(inteiro.size(), 0u);
      for (const Paralelismo p : {Paralelismo{4, 1}, Paralelismo{3, 2}, Paralelismo{1, 1}})
        EXPECT_TRUE(Renderizar(report, formato, p) == inteiro)
            << formato << nome << " hilos=" << p.hilos << " paginas=" << p.paginasPorBloco;
    }
  }
}

// A block that raises stops the rendering: its exception comes out (the earliest failed
// block's), nothing but whole blocks before it was written (the file is abandoned), and
// every thread has ended.
TEST(SaidasEmBlocos, AFailedBlockRaisesItsOwnError) {
  for (unsigned hilos : {1u, 4u}) {
    std::ostringstream out;
    try {
      EscreverEmBlocos(out, 200, hilos, [](size_t k, std::string& texto) {
        if (k == 37 || k == 150) throw Exception("bloco " + std::to_string(k));
        texto = std::to_string(k) + ";";
      });
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "bloco 37") << hilos;
    }
    std::string esperado;
    for (int k = 0; k < 37; ++k) esperado += std::to_string(k) + ";";
    const std::string escrito = out.str();
    EXPECT_EQ(esperado.compare(0, escrito.size(), escrito), 0) << hilos << ": " << escrito;
    EXPECT_TRUE(escrito.empty() || escrito.back() == ';') << hilos << ": " << escrito;
    if (hilos == 1) {
      EXPECT_EQ(escrito, esperado);
    }
  }
  // A stream that fails stops the blocks too.
  std::ostringstream falha;
  falha.setstate(std::ios::badbit);
  EXPECT_THROW(EscreverEmBlocos(falha, 100, 4, [](size_t, std::string& t) { t = "x"; }), Exception);
  // Without a failure every block is written once, in order.
  std::ostringstream out;
  EscreverEmBlocos(out, 500, 4, [](size_t k, std::string& texto) {
    texto.assign(k % 13, static_cast<char>('a' + k % 26));
  });
  std::string esperado;
  for (size_t k = 0; k < 500; ++k) esperado.append(k % 13, static_cast<char>('a' + k % 26));
  EXPECT_EQ(out.str(), esperado);
}

}  // namespace
}  // namespace zfis::test
