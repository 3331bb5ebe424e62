/*
 * Splits work into numbered tasks that threads claim from a shared counter, and carries exceptions
 * back to the calling thread. One path runs independent tasks and reports failures after all have
 * run. The other renders blocks in whatever order threads finish them, while the caller writes
 * them in sequence through a bounded ring of texts. There, a mutex guards the ring and the
 * counters, and a condition variable wakes both sides.
 */
#include "host/render/partes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "host/rtl/rtl.h"

namespace zfis {

namespace {

// A detailed report's page is some 7 to 20 KB in the text formats: blocks of a few hundred
// KB keep the threads busy without holding much.
constexpr std::size_t kPaginasPorBloco = 16;

// What f() raises, or null.
template <class F>
std::exception_ptr Capturar(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

unsigned HilosSaida(unsigned pedidos) {
  return pedidos > 0 ? pedidos : std::min(NucleosDoProcesso(), kHilosSaida);
}

void EmParalelo(std::size_t n, unsigned hilos, const std::function<void(std::size_t)>& tarefa) {
  std::vector<std::exception_ptr> erros(n);
  std::atomic<std::size_t> proxima{0};
  auto trabalhar = [&] {
    // The atomic increment gives each k to one thread, which alone writes erros[k], so no lock is
    // needed.
    for (std::size_t k; (k = proxima++) < n;) erros[k] = Capturar([&] { tarefa(k); });
  };
  const std::size_t nHilos = std::min<std::size_t>(n, std::max(1u, hilos));
  {
    // This scope joins the threads before erros is read below.
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < nHilos; ++t) threads.emplace_back(trabalhar);
    trabalhar();
  }
  for (const std::exception_ptr& e : erros)
    if (e) std::rethrow_exception(e);
}

std::vector<std::size_t> InicioDosBlocos(std::size_t paginas, const Paralelismo& p) {
  const std::size_t porBloco = p.paginasPorBloco > 0 ? p.paginasPorBloco : kPaginasPorBloco;
  std::vector<std::size_t> inicios{0};
  // With 40 pages and 16 per block the starts are 0, 16 and 32; the last block has 8 pages.
  for (std::size_t i = porBloco; i < paginas; i += porBloco) inicios.push_back(i);
  return inicios;
}

void EscreverEmBlocos(std::ostream& out, std::size_t n, unsigned hilos,
                      const std::function<void(std::size_t, std::string&)>& bloco) {
  auto escrever = [&out](const std::string& texto) {
    out.write(texto.data(), static_cast<std::streamsize>(texto.size()));
    if (!out) throw Exception("Não foi possível escrever o relatório.");
  };
  const std::size_t nHilos = std::min<std::size_t>(n, std::max(1u, hilos));
  if (nHilos <= 1) {
    std::string texto;
    for (std::size_t k = 0; k < n; ++k) {
      texto.clear();
      bloco(k, texto);
      escrever(texto);
    }
    return;
  }
  // A ring of blocks: block k goes into slot k % janela once block k - janela was written.
  const std::size_t janela = 2 * nHilos;
  std::vector<std::string> textos(janela);
  std::vector<char> pronto(janela, 0);
  std::mutex m;
  std::condition_variable mudou;
  std::size_t proxima = 0, escritos = 0;
  bool parar = false;
  std::exception_ptr erro;
  // n means no failure yet, since any real block number is smaller.
  std::size_t blocoDoErro = n;
  auto falhar = [&](std::size_t k, std::exception_ptr e) {
    // Called with the lock held; the failure of the earliest block is the one raised.
    if (k < blocoDoErro) {
      blocoDoErro = k;
      erro = std::move(e);
    }
    parar = true;
    mudou.notify_all();
  };
  auto trabalhar = [&] {
    std::unique_lock lk(m);
    for (;;) {
      // With 4 threads the ring has 8 slots: block 8 shares slot 0 with block 0, so it begins only
      // once escritos reaches 1.
      mudou.wait(lk, [&] { return parar || proxima >= n || proxima < escritos + janela; });
      if (parar || proxima >= n) return;
      const std::size_t k = proxima++;
      // Takes the slot's old string to reuse its capacity; rendering then runs unlocked.
      std::string texto = std::move(textos[k % janela]);
      lk.unlock();
      texto.clear();
      std::exception_ptr e = Capturar([&] { bloco(k, texto); });
      lk.lock();
      if (e) {
        falhar(k, std::move(e));
        return;
      }
      textos[k % janela] = std::move(texto);
      pronto[k % janela] = 1;
      mudou.notify_all();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < nHilos; ++t) threads.emplace_back(trabalhar);
    // Declared after threads, so it is destroyed first: workers need the mutex free to finish
    // before the join.
    std::unique_lock lk(m);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t s = k % janela;
      mudou.wait(lk, [&] { return parar || pronto[s]; });
      // Tests pronto, not parar, so blocks already rendered are still written in order after a
      // later one fails.
      if (!pronto[s]) break;  // a block failed
      std::string texto = std::move(textos[s]);
      pronto[s] = 0;
      lk.unlock();
      std::exception_ptr e = Capturar([&] { escrever(texto); });
      lk.lock();
      if (e) {
        falhar(k, std::move(e));
        break;
      }
      texto.clear();
      textos[s] = std::move(texto);  // its room serves block k + janela
      escritos = k + 1;
      mudou.notify_all();
    }
    parar = true;
    mudou.notify_all();
  }
  // All workers have been joined here, so erro is read without the lock.
  if (erro) std::rethrow_exception(erro);
}

}  // namespace zfis
