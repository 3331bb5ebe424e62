// The plug-in's boundary with the host: the two exported entry points and the class
// reference that library start-up registers. Everything else in the library is hidden.

#include <cstdint>
#include <memory>

#include "host/framework/basedll.h"
#include "host/rtl/rtl.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

// The report class of the library; written once, at load, and only read afterwards.
TzrwBaseDllClassRef FClassDll = nullptr;

namespace {
__attribute__((constructor)) void RegistrarClasseDll() {
  FClassDll = &TzFisORTotalImpostoEstado::Class;
}
}  // namespace

}  // namespace zfis

extern "C" {

// Prints one report for the host's report object, whose address arrives as a signed
// 32-bit integer (the host keeps its report objects below 2 GiB).
ZFIS_EXPORT void Imprimir(std::int32_t relatorio) {
  using namespace zfis;
  // Sign extension gives the object's address back.
  const void* endereco = reinterpret_cast<const void*>(static_cast<std::intptr_t>(relatorio));
  // Membership in the host's registry of live reports: an unknown address is never read.
  if (!TzrwReport::IsLiveReport(endereco))
    throw Exception("Erro: Endereço: " + IntToHex(relatorio, 8) + " nao é de relatório.");
  if (FClassDll == nullptr) throw Exception("FClassDll está nil.");
  auto* report = static_cast<TzrwReport*>(const_cast<void*>(endereco));
  // The instance lives for this call only and is freed however the print body ends.
  std::unique_ptr<TzrwBaseDll> instancia = FClassDll->Create(report);
  instancia->ImprimirInterno();
}

ZFIS_EXPORT zfis::TzrwBaseDllClassRef ClassDll() {
  return zfis::FClassDll;
}

}  // extern "C"
