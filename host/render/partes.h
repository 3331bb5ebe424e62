#pragma once
// Rendering side by side: a long report's pages are split into blocks that threads render
// apart, and the result is what one thread rendering every page in order makes. The PDF
// draws its parts into files of their own and joins them (pdf.cpp); the text formats
// render blocks into texts that are written in block order as they are ready, so the file
// is written as it is rendered and only a few blocks are held at once.

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/rtl/exception.h"

namespace zfis {

// How a rendering is split; zero takes the default.
struct Paralelismo {
  unsigned hilos = 0;               // threads, the caller's included
  std::size_t paginasPorBloco = 0;  // pages of a block of the text formats
};

// At most this many threads render one output.
inline constexpr unsigned kHilosSaida = 4;

// The threads a rendering uses: `pedidos` when given, else up to kHilosSaida as
// NucleosDoProcesso allows.
ZFIS_EXPORT unsigned HilosSaida(unsigned pedidos = 0);

// Runs tarefa(k) for every k in [0, n) on up to `hilos` threads, the caller's among them.
// Every task runs even when another fails; then the exception of the first failed task
// (by k) is raised.
ZFIS_EXPORT void EmParalelo(std::size_t n, unsigned hilos,
                            const std::function<void(std::size_t)>& tarefa);

// The first page of each block of `paginas` pages (at least one block, even of none).
ZFIS_EXPORT std::vector<std::size_t> InicioDosBlocos(std::size_t paginas,
                                                     const Paralelismo& p = {});

// The page after block k of `inicios` (as InicioDosBlocos gives them) of `paginas` pages.
inline std::size_t FimDoBloco(const std::vector<std::size_t>& inicios, std::size_t k,
                              std::size_t paginas) {
  return k + 1 < inicios.size() ? inicios[k + 1] : paginas;
}

// Renders blocks [0, n) on up to `hilos` threads, bloco(k, texto) appending block k's
// bytes to an empty text, and writes them to `out` in block order, each as soon as it and
// those before it are ready; a few blocks per thread at most wait to be written. When a
// block raises or `out` fails, the blocks not begun are left and the exception (or
// Exception for the write) is raised after every thread ended.
ZFIS_EXPORT void EscreverEmBlocos(std::ostream& out, std::size_t n, unsigned hilos,
                                  const std::function<void(std::size_t, std::string&)>& bloco);

// A stream buffer that appends to a text: a block rendered through an ostream.
class SaidaTexto : public std::streambuf {
 public:
  explicit SaidaTexto(std::string& texto) : texto_(texto) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    texto_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) texto_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }

 private:
  std::string& texto_;
};

}  // namespace zfis
