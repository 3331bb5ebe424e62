#include "host/provider/replay.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <utility>

#include "host/fields.h"
#include "host/provider/provider.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClasse = "TzFisDPListarLctoFisTotal";

const char* const kSoMemoria[] = {fld::cdsTotal, fld::cdsFilial, fld::cdsEstado,
                                  fld::cdsOperacaoFis};

// What the real provider offers: its datasets' fields and its parameters. Read from an
// instance of it, so that the replay cannot drift from the provider it stands in for.
struct ModeloProvedor {
  std::map<std::string, std::vector<TFieldDef>> campos;  // by the names of kSeis
  std::vector<std::string> parametros;
};

const char* const kSeis[] = {fld::cdsTotal,       fld::cdsFilial,  fld::cdsEstado,
                             fld::cdsOperacaoFis, fld::cdsImposto, fld::cdsDocFiscal};

const ModeloProvedor& Modelo() {
  static const ModeloProvedor modelo = [] {
    ModeloProvedor m;
    TzFisDPListarLctoFisTotal real;
    for (const char* nome : kSeis) {
      TDataSet* ds = real.FindComponent(nome);
      m.campos[nome] = ds ? ds->FieldDefs() : std::vector<TFieldDef>{};
    }
    for (const auto& item : real.Parametros().Items()) m.parametros.push_back(item->Name());
    return m;
  }();
  return modelo;
}

// The dataset empty, with the provider's fields.
const DataSetContent& Vazio(const std::string& nome) {
  static const std::map<std::string, DataSetContent> vazios = [] {
    std::map<std::string, DataSetContent> m;
    for (const auto& [n, campos] : Modelo().campos) m[n] = DataSetContent{campos, {}};
    return m;
  }();
  return vazios.at(nome);
}

bool Numerico(TFieldType t) {
  return t == TFieldType::ftInteger || t == TFieldType::ftSmallint || t == TFieldType::ftFloat;
}

bool Compativeis(TFieldType esperado, TFieldType dado) {
  return esperado == dado || (Numerico(esperado) && Numerico(dado));
}

const char* NomeTipo(TFieldType t) {
  switch (t) {
    case TFieldType::ftString:
      return "string";
    case TFieldType::ftInteger:
      return "integer";
    case TFieldType::ftSmallint:
      return "smallint";
    case TFieldType::ftFloat:
      return "float";
    case TFieldType::ftDate:
      return "date";
    case TFieldType::ftBoolean:
      return "boolean";
  }
  return "?";
}

// The provider's fields (the file's spelling and type where it has them), then the file's
// other fields; the rows mapped onto them, absent values null.
DataSetContent Completar(const std::string& nome, const DataSetContent* arquivo,
                         const std::string& origem, int empresa) {
  DataSetContent out;
  std::vector<int> coluna;  // per output field: its column in the file, or -1
  auto indice = [&](const std::string& campo) {
    if (!arquivo) return -1;
    for (std::size_t i = 0; i < arquivo->fields.size(); ++i)
      if (SameText(arquivo->fields[i].Name, campo)) return static_cast<int>(i);
    return -1;
  };
  for (const auto& padrao : Modelo().campos.at(nome)) {
    const int i = indice(padrao.Name);
    if (i >= 0) {
      const TFieldDef& dado = arquivo->fields[static_cast<std::size_t>(i)];
      if (!Compativeis(padrao.DataType, dado.DataType)) {
        throw Exception("Arquivo de datasets '" + origem + "': empresa " + std::to_string(empresa) +
                        ", dataset '" + nome + "': o campo '" + dado.Name + "' é do tipo " +
                        NomeTipo(dado.DataType) + ", mas deve ser do tipo " +
                        NomeTipo(padrao.DataType) + ".");
      }
      out.fields.push_back(dado);
    } else {
      out.fields.push_back(padrao);
    }
    coluna.push_back(i);
  }
  if (!arquivo) return out;
  for (std::size_t i = 0; i < arquivo->fields.size(); ++i) {
    bool conhecido = false;
    for (const auto& f : out.fields)
      conhecido = conhecido || SameText(f.Name, arquivo->fields[i].Name);
    if (!conhecido) {
      out.fields.push_back(arquivo->fields[i]);
      coluna.push_back(static_cast<int>(i));
    }
  }
  out.rows.reserve(arquivo->rows.size());
  for (const auto& linha : arquivo->rows) {
    std::vector<Variant> r;
    r.reserve(coluna.size());
    for (int i : coluna) r.push_back(i >= 0 ? linha[static_cast<std::size_t>(i)] : Variant());
    out.rows.push_back(std::move(r));
  }
  return out;
}

// One company's six datasets, complete, under the names of kSeis.
struct EmpresaReproducao {
  std::map<std::string, DataSetContent> datasets;
};

// A memory dataset emptied of rows and of whatever a listing left on it, then filled.
void Recarregar(TzClientDataSetMem& ds, const DataSetContent& conteudo) {
  if (ds.Active() && ds.HasRange()) ds.CancelRange();
  ds.SetFiltered(false);
  ds.SetFilter("");
  ds.SetIndexFieldNames("");
  CarregarDataSet(ds, conteudo);
}

std::unique_ptr<TzClientDataSetMem> NovaMemoria(const char* nome, const DataSetContent& conteudo) {
  auto ds = std::make_unique<TzClientDataSetMem>();
  ds->Name = nome;
  CarregarDataSet(*ds, conteudo);
  return ds;
}

}  // namespace

struct DadosReproducao {
  std::string origem;
  std::map<int, EmpresaReproducao> empresas;
};

std::shared_ptr<const DadosReproducao> PrepararReproducao(
    const std::vector<CompanyDataSets>& empresas, const std::string& origem) {
  auto out = std::make_shared<DadosReproducao>();
  out->origem = origem;
  for (const auto& e : empresas) {
    EmpresaReproducao r;
    for (const char* nome : kSeis)
      r.datasets[nome] = Completar(nome, e.Find(nome), origem, e.CodigoEmpresa);
    if (!out->empresas.emplace(e.CodigoEmpresa, std::move(r)).second) {
      throw Exception("Arquivo de datasets '" + origem + "': a empresa " +
                      std::to_string(e.CodigoEmpresa) + " aparece mais de uma vez.");
    }
  }
  return out;
}

// ---- the provider ------------------------------------------------------------------

struct TzFisDPReproducao::Impl {
  TzFisDPReproducao& dono;
  std::shared_ptr<const DadosReproducao> dados;
  ArmazenamentoProvedor armazenamento;
  bool usaSQLite = false;
  std::string pasta;  // temporary folder of the SQLite files, made on first use

  Impl(TzFisDPReproducao& d, std::shared_ptr<const DadosReproducao> x, ArmazenamentoProvedor a)
      : dono(d), dados(std::move(x)), armazenamento(a) {}

  std::string Pasta() {
    if (!pasta.empty()) return pasta;
    ConfiguracaoProvedor cfg = ConfiguracaoAtualProvedor();
    fs::path base =
        cfg.pastaTemporaria.empty() ? fs::temp_directory_path() : fs::path(cfg.pastaTemporaria);
    // The report names its copies by replacing every "temp" of the path: only the files'
    // own names may hold one.
    for (int tentativa = 0; tentativa < 20; ++tentativa) {
      std::string modelo = (base / "zfis-reproducao-XXXXXX").string();
      if (!::mkdtemp(modelo.data())) {
        throw Exception("Não foi possível criar a pasta temporária do provedor em '" +
                        base.string() + "'.");
      }
      if (fs::path(modelo).filename().string().find("temp") == std::string::npos) {
        pasta = modelo;
        return pasta;
      }
      std::error_code ec;
      fs::remove(modelo, ec);
    }
    throw Exception("Não foi possível criar a pasta temporária do provedor.");
  }

  // Replaces the tax-row and document components by new ones of the kind asked for,
  // holding the company's rows; the old ones (and their files) are gone afterwards.
  void NovosDataSetsDetalhe(const EmpresaReproducao* e, bool sqlite) {
    // Without a company (or in SQLite, where the memory ones only stand in for a moment)
    // the datasets are empty with the provider's fields.
    auto conteudo = [&](const char* nome, bool comLinhas) -> const DataSetContent& {
      return e && comLinhas ? e->datasets.at(nome) : Vazio(nome);
    };
    // Memory first: that closes the SQLite tables of an earlier company before their
    // files are replaced.
    dono.AddComponent(NovaMemoria(fld::cdsImposto, conteudo(fld::cdsImposto, !sqlite)));
    dono.AddComponent(NovaMemoria(fld::cdsDocFiscal, conteudo(fld::cdsDocFiscal, !sqlite)));
    usaSQLite = false;
    if (!sqlite) return;
    const std::string dir = Pasta();
    auto tabela = [&](const char* nome, const char* arquivo, const char* tabelaSql) {
      const std::string caminho = dir + "/" + arquivo;
      std::error_code ec;
      fs::remove(caminho, ec);
      const DataSetContent& c = conteudo(nome, true);
      auto t = std::make_unique<TzFDTableSQLite>();
      t->Name = nome;
      t->TableName = tabelaSql;
      t->Connection().Params["Database"] = caminho;
      t->Connection().Params["OpenMode"] = "CreateUTF8";
      t->CreateTable(c.fields);
      if (!c.rows.empty()) t->AppendRecords(c.rows);
      t->First();
      dono.AddComponent(std::move(t));
    };
    tabela(fld::cdsImposto, "imposto_temp.db", "imposto");
    tabela(fld::cdsDocFiscal, "docfiscal_temp.db", "docfiscal");
    usaSQLite = true;
  }

  void Processar() {
    TzpqParamItem* item = dono.Parametros().ParamUnCheck("pCodigoEmpresa");
    const int codigo = item ? StrToIntDef(Trim(item->AsString()), 0) : 0;
    auto it = dados->empresas.find(codigo);
    if (it == dados->empresas.end()) {
      // Leave nothing of the previous company behind before refusing.
      for (const char* nome : kSoMemoria) Recarregar(CDSM(dono.FindComponent(nome)), Vazio(nome));
      NovosDataSetsDetalhe(nullptr, false);
      throw Exception("Arquivo de datasets '" + dados->origem + "': a empresa " +
                      std::to_string(codigo) + " não está no arquivo.");
    }
    const EmpresaReproducao& e = it->second;
    for (const char* nome : kSoMemoria)
      Recarregar(CDSM(dono.FindComponent(nome)), e.datasets.at(nome));
    const auto linhas = static_cast<std::int64_t>(e.datasets.at(fld::cdsImposto).rows.size());
    const bool sqlite = armazenamento == ArmazenamentoProvedor::SQLite ||
                        (armazenamento == ArmazenamentoProvedor::Automatico &&
                         linhas > ConfiguracaoAtualProvedor().limiteLinhas);
    NovosDataSetsDetalhe(&e, sqlite);
  }
};

TzFisDPReproducao::TzFisDPReproducao(std::shared_ptr<const DadosReproducao> dados,
                                     ArmazenamentoProvedor armazenamento)
    : impl_(std::make_unique<Impl>(*this, std::move(dados), armazenamento)) {
  if (!impl_->dados) throw Exception("TzFisDPReproducao: sem dados a reproduzir.");
  for (const auto& nome : Modelo().parametros) Parametros().Add(nome);
  for (const char* nome : kSoMemoria) AddComponent(NovaMemoria(nome, Vazio(nome)));
  impl_->NovosDataSetsDetalhe(nullptr, false);
}

TzFisDPReproducao::~TzFisDPReproducao() {
  // The SQLite tables close with the components replaced here; then their files can go.
  if (!impl_->pasta.empty()) {
    impl_->NovosDataSetsDetalhe(nullptr, false);
    std::error_code ec;
    fs::remove_all(impl_->pasta, ec);
  }
}

void TzFisDPReproducao::Processar() {
  impl_->Processar();
  NotificarProcessar(*this);
}

bool TzFisDPReproducao::UsaSQLite() const {
  return impl_->usaSQLite;
}

std::string TzFisDPReproducao::PastaTemporaria() const {
  return impl_->pasta;
}

// ---- registration ------------------------------------------------------------------

RegistroReproducao::RegistroReproducao(std::shared_ptr<const DadosReproducao> dados,
                                       ArmazenamentoProvedor armazenamento) {
  if (!dados) throw Exception("RegistroReproducao: sem dados a reproduzir.");
  RegistrarDM(kClasse, [dados = std::move(dados), armazenamento]() {
    return std::make_unique<TzFisDPReproducao>(dados, armazenamento);
  });
}

RegistroReproducao::~RegistroReproducao() {
  RegistrarProvedorFiscal();
}

}  // namespace zfis
