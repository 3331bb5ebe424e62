#pragma once
// The report object as the host hands it to the plug-in: the layout of the source tree, the
// parameters of the host's panel and a company selection. Header-only, so that test
// binaries without the end-to-end harness (the provider's) can use it too.

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/hostdata.h"
#include "host/framework/arena.h"
#include "host/framework/basedll.h"
#include "host/framework/layout.h"

namespace zfis::test {

inline std::shared_ptr<const ReportLayout> ReportLayoutOfTheSources() {
  static const auto layout = ReportLayout::FromFile(std::string(ZFIS_SOURCE_DIR) +
                                                    "/layouts/zFisORTotalImpostoEstado.json");
  return layout;
}

// The report parameters as the host's panel starts them: one month, totals mode by
// state, ordered, ICMS, both movements, every establishment, state and CFOP.
inline std::map<std::string, std::string> DefaultReportParams() {
  return {
      {"pDataInicial", "01/03/2024"},
      {"pDataFinal", "31/03/2024"},
      {"pModelo", "2"},
      {"pQuebra", "1"},
      {"pOrdenar", "1"},
      {"pTipoImposto", "1"},
      {"pDetalharOperacao", "0"},
      {"pQuebraInicialPorOperacao", "0"},
      {"pQuebraPorMovimento", "0"},
      {"pListarTotalContribuinte", "0"},
      {"pCodigoEstab", ""},
      {"pTipoMovimento", "1,2"},
      {"pSiglaEstado", ""},
      {"pListarAgropecuario", "0"},
      {"pCodigoCFOP", ""},
  };
}

// A low-address report over the layout of the source tree, with `parameters` over the
// defaults and the company selection filled in. The heading names a company by `names`,
// else "Empresa N".
inline RelatorioBaixoPtr CreateReport(const std::map<std::string, std::string>& parameters,
                                      const std::vector<int>& selection,
                                      const std::map<int, std::string>& names = {}) {
  auto report = CriarRelatorioEnderecoBaixo(ReportLayoutOfTheSources());
  auto values = DefaultReportParams();
  for (const auto& [k, v] : parameters) values[k] = v;
  for (const auto& [k, v] : values) report->GetParams().Add(k).SetAsString(v);
  for (int code : selection) report->DataSetEmpresas().AppendRecord({Variant(code)});
  report->DataSetEmpresas().First();
  report->NomeEmpresa = [names](int code) {
    auto it = names.find(code);
    return it != names.end() ? it->second : "Empresa " + std::to_string(code);
  };
  return report;
}

// The plug-in's exports, loaded once with dlopen as the host loads them (raises when the
// library cannot be loaded).
using ImprimirFn = void (*)(std::int32_t);
using ClassDllFn = TzrwBaseDllClassRef (*)();
struct PluginExports {
  void* handle = nullptr;
  ImprimirFn Imprimir = nullptr;
  ClassDllFn ClassDll = nullptr;
};
inline const PluginExports& Plugin() {
  static const PluginExports exports = [] {
    PluginExports e;
    e.handle = dlopen(ZFIS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!e.handle) throw Exception(std::string("dlopen falhou: ") + dlerror());
    e.Imprimir = reinterpret_cast<ImprimirFn>(dlsym(e.handle, "Imprimir"));
    e.ClassDll = reinterpret_cast<ClassDllFn>(dlsym(e.handle, "ClassDll"));
    if (!e.Imprimir || !e.ClassDll) throw Exception("O plug-in não exporta Imprimir e ClassDll.");
    return e;
  }();
  return exports;
}

// Binds the report's parameters into the data modules created while it lives, as the
// host does for a print run.
struct HostParamsBinding {
  explicit HostParamsBinding(const TzpqPowerParam& p) { VincularParametrosHost(&p); }
  ~HostParamsBinding() { VincularParametrosHost(nullptr); }
  HostParamsBinding(const HostParamsBinding&) = delete;
  HostParamsBinding& operator=(const HostParamsBinding&) = delete;
};

// Prints the report through the plug-in with the host's parameters bound.
inline void PrintThroughPlugin(TzrwReport& report) {
  HostParamsBinding binding(report.GetParams());
  Plugin().Imprimir(EnderecoRelatorio(&report));
}

}  // namespace zfis::test
