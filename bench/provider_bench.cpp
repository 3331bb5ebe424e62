// The fiscal data provider over a generated sample book: Processar of one company in each
// storage kind and mode, against a baseline in the same run (one SQL aggregate over the
// same book), and the sample generator itself. ZFIS_BENCH_ESCALA sets the book's scale
// (default 100: about 320,000 tax rows).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "bench/livro_amostra.h"
#include "host/data/hostdata.h"
#include "host/provider/provider.h"
#include "host/provider/settings.h"
#include "livro/sample.h"

namespace fs = std::filesystem;
using namespace zfis;

namespace {

const zfis::bench::LivroAmostra& LivroBench() {
  static zfis::bench::LivroAmostra l(100);
  return l;
}

// Counts the tax rows delivered, or the totals rows when the mode delivers no tax rows.
void Processar(benchmark::State& state, ArmazenamentoProvedor tipo, bool detalhado, bool st,
               bool quebraOperacao = false) {
  const auto& livro = LivroBench();
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro.caminho;
  c.armazenamento = tipo;
  c.pastaTemporaria = livro.pasta;
  ConfigurarProvedor(c);
  std::map<std::string, std::string> p = {
      {"pDataInicial", "01/01/2024"},
      {"pDataFinal", "31/03/2024"},
      {"pListarICMS", "1"},
      {"pListarSubTribut", st ? "1" : "0"},
      {"pSaida", "1"},
      {"pEntrada", "1"},
      {"pCodigoEmpresa", "1"},
      {"pModelo", detalhado ? "1" : "2"},
      {"pQuebraInicialPorOperacao", quebraOperacao ? "1" : "0"}};
  std::int64_t linhas = 0;
  for (auto _ : state) {
    // A new provider each time: one keeps the book's totals for the next company of a run.
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    for (auto& [k, v] : p) dm->Parametros().Add(k).SetAsString(v);
    dm->Processar();
    linhas = detalhado || quebraOperacao ? dm->DataSetImposto()->RecordCount()
                                         : dm->FindComponent("cdsTotal")->RecordCount();
    benchmark::DoNotOptimize(linhas);
  }
  state.counters["linhas"] = static_cast<double>(linhas);
  state.counters["linhas/s"] = benchmark::Counter(static_cast<double>(linhas) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_ProcessarIcmsTotaisMemoria(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::Memoria, false, false);
}
void BM_ProcessarIcmsTotaisSQLite(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::SQLite, false, false);
}
// The totals mode without the initial break reads its totals straight from the book; with
// the substitution tax it first finds the repeats; under the break it needs the tax rows.
void BM_ProcessarSTTotaisMemoria(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::Memoria, false, true);
}
void BM_ProcessarIcmsQuebraOperacaoMemoria(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::Memoria, false, false, true);
}
void BM_ProcessarSTDetalhadoMemoria(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::Memoria, true, true);
}
void BM_ProcessarSTDetalhadoSQLite(benchmark::State& s) {
  Processar(s, ArmazenamentoProvedor::SQLite, true, true);
}

// Baseline: the ICMS totals of company 1 by one aggregate query over the book.
void BM_BaseAgregadoSQL(benchmark::State& state) {
  const auto& livro = LivroBench();
  sqlite3* db = nullptr;
  sqlite3_open_v2(livro.caminho.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* sql =
      "SELECT l.origem, l.codigo_estab, COALESCE(p.sigla_estado, e.sigla_estado), "
      "SUM(i.valor_contabil), SUM(i.base_imposto), SUM(i.valor_imposto) "
      "FROM lancamento_fiscal l JOIN estabelecimento e USING (codigo_empresa, codigo_estab) "
      "JOIN imposto_lancamento i ON i.chave_lcto_fis = l.chave_lcto_fis "
      "LEFT JOIN pessoa p ON p.codigo_pessoa = l.codigo_pessoa "
      "WHERE l.codigo_empresa = 1 AND i.tipo_imposto = 1 GROUP BY 1, 2, 3";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++n;
    sqlite3_reset(s);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
}

void BM_GerarLivroEscala10(benchmark::State& state) {
  const auto& livro = LivroBench();
  std::int64_t linhas = 0;
  int n = 0;
  for (auto _ : state) {
    std::string caminho = livro.pasta + "/gerado-" + std::to_string(n++) + ".db";
    linhas = GerarLivroExemplo(caminho, 10).impostos;
    state.PauseTiming();
    fs::remove(caminho);
    state.ResumeTiming();
  }
  state.counters["linhas/s"] = benchmark::Counter(static_cast<double>(linhas) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BaseAgregadoSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarIcmsTotaisMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarIcmsTotaisSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarSTTotaisMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarIcmsQuebraOperacaoMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarSTDetalhadoMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessarSTDetalhadoSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GerarLivroEscala10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
