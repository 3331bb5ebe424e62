// zfis lote over a book of 16 companies of similar size: the wall time of --jobs 1 against
// --jobs J for J = 2, 4, 8 and the number of cores, in the same run, and the speed-up set
// against 0.7·J. Each run is one process writing its PDFs into a fresh folder.
//   ZFIS_BENCH_ESCALA (default 20: about 15,000 launches per company) sets the book's size;
//   ZFIS_BENCH_VEZES (default 3) the runs of each J, whose median is taken;
//   ZFIS_BENCH_ZFIS names another build's zfis to measure.
//   build/bench/lote_bench

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

int Numero(const char* nome, int padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? std::max(1, std::atoi(v)) : padrao;
}

// Runs the command with its output thrown away; raises when it does not end well.
void Executar(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + args[0] + " " + args[1]);
}

}  // namespace

int main() {
  const char* outro = std::getenv("ZFIS_BENCH_ZFIS");
  const std::string zfis = outro && *outro ? outro : ZFIS_EXE_PATH;
  const int escala = Numero("ZFIS_BENCH_ESCALA", 20);
  const int vezes = Numero("ZFIS_BENCH_VEZES", 3);
  const int nucleos = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  std::string modelo = (fs::temp_directory_path() / "zfis-lote-bench-XXXXXX").string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
  const fs::path pasta = modelo;
  const std::string livro = (pasta / "livro.db").string();
  Executar({zfis, "sample", "--db", livro, "--empresas", "16", "--scale", std::to_string(escala)});

  std::vector<int> js = {1};
  for (int j : {2, 4, 8, nucleos})
    if (j <= nucleos && std::find(js.begin(), js.end(), j) == js.end()) js.push_back(j);
  std::printf("zfis lote, 16 companies, scale %d, median of %d runs, %d cores\n", escala, vezes,
              nucleos);
  std::printf("%6s %10s %9s %9s\n", "jobs", "seconds", "speed-up", "0.7*J");
  double base = 0;
  for (int j : js) {
    std::vector<double> tempos;
    for (int v = 0; v < vezes; ++v) {
      const fs::path saida = pasta / ("saida-" + std::to_string(j) + "-" + std::to_string(v));
      const auto t0 = std::chrono::steady_clock::now();
      Executar(
          {zfis, "lote", "--db", livro, "--saida", saida.string(), "--jobs", std::to_string(j)});
      tempos.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      fs::remove_all(saida);
    }
    std::sort(tempos.begin(), tempos.end());
    const double mediana = tempos[tempos.size() / 2];
    if (j == 1) base = mediana;
    std::printf("%6d %10.2f %8.2fx %8.1fx\n", j, mediana, base / mediana, 0.7 * j);
    std::fflush(stdout);
  }
  fs::remove_all(pasta);
  return 0;
}
