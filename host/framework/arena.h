#pragma once
// Report objects at low addresses. The plug-in receives the report's address as a signed
// 32-bit integer and widens it by sign extension, so the host must create its report
// objects below 2 GiB: each one gets its own anonymous mapping placed there (MAP_32BIT)
// and is constructed in it; the owner destroys the object and unmaps the memory.

#include <cstdint>
#include <memory>

#include "host/framework/report.h"

namespace zfis {

struct ZFIS_EXPORT RelatorioBaixoDeleter {
  std::size_t size = 0;  // length of the mapping
  void operator()(TzrwReport* report) const noexcept;
};
using RelatorioBaixoPtr = std::unique_ptr<TzrwReport, RelatorioBaixoDeleter>;

// A new report over the layout at an address that fits in a signed 32-bit integer.
// Raises Exception when the system cannot map memory there.
ZFIS_EXPORT RelatorioBaixoPtr
CriarRelatorioEnderecoBaixo(std::shared_ptr<const ReportLayout> layout);

// The report's address as the plug-in's entry point takes it. Raises Exception when the
// address does not fit (the object was not made by CriarRelatorioEnderecoBaixo).
ZFIS_EXPORT std::int32_t EnderecoRelatorio(const TzrwReport* report);

}  // namespace zfis
