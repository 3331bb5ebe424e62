#include "tests/support/e2e.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/section_log.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis::test {

namespace {
using json = nlohmann::json;

std::string TextOf(const json& v, const std::string& name, const std::string& origin) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) return v.dump();
  if (v.is_null()) return "";
  throw Exception("Caso '" + origin + "': o parâmetro '" + name + "' deve ser texto ou número.");
}
}  // namespace

E2ECase CaseFromText(const std::string& text, const std::string& name) {
  E2ECase c;
  c.name = name;
  c.companies = ReadDataSetsText(text, name);
  const json j = json::parse(text);
  if (j.contains("parameters")) {
    if (!j["parameters"].is_object())
      throw Exception("Caso '" + name + "': \"parameters\" deve ser um objeto.");
    for (const auto& [k, v] : j["parameters"].items()) c.parameters[k] = TextOf(v, k, name);
  }
  if (j.contains("empresas")) {
    if (!j["empresas"].is_array())
      throw Exception("Caso '" + name + "': \"empresas\" deve ser uma lista.");
    for (const auto& e : j["empresas"]) {
      if (!e.is_number_integer())
        throw Exception("Caso '" + name + "': \"empresas\" deve conter códigos inteiros.");
      c.selection.push_back(e.get<int>());
    }
  } else {
    for (const auto& e : c.companies) c.selection.push_back(e.CodigoEmpresa);
  }
  return c;
}

E2ECase LoadCase(const std::string& path) {
  return CaseFromText(ReadFile(path), std::filesystem::path(path).stem().string());
}

std::string RunResult::Text() const {
  return raised ? log + "exceção: " + error + "\n" : log;
}

RunResult RunCase(const E2ECase& c, const RunOptions& options) {
  RunResult r;
  std::map<int, std::string> names;
  for (const auto& e : c.companies)
    if (!e.NomeEmpresa.empty()) names[e.CodigoEmpresa] = e.NomeEmpresa;
  r.report = CreateReport(c.parameters, c.selection, names);
  r.report->SetOnProgress([&r](int done, int total) { r.progress.emplace_back(done, total); });
  if (options.beforePrint) options.beforePrint(*r.report);

  ProviderConfig config;
  config.companies = c.companies;
  config.storage = options.storage;
  config.sqliteFolder = options.sqliteFolder;
  config.onProcessar = options.onProcessar;
  {
    ScopedTestProvider provider(std::move(config));
    try {
      if (options.via == Invocation::Plugin) {
        Plugin().Imprimir(EnderecoRelatorio(r.report.get()));
      } else {
        auto instance = TzFisORTotalImpostoEstado::Class.Create(r.report.get());
        instance->ImprimirInterno();
      }
    } catch (const std::exception& e) {
      r.raised = true;
      r.error = e.what();
    }
    r.provider = provider.Log();
  }
  r.report->Engine().Concluir();
  r.log = LogSecoes(*r.report);
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Arquivo '" + path + "' não pôde ser aberto.");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Exception("Arquivo '" + path + "' não pôde ser gravado.");
}

}  // namespace zfis::test
