// One program run to its end, timed, for the benchmarks that measure whole processes.
//
// A child's peak resident memory (ru_maxrss) starts from its parent's: the kernel carries
// the high-water mark of the memory a process had when it called exec. Spawned straight
// from a benchmark that holds a sample book, every small run would report the benchmark's
// own peak. So the run goes through this same program started afresh in a measuring mode
// (`MedirSeForOCaso`, first thing in main): freshly loaded, it holds little, forks the
// program, waits for it and writes what it measured to a file. The forked program starts
// with a mark of its own (a fork's is not inherited), so what it reports is its own peak.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zfis::bench {

struct Medida {
  double segundos = 0, cpu = 0;  // wall, user + system
  double picoMB = 0;             // the program's peak RSS
};

inline constexpr const char* kModoMedida = "--zfis-medir-processo";

inline double Segundos(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The measuring mode: argv = self, kModoMedida, result file, stdin file ("" for none),
// stdout file ("" for /dev/null), program, its arguments... Returns the exit status for
// main, or -1 when argv is not of this mode.
inline int MedirSeForOCaso(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[1], kModoMedida) != 0) return -1;
  const char* resultado = argv[2];
  const char* entrada = argv[3];
  const char* saida = argv[4];
  const auto inicio = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    int e = *entrada ? open(entrada, O_RDONLY) : -1;
    int s = open(*saida ? saida : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_WRONLY);
    if ((*entrada && e < 0) || s < 0 || n < 0) _exit(127);
    if (e >= 0) dup2(e, 0);
    dup2(s, 1);
    dup2(n, 2);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int status = 0;
  rusage uso{};
  if (wait4(pid, &status, 0, &uso) < 0) return 2;
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  const int codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* f = std::fopen(resultado, "w");
  if (!f) return 2;
  std::fprintf(f, "%d %.9f %.9f %ld\n", codigo, segundos,
               Segundos(uso.ru_utime) + Segundos(uso.ru_stime), uso.ru_maxrss);
  return std::fclose(f) == 0 ? 0 : 2;
}

// Runs `args` to its end through the measuring mode of this program, stdin from `entrada`
// and stdout into `saida` (empty: none); raises when it fails. `resultado` is a file the
// measurement may write (in the benchmark's own temporary folder).
inline Medida MedirProcesso(const std::vector<std::string>& args, const std::string& resultado,
                            const std::string& entrada = {}, const std::string& saida = {}) {
  std::vector<std::string> todos = {"/proc/self/exe", kModoMedida, resultado, entrada, saida};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("não foi possível executar " + args[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream f(resultado);
  int codigo = -1;
  long pico = 0;
  Medida m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(f >> codigo >> m.segundos >> m.cpu >> pico)) {
    throw std::runtime_error("não foi possível medir " + args[0]);
  }
  if (codigo != 0) throw std::runtime_error(args[0] + " terminou com erro");
  m.picoMB = static_cast<double>(pico) / 1024.0;
  return m;
}

}  // namespace zfis::bench
