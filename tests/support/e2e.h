#pragma once
// End-to-end harness: runs the real report over a fixture (the datasets file format plus
// report parameters) with the test provider in either storage kind, and returns the
// section log of what it printed.
//
// A case file, tests/report/cases/<name>.json, is a datasets file with two optional keys:
//   "parameters": {"pModelo": "2", "pTipoImposto": 13, ...}  report parameters (texts or
//                 numbers), over the defaults of DefaultReportParams() (report_setup.h);
//   "empresas":   [1, 2]  the company selection, in order (default: the companies of the
//                 file, in file order; [] selects none).
// A company's "NOMEEMPRESA" names it in the page heading (default "Empresa <code>").
// Its expected log is tests/report/cases/<name>.log. Run with ZFIS_UPDATE_EXPECTED=1 to
// write the logs produced (memory kind) as the expected ones; every run also leaves the
// produced logs in <build>/e2e-out/<name>.<kind>.log for inspection.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/data/dataset_json.h"
#include "host/framework/arena.h"
#include "host/framework/basedll.h"
#include "tests/support/report_setup.h"
#include "tests/support/test_provider.h"

namespace zfis::test {

struct E2ECase {
  std::string name;
  std::vector<CompanyDataSets> companies;
  std::map<std::string, std::string> parameters;  // over the defaults
  std::vector<int> selection;                     // company codes, in order
};

E2ECase LoadCase(const std::string& path);
E2ECase CaseFromText(const std::string& json, const std::string& name);

enum class Invocation {
  Plugin,  // the exported Imprimir of the plug-in loaded with dlopen(ZFIS_PLUGIN_PATH)
  Class,   // the class linked into the test binary, through its class reference
};

struct RunOptions {
  Storage storage = Storage::Memory;
  Invocation via = Invocation::Plugin;
  std::string sqliteFolder;  // ProviderConfig::sqliteFolder
  std::function<void(TzDMPowerParam&, int)> onProcessar;
  std::function<void(TzrwReport&)> beforePrint;  // last changes to the report object
};

struct RunResult {
  std::string log;    // the section log
  std::string error;  // the message of the exception that ended the run, "" when none
  bool raised = false;
  std::vector<std::pair<int, int>> progress;  // every CSLShowProgress (done, total)
  ProviderLog provider;
  RelatorioBaixoPtr report;  // the report object, still alive, for further checks

  // The log, followed by "exceção: <message>" when the run raised.
  std::string Text() const;
};

// Runs the report for the case; never lets the report's exception escape (see error).
RunResult RunCase(const E2ECase& c, const RunOptions& options = {});

// Text helpers for the case runner.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace zfis::test
