/*
 * Parses one file on a second thread and passes the results through a bounded queue. Ler turns the
 * reader's partial state into batches, Entregar queues them and waits while the queue is full, and
 * Proximo takes them in file order. One mutex guards the queue, the stop flag and the error, and
 * one condition variable wakes both sides. The caller stops at the batch marked fim, because
 * nothing follows it and another Proximo would go on waiting.
 */
#include "livro/efd/efd_leitor_paralelo.h"

#include <sys/stat.h>

#include "livro/efd/efd_import.h"

namespace zfis {

LeitorParalelo::LeitorParalelo(std::string arquivo)
    : arquivo_(std::move(arquivo)), thread_([this] { Ler(); }) {}

LeitorParalelo::~LeitorParalelo() {
  {
    std::lock_guard<std::mutex> g(m_);
    parar_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

Lote LeitorParalelo::Proximo() {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return !fila_.empty() || erro_; });
  // A failure surfaces only after the batches queued before it have been taken.
  if (fila_.empty()) std::rethrow_exception(erro_);
  Lote l = std::move(fila_.front());
  fila_.pop_front();
  cv_.notify_all();
  return l;
}

void LeitorParalelo::Entregar(Lote&& l) {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return fila_.size() < kLotesNaFila || parar_; });
  if (parar_) throw Parado{};
  fila_.push_back(std::move(l));
  cv_.notify_all();
}

Lote LeitorParalelo::Novo(const EfdFile& parcial, long lidos, long total) {
  Lote l;
  l.abertura = parcial.abertura;
  // parcial keeps the full list of participants, so the count already handed over marks where the
  // new ones start: after 100, a list of 130 gives positions 100 to 129.
  l.participantes.assign(parcial.participantes.begin() + static_cast<long>(participantes_),
                         parcial.participantes.end());
  participantes_ = parcial.participantes.size();
  l.lidos = lidos;
  l.total = total;
  return l;
}

void LeitorParalelo::Ler() {
  try {
    EfdFile resto = LerEfdEmLotes(
        arquivo_, kDocumentosPorLote,
        [this](const EfdFile& parcial, std::vector<EfdDocumento>&& docs, long lidos, long total) {
          Lote l = Novo(parcial, lidos, total);
          l.documentos = std::move(docs);
          Entregar(std::move(l));
        });
    Lote l = Novo(resto, 0, 0);
    l.documentos = std::move(resto.documentos);
    l.ignorados = std::move(resto.ignorados);
    l.codificacao = resto.codificacao;
    l.marcaBom = resto.marcaBom;
    l.avisos = std::move(resto.avisos);
    l.apuracao.apuracoes = std::move(resto.apuracoes);
    l.apuracao.apuracoesSt = std::move(resto.apuracoesSt);
    l.apuracao.apuracoesDifal = std::move(resto.apuracoesDifal);
    l.hash = HashArquivo(arquivo_);
    l.fim = true;
    struct stat st {};
    if (::stat(arquivo_.c_str(), &st) == 0) l.lidos = l.total = static_cast<long>(st.st_size);
    Entregar(std::move(l));
  } catch (const Parado&) {
    // the writer failed and reports its own error
  } catch (...) {
    std::lock_guard<std::mutex> g(m_);
    erro_ = std::current_exception();
    cv_.notify_all();
  }
}

}  // namespace zfis
