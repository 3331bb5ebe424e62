#pragma once
// The report object as the host hands it to the plug-in: the layout of the source tree, the
// parameters of the host's panel and a company selection. Header-only, so that test
// binaries without the end-to-end harness (the provider's) can use it too.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/arena.h"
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

}  // namespace zfis::test
