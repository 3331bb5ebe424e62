#include "tests/support/test_provider.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "host/fields.h"
#include "host/provider/provider.h"

namespace zfis::test {

namespace fs = std::filesystem;
using FT = TFieldType;

const char* StorageName(Storage s) {
  return s == Storage::SQLite ? "sqlite" : "memoria";
}

std::vector<SentParam> ProviderLog::Sets(const std::string& name) const {
  std::vector<SentParam> out;
  for (const auto& p : params)
    if (SameText(p.name, name)) out.push_back(p);
  return out;
}

const std::vector<std::string>& ProviderParamNames() {
  static const std::vector<std::string> names = {
      "pDataInicial",   "pDataFinal",      "pTipoTotal",          "pListarICMS",      "pListarISS",
      "pListarIPI",     "pListarFunRural", "pListarComplementar", "pListarSubTribut", "pSaida",
      "pEntrada",       "pSiglaEstado",    "pListarAgropecuario", "pDetalharOrigem",  "pCodigoCFOP",
      "pControleDados", "pCodigoEmpresa",  "pCodigoEstab"};
  return names;
}

const std::vector<TFieldDef>& DefaultFields(const std::string& dataset) {
  static const std::vector<TFieldDef> valores = {
      {fld::VALORCONTABIL, FT::ftFloat},   {fld::BASEIMPOSTO, FT::ftFloat},
      {fld::VALORIMPOSTO, FT::ftFloat},    {fld::ISENTASIMPOSTO, FT::ftFloat},
      {fld::OUTRASIMPOSTO, FT::ftFloat},   {fld::VALORFCPST, FT::ftFloat},
      {fld::VALORSTDEDUZIDO, FT::ftFloat}, {fld::ValorExValorAdicional, FT::ftFloat}};
  auto com = [&](std::vector<TFieldDef> v) {
    v.insert(v.end(), valores.begin(), valores.end());
    return v;
  };
  static const std::map<std::string, std::vector<TFieldDef>> defs = {
      {"CDSTOTAL", com({{fld::ORIGEM, FT::ftString},
                        {fld::CODIGOESTAB, FT::ftInteger},
                        {fld::SIGLAESTADOORIGEM, FT::ftString},
                        {fld::CODIGOOPERACAOFIS, FT::ftInteger},
                        {fld::TIPOIMPOSTO, FT::ftSmallint},
                        {fld::TIPOREGISTRO, FT::ftSmallint}})},
      {"CDSFILIAL",
       {{fld::CODIGOESTAB, FT::ftInteger},
        {fld::APELIDOESTAB, FT::ftString},
        {fld::NOMEESTAB, FT::ftString}}},
      {"CDSESTADO", {{fld::SIGLAESTADO, FT::ftString}, {fld::NOMEESTADO, FT::ftString}}},
      {"CDSOPERACAOFIS",
       {{fld::CODIGOOPERACAOFIS, FT::ftInteger}, {fld::DESCROPERACAOFIS, FT::ftString}}},
      {"CDSIMPOSTO", com({{fld::CHAVELCTOFIS, FT::ftFloat},
                          {fld::CODIGOCFOP, FT::ftInteger},
                          {fld::ALIQIMPOSTO, FT::ftFloat},
                          {fld::TIPOIMPOSTO, FT::ftSmallint},
                          {fld::CODIGOOPERACAOFIS, FT::ftInteger},
                          {fld::ORIGEM, FT::ftString},
                          {fld::CODIGOESTAB, FT::ftInteger},
                          {fld::SIGLAESTADOORIGEM, FT::ftString},
                          {fld::SiglaEstadoSubst, FT::ftString},
                          {fld::DATALCTOFIS, FT::ftDate},
                          {fld::NUMERONF, FT::ftInteger}})},
      {"CDSDOCFISCAL",
       {{fld::CHAVELCTOFIS, FT::ftFloat},
        {fld::ORIGEM, FT::ftString},
        {fld::SIGLAESTADOORIGEM, FT::ftString},
        {fld::CODIGOESTAB, FT::ftInteger},
        {fld::DATALCTOFIS, FT::ftDate},
        {fld::NUMERONF, FT::ftInteger},
        {fld::ESPECIENF, FT::ftString},
        {fld::SERIENF, FT::ftString},
        {fld::CODIGOPESSOA, FT::ftInteger}}},
  };
  static const std::vector<TFieldDef> none;
  auto it = defs.find(UpperCase(dataset));
  return it == defs.end() ? none : it->second;
}

namespace {

const char* const kMemoryOnly[] = {fld::cdsTotal, fld::cdsFilial, fld::cdsEstado,
                                   fld::cdsOperacaoFis};
const char* const kEitherKind[] = {fld::cdsImposto, fld::cdsDocFiscal};

// The default fields of the dataset (the fixture's spelling and type where it has them),
// then the fixture's other fields; the rows mapped onto them, absent values null.
DataSetContent Merge(const std::string& name, const DataSetContent* fixture) {
  DataSetContent out;
  std::vector<int> origem;  // per output field: its column in the fixture, or -1
  auto fixtureIndex = [&](const std::string& field) {
    if (!fixture) return -1;
    for (size_t i = 0; i < fixture->fields.size(); ++i)
      if (SameText(fixture->fields[i].Name, field)) return static_cast<int>(i);
    return -1;
  };
  for (const auto& d : DefaultFields(name)) {
    int i = fixtureIndex(d.Name);
    out.fields.push_back(i >= 0 ? fixture->fields[static_cast<size_t>(i)] : d);
    origem.push_back(i);
  }
  if (fixture) {
    for (size_t i = 0; i < fixture->fields.size(); ++i) {
      bool known = std::any_of(out.fields.begin(), out.fields.end(), [&](const TFieldDef& f) {
        return SameText(f.Name, fixture->fields[i].Name);
      });
      if (!known) {
        out.fields.push_back(fixture->fields[i]);
        origem.push_back(static_cast<int>(i));
      }
    }
    for (const auto& r : fixture->rows) {
      std::vector<Variant> row;
      row.reserve(origem.size());
      for (int i : origem) row.push_back(i >= 0 ? r.at(static_cast<size_t>(i)) : Variant());
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// Leaves nothing of an earlier company's walk on the dataset.
void Reset(TDataSet& ds) {
  if (!ds.Active()) return;
  ds.SetFiltered(false);
  ds.SetFilter("");
  ds.CancelRange();
  ds.SetIndexFieldNames("");
}

}  // namespace

TestProvider::TestProvider(std::shared_ptr<const ProviderConfig> config,
                           std::shared_ptr<ProviderLog> log)
    : config_(std::move(config)), log_(std::move(log)) {
  for (const auto& name : ProviderParamNames()) {
    Parametros().Add(name).SetObservador(
        [log = log_](const TzpqParamItem& item, const char* setter) {
          log->params.push_back({item.Name(), setter, item.Value(), log->Processed()});
        });
  }
  for (const char* name : kMemoryOnly) {
    auto ds = std::make_unique<TzClientDataSetMem>();
    ds->Name = name;
    AddComponent(std::move(ds));
  }
  if (config_->storage == Storage::SQLite) {
    if (config_->sqliteFolder.empty()) {
      std::string pattern = (fs::temp_directory_path() / "temp-XXXXXX").string();
      if (!mkdtemp(pattern.data()))
        throw Exception("Não foi possível criar a pasta temporária do provedor de teste.");
      folder_ = pattern;
      ownFolder_ = true;
    } else {
      folder_ = config_->sqliteFolder;
      fs::create_directories(folder_);
    }
    const std::string paths[] = {ImpostoPath(), DocFiscalPath()};
    for (int i = 0; i < 2; ++i) {
      auto ds = std::make_unique<TzFDTableSQLite>();
      ds->Name = kEitherKind[i];
      ds->TableName = kEitherKind[i];
      ds->Connection().Params["Database"] = paths[i];
      ds->Connection().Params["OpenMode"] = "Create";
      ds->Connection().Open();
      AddComponent(std::move(ds));
    }
  } else {
    for (const char* name : kEitherKind) {
      auto ds = std::make_unique<TzClientDataSetMem>();
      ds->Name = name;
      AddComponent(std::move(ds));
    }
  }
  ++log_->created;
}

DataSetStates TestProvider::States() {
  DataSetStates out;
  for (const char* name : kMemoryOnly)
    if (TDataSet* ds = FindComponent(name))
      out[name] = {ds->Filter(), ds->Filtered(), ds->IndexFieldNames(),
                   ds->Active() && ds->HasRange()};
  for (const char* name : kEitherKind)
    if (TDataSet* ds = FindComponent(name))
      out[name] = {ds->Filter(), ds->Filtered(), ds->IndexFieldNames(),
                   ds->Active() && ds->HasRange()};
  return out;
}

TestProvider::~TestProvider() {
  ++log_->destroyed;
  log_->statesAtEnd = States();
  if (config_->storage != Storage::SQLite) return;
  for (const char* name : kEitherKind) {
    if (auto* t = dynamic_cast<TzFDTableSQLite*>(FindComponent(name))) {
      t->Close();
      t->Connection().Close();
    }
  }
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

void TestProvider::FillMemory(TzClientDataSetMem& ds, const std::string& name,
                              const CompanyDataSets* c) {
  Reset(ds);
  CarregarDataSet(ds, Merge(name, c ? c->Find(name) : nullptr));
}

void TestProvider::FillSQLite(TzFDTableSQLite& ds, const std::string& name,
                              const CompanyDataSets* c) {
  Reset(ds);
  if (ds.Active()) ds.Close();
  auto content = Merge(name, c ? c->Find(name) : nullptr);
  ds.CreateTable(content.fields);
  ds.AppendRecords(content.rows);
  ds.First();
}

void TestProvider::Processar() {
  const int company = StrToIntDef(Parametros().Param("pCodigoEmpresa").AsString(), 0);
  log_->statesAtProcessar.push_back(States());
  const CompanyDataSets* c = nullptr;
  for (const auto& e : config_->companies)
    if (e.CodigoEmpresa == company) c = &e;

  for (const char* name : kMemoryOnly) FillMemory(CDSM(FindComponent(name)), name, c);
  for (const char* name : kEitherKind) {
    if (UsaSQLite())
      FillSQLite(FDTSQLite(FindComponent(name)), name, c);
    else
      FillMemory(CDSM(FindComponent(name)), name, c);
  }

  log_->companies.push_back(company);
  std::vector<std::string> files;
  if (UsaSQLite())
    for (const auto& e : fs::directory_iterator(folder_))
      files.push_back(e.path().filename().string());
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
  std::erase(stack, this);
  if (!stack.empty())
    RegistrarDM(kProviderClass, stack.back()->Factory());
  else if (previous_)
    RegistrarDM(kProviderClass, previous_);
  else
    RegistrarProvedorFiscal();
}

}  // namespace zfis::test
