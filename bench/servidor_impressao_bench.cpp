// `zfis print` from a book on a PostgreSQL server against the same book in an SQLite file,
// in both print modes (the detailed one in both storage kinds): the sample book at
// ZFIS_BENCH_ESCALA (default 300, about a million tax rows) copied to the tests' own server
// (started in a temporary folder, over its Unix socket). Each iteration runs the file's
// print and then the server's, each one process writing its section log to a file, so the
// two of a pair meet the same machine; the table at the end gives the medians and the
// median of the pairs' ratios (server / file).
//   ZFIS_BENCH_VEZES (default 3) sets the pairs of each run;
//   build/bench/servidor_impressao_bench --benchmark_filter=Totais   runs one mode only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/livro_amostra.h"
#include "livro/copia.h"
#include "tests/support/servidor_pg.h"

extern char** environ;

namespace {

struct Livros {
  zfis::bench::LivroAmostra arquivo{300};
  std::string servidor;
  Livros() {
    servidor = zfis::test::ServidorPG::Instancia().NovoBanco();
    zfis::CopiarLivro(arquivo.caminho, servidor);
  }
};

const Livros& LivrosBench() {
  static Livros l;
  return l;
}

// Wall seconds of one run of zfis with `args`, its standard output into `saida`.
double Executar(const std::vector<std::string>& args, const std::string& saida) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  const auto inicio = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw std::runtime_error("não foi possível executar " + args[0]);
  int status = 0;
  rusage uso{};
  wait4(pid, &status, 0, &uso);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " terminou com erro");
  return s;
}

std::vector<std::string> Impressao(const std::string& livro,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> a = {ZFIS_EXE_PATH, "print", "--db", livro, "--format", "log"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

struct Resultado {
  double arquivo = 0, servidor = 0, razao = 0;  // medians
};
std::map<std::string, Resultado>& Resultados() {
  static std::map<std::string, Resultado> r;
  return r;
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Par(benchmark::State& state, const std::string& nome, const std::vector<std::string>& extra) {
  const Livros& l = LivrosBench();
  const std::string saida = l.arquivo.pasta + "/saida.log";
  std::vector<double> arquivo, servidor, razoes;
  for (auto _ : state) {
    const double a = Executar(Impressao(l.arquivo.caminho, extra), saida);
    const double s = Executar(Impressao(l.servidor, extra), saida);
    state.SetIterationTime(s);
    arquivo.push_back(a);
    servidor.push_back(s);
    razoes.push_back(s / a);
  }
  Resultado r{Mediana(arquivo), Mediana(servidor), Mediana(razoes)};
  Resultados()[nome] = r;
  state.counters["arquivo_s"] = r.arquivo;
  state.counters["servidor_s"] = r.servidor;
  state.counters["servidor_por_arquivo"] = r.razao;
}

}  // namespace

int main(int argc, char** argv) {
  const char* vezes = std::getenv("ZFIS_BENCH_VEZES");
  const int n = vezes ? std::max(1, std::atoi(vezes)) : 3;
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"Totais", {"--modelo", "totais"}},
      {"Detalhado", {"--modelo", "detalhado"}},
      {"DetalhadoSQLite", {"--modelo", "detalhado", "--storage", "sqlite"}},
  };
  for (const auto& [nome, extra] : casos) {
    benchmark::RegisterBenchmark(
        nome.c_str(), [nome = nome, extra = extra](benchmark::State& s) { Par(s, nome, extra); })
        ->Iterations(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Resultados().empty()) {
    std::printf("\n%-18s %12s %12s %18s\n", "impressão", "arquivo (s)", "servidor (s)",
                "servidor/arquivo");
    for (const auto& [nome, r] : Resultados())
      std::printf("%-18s %12.3f %12.3f %18.2f\n", nome.c_str(), r.arquivo, r.servidor, r.razao);
  }
  return 0;
}
