// The plug-in as the host sees it: loaded with dlopen, reached through its two exports.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <sstream>

#include "host/framework/arena.h"
#include "host/render/section_log.h"
#include "report/zFisORTotalImpostoEstado.h"
#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

// One company with one totals row: enough for a run to reach the provider and print.
const char* kUmaEmpresa = R"({"companies": [{"CODIGOEMPRESA": 7, "datasets": {
  "cdsTotal": {"fields": [["ORIGEM","string"],["CODIGOESTAB","integer"],["SIGLAESTADOORIGEM","string"],
                          ["TIPOIMPOSTO","smallint"],["VALORCONTABIL","float"],["BASEIMPOSTO","float"],["VALORIMPOSTO","float"]],
               "rows": [["B",1,"SP",1,1000.0,1000.0,180.0]]},
  "cdsFilial": {"fields": [["CODIGOESTAB","integer"],["APELIDOESTAB","string"],["NOMEESTAB","string"]], "rows": [[1,"Matriz","Matriz Ltda"]]},
  "cdsEstado": {"fields": [["SIGLAESTADO","string"],["NOMEESTADO","string"]], "rows": [["SP","São Paulo"]]}}}]})";

// An object of a class that is not a report, at an address the entry point can take.
struct LowObject {
  void* memory = nullptr;
  TStringList* object = nullptr;
  LowObject() {
    memory =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    object = new (memory) TStringList();
  }
  ~LowObject() {
    object->~TStringList();
    munmap(memory, 4096);
  }
  std::int32_t Address() const {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(object));
  }
};

std::string MessageOf(std::int32_t address) {
  try {
    Plugin().Imprimir(address);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nenhuma exceção)";
}

TEST(Plugin, ExportsOnlyImprimirAndClassDll) {
  // Every defined dynamic symbol, weak and unique ones included: an instantiation of a
  // standard template left in the table would bind the host's calls to the plug-in's
  // copy, and a unique one would keep the library mapped after dlclose.
  std::istringstream lines(Shell(std::string("nm -D --defined-only ") + ZFIS_PLUGIN_PATH));
  std::set<std::string> defined;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string address, type, name;
    if (!(f >> address >> type >> name)) continue;
    EXPECT_EQ(type, "T") << line;
    defined.insert(name);
  }
  EXPECT_EQ(defined, (std::set<std::string>{"ClassDll", "Imprimir"}));
}

TEST(Plugin, TheHostLibraryExportsOnlyNamesOfItsNamespace) {
  // libzfishost: the marked names of namespace zfis with their type information and virtual
  // tables; no instantiation of a standard template, which the plug-in's and zfis's calls
  // would otherwise bind to.
  std::istringstream lines(Shell(std::string("nm -D --defined-only ") + ZFIS_HOST_PATH));
  int count = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string address, type, name;
    if (!(f >> address >> type >> name)) continue;
    ++count;
    bool nosso = false;
    for (const char* prefixo : {"_ZN4zfis", "_ZNK4zfis", "_ZTIN4zfis", "_ZTSN4zfis", "_ZTVN4zfis"})
      nosso = nosso || name.rfind(prefixo, 0) == 0;
    EXPECT_TRUE(nosso) << line;
  }
  EXPECT_GT(count, 100) << "nm gave too little for " << ZFIS_HOST_PATH;
}

TEST(Plugin, ClassDllGivesTheReportClassRegisteredAtLoad) {
  TzrwBaseDllClassRef cls = Plugin().ClassDll();
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->ClassName, "TzFisORTotalImpostoEstado");
  EXPECT_EQ(Plugin().ClassDll(), cls);  // reading it changes nothing
  // The host makes instances of its own through it.
  auto report = CreateReport({}, {});
  auto instance = cls->Create(report.get());
  EXPECT_EQ(instance->Versao(), "[versao: 1.1.27.0]");
}

TEST(Plugin, RefusesWhatIsNotALiveReport) {
  LowObject other;
  std::int32_t destroyed = 0;
  {
    auto gone = CreateReport({}, {7});
    destroyed = EnderecoRelatorio(gone.get());
  }
  ScopedTestProvider provider(ProviderConfig{});
  const struct {
    const char* what;
    std::int32_t address;
  } cases[] = {
      {"zero", 0},
      {"a negative integer", -1},
      {"an object of another class", other.Address()},
      {"a report already destroyed", destroyed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageOf(c.address),
              "Erro: Endereço: " + IntToHex(c.address, 8) + " nao é de relatório.");
  }
  EXPECT_EQ(MessageOf(0), "Erro: Endereço: 00000000 nao é de relatório.");
  EXPECT_EQ(MessageOf(-1), "Erro: Endereço: FFFFFFFF nao é de relatório.");
  EXPECT_EQ(provider.Log().created, 0);  // nothing was created for any of them
}

TEST(Plugin, UnloadsAndLoadsAgain) {
  // A host may load the plug-in for a print and unload it afterwards: nothing of the
  // library may keep it mapped after dlclose, and a second load prints as the first.
  if (void* held = dlopen(ZFIS_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(held);
    GTEST_SKIP() << "an earlier test of this process holds the plug-in";
  }
  E2ECase c = CaseFromText(kUmaEmpresa, "uma-empresa");
  ProviderConfig config;
  config.companies = c.companies;
  ScopedTestProvider provider(config);
  std::vector<std::string> logs;
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    void* handle = dlopen(ZFIS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto imprimir = reinterpret_cast<ImprimirFn>(dlsym(handle, "Imprimir"));
    ASSERT_NE(imprimir, nullptr);
    auto report = CreateReport({}, c.selection);
    {
      HostParamsBinding binding(report->GetParams());
      imprimir(EnderecoRelatorio(report.get()));
    }
    logs.push_back(LogSecoes(*report));
    report.reset();
    ASSERT_EQ(dlclose(handle), 0) << dlerror();
    void* still = dlopen(ZFIS_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the plug-in stays mapped after dlclose";
    if (still) dlclose(still);
  }
  EXPECT_NE(logs[0].find("RTotal="), std::string::npos) << logs[0];
  EXPECT_EQ(logs[0], logs[1]);
}

TEST(Plugin, PrintsThroughTheRegisteredClass) {
  E2ECase c = CaseFromText(kUmaEmpresa, "uma-empresa");
  RunResult r = RunCase(c, {});
  EXPECT_FALSE(r.raised) << r.error;
  EXPECT_NE(r.log.find("RTotal="), std::string::npos) << r.log;
  EXPECT_EQ(r.provider.created, 1);
  EXPECT_EQ(r.provider.destroyed, 1);
  EXPECT_EQ(r.provider.companies, std::vector<int>{7});
}

TEST(Plugin, ErrorsOfThePrintBodyReachTheHostUnchanged) {
  // A refused parameter, and a fault of the data layer in the middle of the run.
  E2ECase refused = CaseFromText(kUmaEmpresa, "uma-empresa");
  refused.parameters["pModelo"] = "x";
  auto report = CreateReport(refused.parameters, refused.selection);
  {
    ScopedTestProvider provider(ProviderConfig{});
    try {
      Plugin().Imprimir(EnderecoRelatorio(report.get()));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Nenhum modelo foi selecionado.");
    }
    EXPECT_EQ(provider.Log().created, 0);
  }

  E2ECase c = CaseFromText(kUmaEmpresa, "uma-empresa");
  RunOptions options;
  options.onProcessar = [](TzDMPowerParam&, int) { throw Exception("Falha de leitura do livro."); };
  RunResult r = RunCase(c, options);
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.error, "Falha de leitura do livro.");
  EXPECT_EQ(r.provider.created, 1);
  EXPECT_EQ(r.provider.destroyed, 1);
  EXPECT_FALSE(r.report->HasOnImprimirSecao());
}

TEST(Plugin, TwoCallsShareNoState) {
  // The first call leaves every trace a run can leave (detailed mode, tax type 13, filters,
  // options); the second, on the same report, must print what a fresh report prints.
  E2ECase c = CaseFromText(kUmaEmpresa, "uma-empresa");
  auto report = CreateReport(
      {{"pModelo", "1"}, {"pTipoImposto", "13"}, {"pListarTotalContribuinte", "1"}}, c.selection);
  ProviderConfig config;
  config.companies = c.companies;
  ScopedTestProvider provider(config);
  Plugin().Imprimir(EnderecoRelatorio(report.get()));
  const size_t firstSets = provider.Log().params.size();

  for (const auto& [k, v] : DefaultReportParams()) report->GetParams().Param(k).SetAsString(v);
  report->GetParams().Param("pModelo").SetAsString("2");
  report->GetParams().Param("pTipoImposto").SetAsString("1");
  Plugin().Imprimir(EnderecoRelatorio(report.get()));

  auto fresh = CreateReport({{"pModelo", "2"}, {"pTipoImposto", "1"}}, c.selection);
  Plugin().Imprimir(EnderecoRelatorio(fresh.get()));

  const auto& params = provider.Log().params;
  ASSERT_EQ(params.size(), 3 * firstSets);
  for (size_t i = 0; i < firstSets; ++i) {
    SCOPED_TRACE(params[firstSets + i].name);
    EXPECT_EQ(params[firstSets + i].name, params[2 * firstSets + i].name);
    EXPECT_EQ(params[firstSets + i].value, params[2 * firstSets + i].value);
  }
  EXPECT_EQ(provider.Log().created, 3);
  EXPECT_EQ(provider.Log().destroyed, 3);

  // What the second call printed equals the fresh report's print, line for line past the
  // page numbers.
  auto lines = [](const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l))
      if (l.find(" s=10 ") != std::string::npos || l.find(" s=8 ") != std::string::npos)
        out.push_back(l.substr(l.find(' ')));
    return out;
  };
  auto all = lines(LogSecoes(*report));
  auto expected = lines(LogSecoes(*fresh));
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(expected.size()), all.end()),
            expected);
}

}  // namespace
}  // namespace zfis::test
