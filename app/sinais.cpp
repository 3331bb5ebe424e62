#include "app/sinais.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "host/rtl/sobras.h"

namespace zfis::app {

namespace {

std::mutex mutexParada;
std::function<void()> parada;  // AoInterromper's; called under the mutex

}  // namespace

void AoInterromper(std::function<void()> parar) {
  std::lock_guard<std::mutex> trava(mutexParada);
  parada = std::move(parar);
}

void TratarSinais() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &sinais, nullptr) != 0) return;
  std::thread([sinais] {
    int sinal = 0;
    if (sigwait(&sinais, &sinal) != 0) return;
    {
      // Under the mutex, so that the command cannot clear and destroy what it stops while
      // this runs.
      std::lock_guard<std::mutex> trava(mutexParada);
      if (parada) {
        parada();
        return;
      }
    }
    RemoverRegistradosNoSinal();
    static const char kMensagem[] =
        "\nzfis: interrompido; os arquivos temporários foram removidos.\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kMensagem, sizeof kMensagem - 1);
    ::_exit(128 + sinal);
  }).detach();
}

}  // namespace zfis::app
