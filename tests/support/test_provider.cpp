/*
 * Serves a fixture's companies through the product's dataset code and logs what the run does with
 * the provider. Construction hooks an observer onto the parameters and, in SQLite kind, settles
 * the folder. Each Processar then picks the company from pCodigoEmpresa, fills the datasets and
 * appends to the log, and destruction takes a last snapshot before deleting files. Config and log
 * are held through shared pointers, so they outlive whichever of installer and provider goes
 * first. Live installers form a stack, from which the class registration is restored.
 */
#include "tests/support/test_provider.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "host/fields.h"
#include "host/provider/provider.h"
#include "host/provider_datasets.h"

namespace zfis::test {

namespace fs = std::filesystem;

const char* StorageName(Storage s) {
  return s == Storage::SQLite ? "sqlite" : "memoria";
}

std::vector<SentParam> ProviderLog::Sets(const std::string& name) const {
  std::vector<SentParam> out;
  for (const auto& p : params)
    if (SameText(p.name, name)) out.push_back(p);
  return out;
}

std::vector<Variant> RowOf(const std::vector<TFieldDef>& fields,
                           std::initializer_list<std::pair<std::string_view, Variant>> values) {
  std::vector<Variant> row(fields.size());
  for (const auto& [name, value] : values) {
    // The position of the match in `fields` is also the index in the row. A name given twice keeps
    // its last value.
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const TFieldDef& f) { return SameText(f.Name, name); });
    if (it == fields.end()) throw Exception("RowOf: no field " + std::string(name));
    row[static_cast<size_t>(it - fields.begin())] = value;
  }
  return row;
}

namespace {

// The six datasets of a company of the fixture (nullptr: a company it lacks), over the
// provider's fields.
ConteudoProvedor Content(const CompanyDataSets* c) {
  ConteudoProvedor out;
  // Walks the provider's own list, so a dataset the fixture lacks still gets an entry, and one the
  // provider doesn't know is dropped.
  for (const fld::DataSetProvedor& d : fld::DataSetsProvedor())
    out[d.nome] = CompletarDataSet(d.campos, c ? c->Find(d.nome) : nullptr);
  return out;
}

}  // namespace

TestProvider::TestProvider(std::shared_ptr<const ProviderConfig> config,
                           std::shared_ptr<ProviderLog> log)
    : TzFisDPConteudo(Content(nullptr)), config_(std::move(config)), log_(std::move(log)) {
  for (const auto& name : fld::ParametrosProvedor()) {
    // The observer captures the log pointer, not `this`. The count it stores is 0 for sets before
    // the first Processar, 1 for those between the first and the second.
    Parametros().Add(name).SetObservador(
        [log = log_](const TzpqParamItem& item, const char* setter) {
          log->params.push_back({item.Name(), setter, item.Value(), log->Processed()});
        });
  }
  if (config_->storage == Storage::SQLite) {
    if (config_->sqliteFolder.empty()) {
      // mkdtemp overwrites the XXXXXX in place, so the string must be writable and afterwards
      // holds the real folder name.
      std::string pattern = (fs::temp_directory_path() / "temp-XXXXXX").string();
      if (!mkdtemp(pattern.data()))
        throw Exception("Não foi possível criar a pasta temporária do provedor de teste.");
      folder_ = pattern;
      ownFolder_ = true;
    } else {
      folder_ = config_->sqliteFolder;
      fs::create_directories(folder_);
    }
  }
  // Counted last, so a constructor that throws leaves the count alone, just as its destructor
  // won't run.
  ++log_->created;
}

DataSetStates TestProvider::States() {
  DataSetStates out;
  // A dataset with no component is left out of the map, and one that isn't active reports no
  // range.
  for (const fld::DataSetProvedor& d : fld::DataSetsProvedor())
    if (TDataSet* ds = FindComponent(d.nome))
      out[d.nome] = {ds->Filter(), ds->Filtered(), ds->IndexFieldNames(),
                     ds->Active() && ds->HasRange()};
  return out;
}

TestProvider::~TestProvider() {
  ++log_->destroyed;
  log_->statesAtEnd = States();
  if (config_->storage != Storage::SQLite) return;
  FecharSQLite();
  // The error_code overloads don't throw on a failed removal; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  if (ownFolder_) {
    fs::remove_all(folder_, ec);
  } else {
    fs::remove(ImpostoPath(), ec);
    fs::remove(DocFiscalPath(), ec);
  }
}

std::string TestProvider::ImpostoPath() const {
  return (fs::path(folder_) / config_->sqliteFile).string();
}
std::string TestProvider::DocFiscalPath() const {
  return (fs::path(folder_) / ("doc_" + config_->sqliteFile)).string();
}

void TestProvider::Processar() {
  // Text that isn't a number becomes company 0, which is then looked up like any other.
  const int company = StrToIntDef(Parametros().Param("pCodigoEmpresa").AsString(), 0);
  log_->statesAtProcessar.push_back(States());
  const CompanyDataSets* c = nullptr;
  // The search doesn't stop at a match, so of two entries with the same code the last is served.
  for (const auto& e : config_->companies)
    if (e.CodigoEmpresa == company) c = &e;

  if (UsaSQLite()) {
    const ArquivosSQLite files{ImpostoPath(), DocFiscalPath(), fld::cdsImposto, fld::cdsDocFiscal};
    Servir(Content(c), &files);
  } else {
    Servir(Content(c), nullptr);
  }

  // Appended only after serving, so parameters set before this point carry the count of earlier
  // calls.
  log_->companies.push_back(company);
  std::vector<std::string> files;
  // Memory kind still appends an empty list, keeping this vector in step with `companies`.
  if (UsaSQLite())
    for (const auto& e : fs::directory_iterator(folder_))
      files.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare the names directly.
  std::sort(files.begin(), files.end());
  log_->filesAtProcessar.push_back(std::move(files));

  if (config_->onProcessar) config_->onProcessar(*this, company);
}

namespace {
// The installers alive now, innermost last.
std::vector<const ScopedTestProvider*>& Installers() {
  static std::vector<const ScopedTestProvider*> stack;
  return stack;
}
}  // namespace

DMFactory ScopedTestProvider::Factory() const {
  // Captures the shared pointers rather than `this`, so the registered factory doesn't depend on
  // the installer's address or lifetime.
  return [config = config_, log = log_]() -> std::unique_ptr<TzDMPowerParam> {
    return std::make_unique<TestProvider>(config, log);
  };
}

ScopedTestProvider::ScopedTestProvider(ProviderConfig config, DMFactory previous)
    : config_(std::make_shared<const ProviderConfig>(std::move(config))),
      log_(std::make_shared<ProviderLog>()),
      previous_(std::move(previous)) {
  RegistrarDM(kProviderClass, Factory());
  Installers().push_back(this);
}

ScopedTestProvider::~ScopedTestProvider() {
  auto& stack = Installers();
  // Erases by value, so an installer destroyed out of order leaves the others in place.
  // `previous_` counts only once no other installer is alive.
  std::erase(stack, this);
  if (!stack.empty())
    RegistrarDM(kProviderClass, stack.back()->Factory());
  else if (previous_)
    RegistrarDM(kProviderClass, previous_);
  else
    RegistrarProvedorFiscal();
}

}  // namespace zfis::test
