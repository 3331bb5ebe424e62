// libFuzzer target for the NF-e XML reader: any input either reads or raises the platform's
// Exception; anything else (a crash, a sanitizer report, another exception type) is a
// fault. Built and run by scripts/fuzz.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "livro/nfe/nfe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const zfis::NfeXml x = zfis::LerXmlNfe(input, "fuzz.xml");
    if (x.tipo != zfis::NfeXml::Tipo::Documento) return 0;
    // Every item lands in exactly one analytical row, or among those without ICMS.
    const zfis::NfeDocumento& d = x.documento;
    long itens = d.itensSemIcms;
    for (const zfis::NfeAnalitico& a : d.analiticos) {
      if (a.itens <= 0 || a.cfop < 1000 || a.cfop > 9999 || a.bc < 0 || a.aliq < 0) {
        __builtin_trap();
      }
      itens += a.itens;
    }
    if (itens != d.itens || d.itens <= 0 || d.chave.size() != 44) __builtin_trap();
  } catch (const zfis::Exception&) {
    // refused input: the expected outcome for most of it
  }
  return 0;
}
