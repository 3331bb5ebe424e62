// `zfis import-efd` of the real EFD sample into a book on a PostgreSQL server (the tests' own,
// started in a temporary folder, over its Unix socket) against the same import into an SQLite
// file. Each iteration runs the file's import and then the server's, each one process, so the
// two of a pair meet the same machine; the table at the end gives the medians and the median
// of the pairs' ratios (server / file).
//   Nova        into a new book (made beforehand: the schema is not timed)
//   Substitui   the same file again into a book that has it: the earlier import replaced
//   ZFIS_BENCH_VEZES (default 5) sets the pairs of each case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "livro/schema.h"
#include "tests/support/pasta_temporaria.h"
#include "tests/support/servidor_pg.h"

extern char** environ;

namespace {

const std::string kEfd = std::getenv("ZFIS_BENCH_EFD")
                             ? std::getenv("ZFIS_BENCH_EFD")
                             : "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

// Wall seconds of one `zfis import-efd` of the sample into `livro`.
double Importar(const std::string& livro) {
  std::vector<std::string> args = {ZFIS_EXE_PATH, "import-efd", kEfd, "--db", livro};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  const auto inicio = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw std::runtime_error("não foi possível executar " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("zfis import-efd terminou com erro em " + livro);
  return s;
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

void Par(benchmark::State& state, const std::string& nome, bool substitui) {
  zfis::test::PastaTemporaria pasta;
  std::vector<double> arquivo, servidor, razoes;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string livro = pasta / ("livro" + std::to_string(++n) + ".db");
    zfis::LivroFiscal::AbrirEscrita(livro);
    const std::string alvo = zfis::test::ServidorPG::Instancia().NovoBanco();
    zfis::IniciarLivroServidor(alvo);
    if (substitui) {
      Importar(livro);
      Importar(alvo);
    }
    state.ResumeTiming();
    const double a = Importar(livro);
    const double s = Importar(alvo);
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
  if (!std::filesystem::exists(kEfd)) {
    std::fprintf(stderr, "sem %s\n", kEfd.c_str());
    return 1;
  }
  const char* vezes = std::getenv("ZFIS_BENCH_VEZES");
  const int n = vezes ? std::max(1, std::atoi(vezes)) : 5;
  for (const auto& [nome, substitui] : {std::pair{"Nova", false}, std::pair{"Substitui", true}}) {
    benchmark::RegisterBenchmark(nome, [nome = std::string(nome), substitui = substitui](
                                           benchmark::State& s) { Par(s, nome, substitui); })
        ->Iterations(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Resultados().empty()) {
    std::printf("\n%-12s %12s %12s %18s\n", "importação", "arquivo (s)", "servidor (s)",
                "servidor/arquivo");
    for (const auto& [nome, r] : Resultados())
      std::printf("%-12s %12.3f %12.3f %18.2f\n", nome.c_str(), r.arquivo, r.servidor, r.razao);
  }
  return 0;
}
