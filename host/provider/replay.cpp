#include "host/provider/replay.h"

#include <filesystem>
#include <map>
#include <utility>

#include "host/fields.h"
#include "host/provider/pasta_temporaria.h"
#include "host/provider/provider.h"
#include "host/provider_datasets.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClasse = "TzFisDPListarLctoFisTotal";

const char* const kSoMemoria[] = {fld::cdsTotal, fld::cdsFilial, fld::cdsEstado,
                                  fld::cdsOperacaoFis};
const char* const kDetalhe[] = {fld::cdsImposto, fld::cdsDocFiscal};

// What the real provider offers: its datasets' fields and its parameters.
struct ModeloProvedor {
  std::map<std::string, std::vector<TFieldDef>> campos;  // by dataset name
  std::vector<std::string> parametros;
};

const ModeloProvedor& Modelo() {
  static const ModeloProvedor modelo = [] {
    ModeloProvedor m;
    for (const fld::DataSetProvedor& d : fld::DataSetsProvedor()) m.campos[d.nome] = d.campos;
    m.parametros = fld::ParametrosProvedor();
    return m;
  }();
  return modelo;
}

// The six datasets empty, with the provider's fields.
const ConteudoProvedor& Vazios() {
  static const ConteudoProvedor vazios = [] {
    ConteudoProvedor m;
    for (const auto& [n, campos] : Modelo().campos) m[n] = DataSetContent{campos, {}};
    return m;
  }();
  return vazios;
}

bool Numerico(TFieldType t) {
  return t == TFieldType::ftInteger || t == TFieldType::ftSmallint || t == TFieldType::ftFloat;
}

bool Compativeis(TFieldType esperado, TFieldType dado) {
  return esperado == dado || (Numerico(esperado) && Numerico(dado));
}

// The provider's fields (the file's spelling and type where it has them), then the file's
// other fields.
DataSetContent Completar(const std::string& nome, const DataSetContent* arquivo,
                         const std::string& origem, int empresa) {
  return CompletarDataSet(
      Modelo().campos.at(nome), arquivo, [&](const TFieldDef& padrao, const TFieldDef& dado) {
        if (Compativeis(padrao.DataType, dado.DataType)) return;
        throw Exception("Arquivo de datasets '" + origem + "': empresa " + std::to_string(empresa) +
                        ", dataset '" + nome + "': o campo '" + dado.Name + "' é do tipo " +
                        FieldTypeName(dado.DataType) + ", mas deve ser do tipo " +
                        FieldTypeName(padrao.DataType) + ".");
      });
}

// A memory dataset emptied of rows and of whatever a listing left on it, then filled.
void Recarregar(TzClientDataSetMem& ds, const DataSetContent& conteudo) {
  if (ds.Active() && ds.HasRange()) ds.CancelRange();
  ds.SetFiltered(false);
  ds.SetFilter("");
  ds.SetIndexFieldNames("");
  LoadDataSet(ds, conteudo);
}

std::unique_ptr<TzClientDataSetMem> NovaMemoria(const std::string& nome,
                                                const DataSetContent& conteudo) {
  auto ds = std::make_unique<TzClientDataSetMem>();
  ds->Name = nome;
  LoadDataSet(*ds, conteudo);
  return ds;
}

}  // namespace

// ---- serving content -----------------------------------------------------------

DataSetContent CompletarDataSet(
    const std::vector<TFieldDef>& campos, const DataSetContent* dado,
    const std::function<void(const TFieldDef& prometido, const TFieldDef& dado)>& conferir) {
  DataSetContent out;
  std::vector<int> coluna;  // per output field: its column in `dado`, or -1
  auto indice = [&](const std::string& campo) {
    if (!dado) return -1;
    for (std::size_t i = 0; i < dado->fields.size(); ++i)
      if (SameText(dado->fields[i].Name, campo)) return static_cast<int>(i);
    return -1;
  };
  for (const auto& prometido : campos) {
    const int i = indice(prometido.Name);
    if (i >= 0) {
      const TFieldDef& f = dado->fields[static_cast<std::size_t>(i)];
      if (conferir) conferir(prometido, f);
      out.fields.push_back(f);
    } else {
      out.fields.push_back(prometido);
    }
    coluna.push_back(i);
  }
  if (!dado) return out;
  for (std::size_t i = 0; i < dado->fields.size(); ++i) {
    bool conhecido = false;
    for (const auto& f : out.fields)
      conhecido = conhecido || SameText(f.Name, dado->fields[i].Name);
    if (!conhecido) {
      out.fields.push_back(dado->fields[i]);
      coluna.push_back(static_cast<int>(i));
    }
  }
  out.rows.reserve(dado->rows.size());
  for (const auto& linha : dado->rows) {
    std::vector<Variant> r;
    r.reserve(coluna.size());
    for (int i : coluna) r.push_back(i >= 0 ? linha.at(static_cast<std::size_t>(i)) : Variant());
    out.rows.push_back(std::move(r));
  }
  return out;
}

TzFisDPConteudo::TzFisDPConteudo(ConteudoProvedor vazio) : vazio_(std::move(vazio)) {
  for (const char* nome : kSoMemoria) AddComponent(NovaMemoria(nome, Vazio(nome)));
  FecharSQLite();
}

bool TzFisDPConteudo::UsaSQLite() const {
  return usaSQLite_;
}

const DataSetContent& TzFisDPConteudo::Vazio(const std::string& nome) const {
  static const DataSetContent nada;
  auto it = vazio_.find(nome);
  return it == vazio_.end() ? nada : it->second;
}

void TzFisDPConteudo::FecharSQLite() {
  for (const char* nome : kDetalhe) AddComponent(NovaMemoria(nome, Vazio(nome)));
  usaSQLite_ = false;
}

void TzFisDPConteudo::Servir(const ConteudoProvedor& conteudo, const ArquivosSQLite* sqlite) {
  auto de = [&](const char* nome) -> const DataSetContent& {
    auto it = conteudo.find(nome);
    return it == conteudo.end() ? Vazio(nome) : it->second;
  };
  for (const char* nome : kSoMemoria) Recarregar(CDSM(FindComponent(nome)), de(nome));
  // Memory first: that closes the SQLite tables of an earlier serving before their files
  // are replaced.
  FecharSQLite();
  if (!sqlite) {
    for (const char* nome : kDetalhe) AddComponent(NovaMemoria(nome, de(nome)));
    return;
  }
  auto tabela = [&](const char* nome, const std::string& caminho, const std::string& tabelaSql) {
    std::error_code ec;
    fs::remove(caminho, ec);
    const DataSetContent& c = de(nome);
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Name = nome;
    t->TableName = tabelaSql;
    t->Connection().Params["Database"] = caminho;
    t->Connection().Params["OpenMode"] = "CreateUTF8";
    t->CreateTable(c.fields);
    if (!c.rows.empty()) t->AppendRecords(c.rows);
    t->First();
    AddComponent(std::move(t));
  };
  tabela(fld::cdsImposto, sqlite->imposto, sqlite->tabelaImposto);
  tabela(fld::cdsDocFiscal, sqlite->docFiscal, sqlite->tabelaDocFiscal);
  usaSQLite_ = true;
}

// ---- the replay --------------------------------------------------------------------

struct DadosReproducao {
  std::string origem;
  std::map<int, ConteudoProvedor> empresas;
};

namespace {

// With `liberar` (the same companies, owned by the caller's rvalue), each dataset read goes
// as soon as its completed copy is made, so the rows are held about once.
std::shared_ptr<const DadosReproducao> Preparar(const std::vector<CompanyDataSets>& empresas,
                                                const std::string& origem,
                                                std::vector<CompanyDataSets>* liberar) {
  auto out = std::make_shared<DadosReproducao>();
  out->origem = origem;
  for (std::size_t k = 0; k < empresas.size(); ++k) {
    const CompanyDataSets& e = empresas[k];
    ConteudoProvedor r;
    for (const fld::DataSetProvedor& d : fld::DataSetsProvedor()) {
      r[d.nome] = Completar(d.nome, e.Find(d.nome), origem, e.CodigoEmpresa);
      if (!liberar) continue;
      auto& lidos = (*liberar)[k].datasets;
      for (auto it = lidos.begin(); it != lidos.end(); ++it) {
        if (SameText(it->first, d.nome)) {
          lidos.erase(it);
          break;
        }
      }
    }
    if (!out->empresas.emplace(e.CodigoEmpresa, std::move(r)).second) {
      throw Exception("Arquivo de datasets '" + origem + "': a empresa " +
                      std::to_string(e.CodigoEmpresa) + " aparece mais de uma vez.");
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const DadosReproducao> PrepararReproducao(
    const std::vector<CompanyDataSets>& empresas, const std::string& origem) {
  return Preparar(empresas, origem, nullptr);
}

std::shared_ptr<const DadosReproducao> PrepararReproducao(std::vector<CompanyDataSets>&& empresas,
                                                          const std::string& origem) {
  return Preparar(empresas, origem, &empresas);
}

struct TzFisDPReproducao::Impl {
  std::shared_ptr<const DadosReproducao> dados;
  ArmazenamentoProvedor armazenamento;
  std::string pasta;  // temporary folder of the SQLite files, made on first use

  Impl(std::shared_ptr<const DadosReproducao> x, ArmazenamentoProvedor a)
      : dados(std::move(x)), armazenamento(a) {}

  std::string Pasta() {
    if (pasta.empty()) pasta = CriarPastaTemporariaProvedor("zfis-reproducao-");
    return pasta;
  }
};

TzFisDPReproducao::TzFisDPReproducao(std::shared_ptr<const DadosReproducao> dados,
                                     ArmazenamentoProvedor armazenamento)
    : TzFisDPConteudo(Vazios()), impl_(std::make_unique<Impl>(std::move(dados), armazenamento)) {
  if (!impl_->dados) throw Exception("TzFisDPReproducao: sem dados a reproduzir.");
  for (const auto& nome : Modelo().parametros) Parametros().Add(nome);
}

TzFisDPReproducao::~TzFisDPReproducao() {
  // The SQLite tables close with the components replaced here; then their files can go.
  if (!impl_->pasta.empty()) {
    FecharSQLite();
    std::error_code ec;
    fs::remove_all(impl_->pasta, ec);
  }
}

void TzFisDPReproducao::Processar() {
  TzpqParamItem* item = Parametros().ParamUnCheck("pCodigoEmpresa");
  const int codigo = item ? StrToIntDef(Trim(item->AsString()), 0) : 0;
  auto it = impl_->dados->empresas.find(codigo);
  if (it == impl_->dados->empresas.end()) {
    // Leave nothing of the previous company behind before refusing.
    Servir(Vazios(), nullptr);
    throw Exception("Arquivo de datasets '" + impl_->dados->origem + "': a empresa " +
                    std::to_string(codigo) + " não está no arquivo.");
  }
  const ConteudoProvedor& e = it->second;
  const auto linhas = static_cast<std::int64_t>(e.at(fld::cdsImposto).rows.size());
  const ArmazenamentoProvedor a = impl_->armazenamento;
  const bool sqlite =
      a == ArmazenamentoProvedor::SQLite ||
      (a == ArmazenamentoProvedor::Automatico && linhas > ConfiguracaoAtualProvedor().limiteLinhas);
  if (sqlite) {
    const std::string dir = impl_->Pasta();
    const ArquivosSQLite arquivos{dir + "/imposto_temp.db", dir + "/docfiscal_temp.db"};
    Servir(e, &arquivos);
  } else {
    Servir(e, nullptr);
  }
  NotificarProcessar(*this);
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
