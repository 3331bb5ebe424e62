#pragma once
// A fiscal data provider for tests: serves the datasets of the companies of a fixture (the
// datasets file format, host/data/dataset_json.h) in either storage kind, through the
// product's serving code (TzFisDPConteudo), and records what a run sends it. Installed
// under the real provider's class name, so the report's CriarDMNovo(
// "TzFisDPListarLctoFisTotal") makes one of these.

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/provider/replay.h"
#include "host/provider_datasets.h"

namespace zfis::test {

enum class Storage { Memory, SQLite };
const char* StorageName(Storage s);  // "memoria", "sqlite"
// A failing parameterised case names its kind.
inline void PrintTo(Storage s, std::ostream* os) {
  *os << StorageName(s);
}

// One value set on the provider's parameters, in the order the run set them.
struct SentParam {
  std::string name;    // as the item is named
  std::string setter;  // "SetAsDate", "SetAsString", "SetAsInteger", "SetValue"
  Variant value;
  int processed = 0;  // number of Processar calls before this set
};

// What a run left on one of the provider's datasets.
struct DataSetState {
  std::string filter;
  bool filtered = false;
  std::string index;
  bool range = false;
  bool operator==(const DataSetState&) const = default;
};
using DataSetStates = std::map<std::string, DataSetState>;  // by component name

// Shared by every provider that one installer makes, and kept after they are freed.
struct ProviderLog {
  int created = 0;
  int destroyed = 0;
  std::vector<SentParam> params;
  std::vector<int> companies;  // the company of each Processar, in order
  // Files in the SQLite folder at each Processar (sorted names; empty in memory kind).
  std::vector<std::vector<std::string>> filesAtProcessar;
  // The datasets as each Processar found them (before it fills them anew), and as the
  // provider's destruction finds them.
  std::vector<DataSetStates> statesAtProcessar;
  DataSetStates statesAtEnd;

  int Processed() const { return static_cast<int>(companies.size()); }
  // The sets of one parameter, in order.
  std::vector<SentParam> Sets(const std::string& name) const;
};

struct ProviderConfig {
  std::vector<CompanyDataSets> companies;  // a company absent here gets empty datasets
  Storage storage = Storage::Memory;
  // SQLite kind: the folder of the files. Empty: a new folder /tmp/temp-XXXXXX, removed
  // with the provider. Given: used as is; the provider removes only its own files.
  std::string sqliteFolder;
  std::string sqliteFile = "dados.db";  // the tax rows' file; documents go to "doc_" + it
  // Called at the end of every Processar (after the datasets are filled): tests inject
  // faults or look at the provider here.
  std::function<void(TzDMPowerParam& provider, int company)> onProcessar;
};

// A fixture's dataset gets the provider's fields (fld::CamposDe, host/provider_datasets.h)
// plus its own, values of absent fields null.

// A row of `fields` with the values named in `values` (names without regard to case), the
// other fields null. Raises for a name that is not one of the fields.
std::vector<Variant> RowOf(const std::vector<TFieldDef>& fields,
                           std::initializer_list<std::pair<std::string_view, Variant>> values);

class TestProvider : public TzFisDPConteudo {
 public:
  TestProvider(std::shared_ptr<const ProviderConfig> config, std::shared_ptr<ProviderLog> log);
  ~TestProvider() override;

  void Processar() override;
  bool UsaSQLite() const override { return config_->storage == Storage::SQLite; }

  const std::string& SQLiteFolder() const { return folder_; }
  std::string ImpostoPath() const;
  std::string DocFiscalPath() const;

 private:
  DataSetStates States();

  std::shared_ptr<const ProviderConfig> config_;
  std::shared_ptr<ProviderLog> log_;
  std::string folder_;
  bool ownFolder_ = false;
};

// Registers TestProvider under "TzFisDPListarLctoFisTotal" for its lifetime. On
// destruction it puts back the registration it replaced: the enclosing installer's test
// provider when installers nest, else `previous` when given, else the host's fiscal
// provider (the registry itself offers no way to read the factory it replaces).
class ScopedTestProvider {
 public:
  explicit ScopedTestProvider(ProviderConfig config, DMFactory previous = {});
  ~ScopedTestProvider();
  ScopedTestProvider(const ScopedTestProvider&) = delete;
  ScopedTestProvider& operator=(const ScopedTestProvider&) = delete;

  ProviderLog& Log() { return *log_; }
  const ProviderConfig& Config() const { return *config_; }

 private:
  std::shared_ptr<const ProviderConfig> config_;
  std::shared_ptr<ProviderLog> log_;
  DMFactory Factory() const;
  DMFactory previous_;
};

inline constexpr const char* kProviderClass = "TzFisDPListarLctoFisTotal";

}  // namespace zfis::test
