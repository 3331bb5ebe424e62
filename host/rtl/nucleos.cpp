#include <algorithm>
#include <cstdlib>
#include <thread>

#include "host/rtl/rtl.h"

namespace zfis {

unsigned NucleosDoProcesso() {
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  if (const char* v = std::getenv("ZFIS_NUCLEOS"); v && *v) {
    const int limite = StrToIntDef(v, 0);
    if (limite > 0) n = std::min(n, static_cast<unsigned>(limite));
  }
  return n;
}

}  // namespace zfis
