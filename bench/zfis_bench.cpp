// The whole program as a user runs it: `zfis print` over a generated sample book in both
// print modes and storage kinds, against the same totals from one aggregate query of the
// sqlite3 shell over that book, in the same run. Each iteration is one process; the peak
// resident memory of the child is reported as the counter "pico_MB".
//   ZFIS_BENCH_ESCALA (default 300: about a million tax rows) sets the book's size.
//   build/bench/zfis_bench --benchmark_filter=Totais      runs the totals mode only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/livro_amostra.h"
#include "livro/sample.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const zfis::bench::LivroAmostra& LivroBench() {
  static zfis::bench::LivroAmostra l(300);
  return l;
}

// Runs a program to its end with its output discarded; returns the child's peak RSS in MB.
double Executar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw std::runtime_error("não foi possível executar " + args[0]);
  int status = 0;
  rusage uso{};
  wait4(pid, &status, 0, &uso);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " terminou com erro");
  }
  return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

void Rodar(benchmark::State& state, const std::vector<std::string>& args) {
  const auto& livro = LivroBench();
  double pico = 0;
  for (auto _ : state) pico = Executar(args);
  state.counters["pico_MB"] = pico;
  state.counters["impostos"] = static_cast<double>(livro.resumo.impostos);
}

// The ICMS totals of every company, movement, establishment and state of the book.
const char* kAgregado =
    "SELECT l.codigo_empresa, l.origem, l.codigo_estab, COALESCE(p.sigla_estado, e.sigla_estado),"
    " SUM(i.valor_contabil), SUM(i.base_imposto), SUM(i.valor_imposto), SUM(i.isentas_imposto),"
    " SUM(i.outras_imposto) FROM lancamento_fiscal l"
    " JOIN estabelecimento e USING (codigo_empresa, codigo_estab)"
    " JOIN imposto_lancamento i ON i.chave_lcto_fis = l.chave_lcto_fis"
    " LEFT JOIN pessoa p ON p.codigo_pessoa = l.codigo_pessoa"
    " WHERE i.tipo_imposto = 1 GROUP BY 1, 2, 3, 4";

void BM_Base_Sqlite3Agregado(benchmark::State& s) {
  Rodar(s, {"sqlite3", "-readonly", LivroBench().caminho, kAgregado});
}

void Zfis(benchmark::State& s, const char* modelo, const char* armazenamento) {
  Rodar(s, {ZFIS_EXE_PATH, "print", "--db", LivroBench().caminho, "--modelo", modelo, "--storage",
            armazenamento, "--format", "log", "-o", "/dev/null"});
}

void BM_ZfisTotaisMemoria(benchmark::State& s) {
  Zfis(s, "totais", "memoria");
}
void BM_ZfisTotaisSQLite(benchmark::State& s) {
  Zfis(s, "totais", "sqlite");
}
void BM_ZfisDetalhadoMemoria(benchmark::State& s) {
  Zfis(s, "detalhado", "memoria");
}
void BM_ZfisDetalhadoSQLite(benchmark::State& s) {
  Zfis(s, "detalhado", "sqlite");
}

}  // namespace

BENCHMARK(BM_Base_Sqlite3Agregado)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZfisTotaisMemoria)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZfisTotaisSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZfisDetalhadoMemoria)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZfisDetalhadoSQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
