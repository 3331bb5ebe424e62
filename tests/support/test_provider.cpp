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

const char* const kSix[] = {fld::cdsTotal,       fld::cdsFilial,  fld::cdsEstado,
                            fld::cdsOperacaoFis, fld::cdsImposto, fld::cdsDocFiscal};

// The six datasets of a company of the fixture (nullptr: a company it lacks), over the
// default fields.
ConteudoProvedor Content(const CompanyDataSets* c) {
  ConteudoProvedor out;
  for (const char* name : kSix)
    out[name] = CompletarDataSet(DefaultFields(name), c ? c->Find(name) : nullptr);
  return out;
}

}  // namespace

TestProvider::TestProvider(std::shared_ptr<const ProviderConfig> config,
                           std::shared_ptr<ProviderLog> log)
    : TzFisDPConteudo(Content(nullptr)), config_(std::move(config)), log_(std::move(log)) {
  for (const auto& name : ProviderParamNames()) {
    Parametros().Add(name).SetObservador(
        [log = log_](const TzpqParamItem& item, const char* setter) {
          log->params.push_back({item.Name(), setter, item.Value(), log->Processed()});
        });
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
  }
  ++log_->created;
}

DataSetStates TestProvider::States() {
  DataSetStates out;
  for (const char* name : kSix)
    if (TDataSet* ds = FindComponent(name))
      out[name] = {ds->Filter(), ds->Filtered(), ds->IndexFieldNames(),
                   ds->Active() && ds->HasRange()};
  return out;
}

TestProvider::~TestProvider() {
  ++log_->destroyed;
  log_->statesAtEnd = States();
  if (config_->storage != Storage::SQLite) return;
  FecharSQLite();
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
  const int company = StrToIntDef(Parametros().Param("pCodigoEmpresa").AsString(), 0);
  log_->statesAtProcessar.push_back(States());
  const CompanyDataSets* c = nullptr;
  for (const auto& e : config_->companies)
    if (e.CodigoEmpresa == company) c = &e;

  if (UsaSQLite()) {
    const ArquivosSQLite files{ImpostoPath(), DocFiscalPath(), fld::cdsImposto, fld::cdsDocFiscal};
    Servir(Content(c), &files);
  } else {
    Servir(Content(c), nullptr);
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
