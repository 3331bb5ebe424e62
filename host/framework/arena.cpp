#include "host/framework/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace zfis {

namespace {

std::size_t TamanhoMapeamento() {
  long page = sysconf(_SC_PAGESIZE);
  std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
  return (sizeof(TzrwReport) + p - 1) / p * p;
}

bool CabeEm32Bits(const void* p) {
  auto a = reinterpret_cast<std::uintptr_t>(p);
  return a <= static_cast<std::uintptr_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

void RelatorioBaixoDeleter::operator()(TzrwReport* report) const noexcept {
  if (report == nullptr) return;
  report->~TzrwReport();
  munmap(static_cast<void*>(report), size);
}

RelatorioBaixoPtr CriarRelatorioEnderecoBaixo(std::shared_ptr<const ReportLayout> layout) {
  const std::size_t size = TamanhoMapeamento();
  void* mem =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (mem == MAP_FAILED)
    throw Exception(std::string("Não foi possível reservar memória para o relatório: ") +
                    std::strerror(errno));
  if (!CabeEm32Bits(mem) || !CabeEm32Bits(static_cast<char*>(mem) + size - 1)) {
    munmap(mem, size);
    throw Exception("Não foi possível reservar memória de endereço baixo para o relatório.");
  }
  static_assert(alignof(TzrwReport) <= 4096);
  TzrwReport* report;
  try {
    report = new (mem) TzrwReport(std::move(layout));
  } catch (...) {
    munmap(mem, size);
    throw;
  }
  return RelatorioBaixoPtr(report, RelatorioBaixoDeleter{size});
}

std::int32_t EnderecoRelatorio(const TzrwReport* report) {
  if (!CabeEm32Bits(report)) throw Exception("O endereço do relatório não cabe em 32 bits.");
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(report));
}

}  // namespace zfis
