#pragma once
// The EFD importer's reading thread: a file read in batches on a thread of its own while the
// importer writes the batches already read. Private to livro/efd.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "livro/efd/efd_reader.h"

namespace zfis {

// What the reading thread hands to the writer: the documents of a batch with the participants
// that appeared since the previous one; the last batch also brings the skipped counts and the
// file's digest.
struct Lote {
  EfdAbertura abertura;
  std::vector<EfdParticipante> participantes;
  std::vector<EfdDocumento> documentos;
  long lidos = 0, total = 0;
  bool fim = false;
  std::map<std::string, long> ignorados;
  std::string codificacao;
  bool marcaBom = false;
  std::vector<std::string> avisos;
  EfdFile apuracao;  // the last batch: block E of the file (apuracoes*)
  std::string hash;
};

// Reads a file on its own thread while the caller writes the batches already read: the
// reading of a large file costs a good part of the time the writing does. A failure of the
// reader reaches the caller at its next batch; the destructor stops the reader and waits.
class LeitorParalelo {
 public:
  explicit LeitorParalelo(std::string arquivo);
  ~LeitorParalelo();
  LeitorParalelo(const LeitorParalelo&) = delete;
  LeitorParalelo& operator=(const LeitorParalelo&) = delete;

  // The next batch, waiting for it; raises the reader's failure.
  Lote Proximo();

 private:
  struct Parado {};  // the writer gave up: the reader just ends

  static constexpr size_t kDocumentosPorLote = 4096;
  static constexpr size_t kLotesNaFila = 4;

  void Entregar(Lote&& l);
  Lote Novo(const EfdFile& parcial, long lidos, long total);
  void Ler();

  std::string arquivo_;
  size_t participantes_ = 0;  // handed over so far
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Lote> fila_;
  std::exception_ptr erro_;
  bool parar_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace zfis
