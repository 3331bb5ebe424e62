#pragma once
// Small fixtures for the run tests: companies with one exit to SP in ICMS and in the
// substitution tax, with their tax rows and documents, and a report class instance over
// a low-address report.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/zFisORTotalImpostoEstado.h"
#include "tests/support/e2e.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis::test {

// A folder of SQLite files with "temp" in its path, owned by the test.
struct TempFolder : test::PastaTemporaria {
  TempFolder() : PastaTemporaria("temp-run-") {}
  std::vector<std::string> Files() const { return Nomes(); }
};

// `op`: the operation code of the rows, as JSON ("null": rows without an operation).
inline std::string CompanyJson(int code, const std::string& op = "null") {
  const std::string c = std::to_string(code);
  const std::string key = std::to_string(1000 + code);
  const std::string opImposto = op == "null" ? "0" : op;
  return R"({"CODIGOEMPRESA": )" + c + R"(, "datasets": {
  "cdsTotal": {"fields": [["ORIGEM","string"],["CODIGOESTAB","integer"],["SIGLAESTADOORIGEM","string"],
      ["CODIGOOPERACAOFIS","integer"],["TIPOIMPOSTO","smallint"],["TIPOREGISTRO","smallint"],
      ["VALORCONTABIL","float"],["BASEIMPOSTO","float"],["VALORIMPOSTO","float"]],
    "rows": [["B",1,"SP",)" +
         op + R"(,1,0,1000.0,1000.0,180.0],
             ["B",1,"SP",)" +
         op + R"(,13,0,1000.0,300.0,54.0]]},
  "cdsFilial": {"fields": [["CODIGOESTAB","integer"],["APELIDOESTAB","string"],["NOMEESTAB","string"]],
    "rows": [[1,"Matriz","Empresa )" +
         c + R"( Matriz"]]},
  "cdsEstado": {"fields": [["SIGLAESTADO","string"],["NOMEESTADO","string"]], "rows": [["SP","São Paulo"]]},
  "cdsOperacaoFis": {"fields": [["CODIGOOPERACAOFIS","integer"],["DESCROPERACAOFIS","string"]], "rows": [[0,"Sem operação"],[11403,"Venda com ST"]]},
  "cdsImposto": {"fields": [["CHAVELCTOFIS","float"],["CODIGOCFOP","integer"],["ALIQIMPOSTO","float"],
      ["TIPOIMPOSTO","smallint"],["CODIGOOPERACAOFIS","integer"],["ORIGEM","string"],["CODIGOESTAB","integer"],
      ["SIGLAESTADOORIGEM","string"],["DATALCTOFIS","date"],["NUMERONF","integer"],
      ["VALORCONTABIL","float"],["BASEIMPOSTO","float"],["VALORIMPOSTO","float"]],
    "rows": [[)" +
         key + R"(,5405,18.0,1,)" + opImposto + R"(,"B",1,"SP","2024-03-05",)" + c +
         R"(,1000.0,1000.0,180.0],
             [)" +
         key + R"(,5405,18.0,13,)" + opImposto + R"(,"B",1,"SP","2024-03-05",)" + c +
         R"(,1000.0,300.0,54.0]]},
  "cdsDocFiscal": {"fields": [["CHAVELCTOFIS","float"],["ORIGEM","string"],["SIGLAESTADOORIGEM","string"],
      ["CODIGOESTAB","integer"],["DATALCTOFIS","date"],["NUMERONF","integer"],["ESPECIENF","string"],
      ["SERIENF","string"],["CODIGOPESSOA","integer"]],
    "rows": [[)" +
         key + R"(,"B","SP",1,"2024-03-05",)" + c + R"(,"NF","1",77]]}}})";
}

inline E2ECase Companies(const std::vector<int>& codes,
                         const std::map<std::string, std::string>& parameters = {},
                         const std::string& op = "null") {
  std::string json = R"({"companies": [)";
  for (size_t i = 0; i < codes.size(); ++i) json += (i ? "," : "") + CompanyJson(codes[i], op);
  json += "]}";
  E2ECase c = CaseFromText(json, "empresas");
  c.parameters = parameters;
  return c;
}

// A report class instance as Imprimir makes it, over a report with these parameters.
struct Instance {
  RelatorioBaixoPtr report;
  std::unique_ptr<TzFisORTotalImpostoEstado> r;
};

inline Instance MakeInstance(const std::map<std::string, std::string>& parameters = {},
                             const std::vector<int>& selection = {}) {
  Instance i;
  i.report = CreateReport(parameters, selection);
  i.r = std::make_unique<TzFisORTotalImpostoEstado>(i.report.get());
  return i;
}

}  // namespace zfis::test
