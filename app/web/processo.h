#pragma once
// A child process started from an argument vector (never through a shell), in its own
// process group, with its standard error read line by line by the parent.

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zfis::app::web {

class ProcessoFilho {
 public:
  // Starts `programa` with `args` as argv[1..] and the environment of this process with
  // `ambiente` ("NOME=valor") over it. Standard input and output are /dev/null; no other
  // descriptor of the server reaches the child. Raises Exception when it cannot start.
  ProcessoFilho(const std::string& programa, const std::vector<std::string>& args,
                const std::vector<std::string>& ambiente);
  // Kills the child's group and reaps it when it is still running.
  ~ProcessoFilho();
  ProcessoFilho(const ProcessoFilho&) = delete;
  ProcessoFilho& operator=(const ProcessoFilho&) = delete;

  // Calls `linha` for every line of the child's standard error until it closes it.
  void LerLinhas(const std::function<void(const std::string&)>& linha);
  // Waits for the child's end; the wait status of waitpid.
  int Esperar();
  // Ends the child and whatever it started (SIGKILL to its group); safe from another
  // thread and after the child ended.
  void Encerrar();

 private:
  pid_t pid_ = -1;
  int erro_ = -1;  // read end of the child's standard error
  std::mutex mutex_;
  bool colhido_ = false;  // reaped: the pid may belong to someone else now
};

}  // namespace zfis::app::web
