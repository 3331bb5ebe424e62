// libFuzzer target for the EFD line parser: any input either parses or raises the
// platform's Exception; anything else (a crash, a sanitizer report, another exception
// type) is a fault. Built and run by scripts/fuzz.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "livro/efd/efd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zfis::EfdParser parser("fuzz");
  try {
    std::size_t start = 0;
    while (start <= input.size() && !parser.Terminado()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      zfis::ParseEfdLine(input.substr(start, end - start), parser);
      start = end + 1;
    }
    const zfis::EfdFile file = parser.Concluir();
    // Touch the model so that its invariants are exercised too.
    long rows = 0;
    for (const zfis::EfdDocumento& d : file.documentos) {
      rows += static_cast<long>(d.analiticos.size());
      if (!d.codPart.empty() && file.Participante(d.codPart) == nullptr) __builtin_trap();
    }
    if (rows < 0) __builtin_trap();
  } catch (const zfis::Exception&) {
    // refused input: the expected outcome for most of it
  }
  return 0;
}
