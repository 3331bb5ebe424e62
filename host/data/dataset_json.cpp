// Reader and writer of the datasets file (see dataset_json.h for the format).
#include "host/data/dataset_json.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/data/sqlitetable.h"
#include "host/rtl/arquivo_saida.h"

namespace zfis {

namespace {

using json = nlohmann::json;

// The file's layout: an array of plain values (a field definition, a row) on one line, so
// that a dataset reads as a table; objects and other arrays one member per line, indented
// one space per level.
void Escrever(const json& v, int nivel, std::string& out) {
  const bool plano = v.is_array() && std::none_of(v.begin(), v.end(),
                                                  [](const json& e) { return e.is_structured(); });
  if (plano) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ", ";
      out += v[i].dump();
    }
    out += ']';
    return;
  }
  if (!v.is_structured()) {
    out += v.dump();
    return;
  }
  if (v.empty()) {
    out += v.is_object() ? "{}" : "[]";
    return;
  }
  out += v.is_object() ? '{' : '[';
  bool primeiro = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    out += primeiro ? "\n" : ",\n";
    primeiro = false;
    out.append(static_cast<std::size_t>(nivel + 1), ' ');
    if (v.is_object()) {
      out += json(it.key()).dump();
      out += ": ";
    }
    Escrever(*it, nivel + 1, out);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(nivel), ' ');
  out += v.is_object() ? '}' : ']';
}

bool TipoPorNome(const std::string& nome, TFieldType& out) {
  using T = TFieldType;
  for (T t : {T::ftString, T::ftInteger, T::ftSmallint, T::ftFloat, T::ftDate, T::ftBoolean})
    if (nome == FieldTypeName(t)) {
      out = t;
      return true;
    }
  return false;
}

// Builds the messages of one reading: "Arquivo de datasets 'x': empresa 1, dataset 'y', linha 3:
// ...".
class Contexto {
 public:
  explicit Contexto(const std::string& origem) : origem_(origem) {}
  void Empresa(int indice, int codigo) {
    empresa_ =
        "empresa " + std::to_string(codigo) + " (posição " + std::to_string(indice + 1) + ")";
    dataset_.clear();
    linha_ = 0;
  }
  void DataSet(const std::string& nome) {
    dataset_ = nome;
    linha_ = 0;
  }
  void Linha(size_t linha) { linha_ = linha; }

  [[noreturn]] void Falha(const std::string& motivo) const {
    std::string msg = "Arquivo de datasets '" + origem_ + "'";
    if (!empresa_.empty()) msg += ": " + empresa_;
    if (!dataset_.empty()) msg += ", dataset '" + dataset_ + "'";
    if (linha_ > 0) msg += ", linha " + std::to_string(linha_);
    msg += ": " + motivo;
    throw Exception(msg);
  }

 private:
  std::string origem_;
  std::string empresa_;
  std::string dataset_;
  size_t linha_ = 0;
};

Variant LerValor(const json& v, const TFieldDef& campo, const Contexto& ctx) {
  if (v.is_null()) return Variant();
  auto errado = [&]() {
    ctx.Falha("o valor " + v.dump() + " do campo '" + campo.Name + "' não é do tipo " +
              FieldTypeName(campo.DataType) + ".");
  };
  switch (campo.DataType) {
    case TFieldType::ftString:
      if (!v.is_string()) errado();
      return Variant(v.get<std::string>());
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint: {
      if (!v.is_number_integer()) errado();
      if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) errado();
        return Variant(static_cast<long long>(u));
      }
      return Variant(static_cast<long long>(v.get<std::int64_t>()));
    }
    case TFieldType::ftFloat:
      if (!v.is_number()) errado();
      return Variant(v.get<double>());
    case TFieldType::ftDate: {
      TDateTime d = 0;
      if (!v.is_string() || !TryISOToDate(v.get<std::string>(), d)) errado();
      return Variant::Date(d);
    }
    case TFieldType::ftBoolean:
      if (!v.is_boolean()) errado();
      return Variant(v.get<bool>());
  }
  errado();
  return Variant();
}

DataSetContent LerDataSet(const json& j, Contexto& ctx) {
  if (!j.is_object() || !j.contains("fields") || !j["fields"].is_array())
    ctx.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
  DataSetContent c;
  for (const auto& f : j["fields"]) {
    TFieldDef def;
    if (!f.is_array() || f.size() != 2 || !f[0].is_string() || !f[1].is_string() ||
        f[0].get<std::string>().empty())
      ctx.Falha("campo inválido " + f.dump() + ": esperado [nome, tipo].");
    def.Name = f[0].get<std::string>();
    if (!TipoPorNome(f[1].get<std::string>(), def.DataType))
      ctx.Falha("o campo '" + def.Name + "' tem o tipo desconhecido '" + f[1].get<std::string>() +
                "'.");
    for (const auto& outro : c.fields)
      if (SameText(outro.Name, def.Name)) ctx.Falha("o campo '" + def.Name + "' está repetido.");
    c.fields.push_back(std::move(def));
  }
  if (!j.contains("rows")) return c;
  if (!j["rows"].is_array()) ctx.Falha("\"rows\" deve ser uma lista de linhas.");
  size_t n = 0;
  for (const auto& r : j["rows"]) {
    ctx.Linha(++n);
    if (!r.is_array()) ctx.Falha("a linha deve ser uma lista de valores.");
    if (r.size() != c.fields.size())
      ctx.Falha("a linha tem " + std::to_string(r.size()) + " valores, mas o dataset tem " +
                std::to_string(c.fields.size()) + " campos.");
    std::vector<Variant> row;
    row.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) row.push_back(LerValor(r[i], c.fields[i], ctx));
    c.rows.push_back(std::move(row));
  }
  ctx.Linha(0);
  return c;
}

json EscreverValor(const Variant& v, TFieldType tipo) {
  if (v.IsNull()) return nullptr;
  switch (tipo) {
    case TFieldType::ftString:
      return v.AsString();
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      return v.AsInt64();
    case TFieldType::ftFloat: {
      double d = v.AsFloat();
      if (!std::isfinite(d))
        throw Exception("Valor não finito não pode ser gravado no arquivo de datasets.");
      return d;
    }
    case TFieldType::ftDate:
      return DateToISO(v.AsDateTime());
    case TFieldType::ftBoolean:
      return v.AsBoolean();
  }
  return nullptr;
}

DataSetContent LerLinhas(TDataSet& ds) {
  DataSetContent c;
  c.fields = ds.FieldDefs();
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<Variant> row;
    row.reserve(c.fields.size());
    for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(ds.Fields(i).Value());
    c.rows.push_back(std::move(row));
  }
  return c;
}

}  // namespace

const DataSetContent* CompanyDataSets::Find(const std::string& name) const {
  for (const auto& [nome, conteudo] : datasets)
    if (SameText(nome, name)) return &conteudo;
  return nullptr;
}

std::vector<CompanyDataSets> ReadDataSetsText(const std::string& texto, const std::string& origem) {
  Contexto ctx(origem);
  json j;
  try {
    j = json::parse(texto);
  } catch (const json::parse_error& e) {
    ctx.Falha(std::string("não é um JSON válido (") + e.what() + ").");
  }
  if (!j.is_object() || !j.contains("companies") || !j["companies"].is_array())
    ctx.Falha("esperado um objeto com a lista \"companies\".");
  std::vector<CompanyDataSets> out;
  int indice = 0;
  for (const auto& e : j["companies"]) {
    if (!e.is_object() || !e.contains("CODIGOEMPRESA") || !e["CODIGOEMPRESA"].is_number_integer())
      ctx.Falha("a empresa na posição " + std::to_string(indice + 1) +
                " não tem \"CODIGOEMPRESA\" inteiro.");
    CompanyDataSets c;
    auto codigo = e["CODIGOEMPRESA"].get<std::int64_t>();
    if (codigo < std::numeric_limits<int>::min() || codigo > std::numeric_limits<int>::max())
      ctx.Falha("código de empresa fora do intervalo: " + std::to_string(codigo) + ".");
    c.CodigoEmpresa = static_cast<int>(codigo);
    ctx.Empresa(indice, c.CodigoEmpresa);
    if (e.contains("NOMEEMPRESA") && !e["NOMEEMPRESA"].is_null()) {
      if (!e["NOMEEMPRESA"].is_string()) ctx.Falha("\"NOMEEMPRESA\" deve ser um texto.");
      c.NomeEmpresa = e["NOMEEMPRESA"].get<std::string>();
    }
    for (const auto& [chave, destino] :
         {std::pair{"DATAINICIAL", &c.DataInicial}, std::pair{"DATAFINAL", &c.DataFinal}}) {
      if (!e.contains(chave) || e[chave].is_null()) continue;
      if (!e[chave].is_string() || !TryISOToDate(e[chave].get<std::string>(), *destino))
        ctx.Falha(std::string("\"") + chave + "\" deve ser uma data \"AAAA-MM-DD\".");
    }
    if (e.contains("datasets")) {
      if (!e["datasets"].is_object()) ctx.Falha("\"datasets\" deve ser um objeto.");
      for (const auto& [nome, dj] : e["datasets"].items()) {
        ctx.DataSet(nome);
        if (c.Find(nome)) ctx.Falha("dataset repetido.");
        c.datasets.emplace(nome, LerDataSet(dj, ctx));
      }
    }
    out.push_back(std::move(c));
    ++indice;
  }
  return out;
}

std::vector<CompanyDataSets> ReadDataSetsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Arquivo de datasets '" + path + "' não pôde ser aberto.");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw Exception("Arquivo de datasets '" + path + "' não pôde ser lido.");
  return ReadDataSetsText(ss.str(), path);
}

std::string DataSetsFileText(const std::vector<CompanyDataSets>& companies) {
  json companiesJson = json::array();
  for (const auto& c : companies) {
    json datasets = json::object();
    for (const auto& [nome, conteudo] : c.datasets) {
      json fields = json::array();
      for (const auto& f : conteudo.fields) fields.push_back({f.Name, FieldTypeName(f.DataType)});
      json rows = json::array();
      for (const auto& r : conteudo.rows) {
        if (r.size() != conteudo.fields.size())
          throw Exception("Dataset '" + nome + "' da empresa " + std::to_string(c.CodigoEmpresa) +
                          " tem uma linha de tamanho diferente do número de campos.");
        json row = json::array();
        for (size_t i = 0; i < r.size(); ++i)
          row.push_back(EscreverValor(r[i], conteudo.fields[i].DataType));
        rows.push_back(std::move(row));
      }
      datasets[nome] = {{"fields", std::move(fields)}, {"rows", std::move(rows)}};
    }
    json empresa = {{"CODIGOEMPRESA", c.CodigoEmpresa}};
    if (!c.NomeEmpresa.empty()) empresa["NOMEEMPRESA"] = c.NomeEmpresa;
    if (c.DataInicial != 0) empresa["DATAINICIAL"] = DateToISO(c.DataInicial);
    if (c.DataFinal != 0) empresa["DATAFINAL"] = DateToISO(c.DataFinal);
    empresa["datasets"] = std::move(datasets);
    companiesJson.push_back(std::move(empresa));
  }
  std::string texto;
  Escrever(json{{"companies", std::move(companiesJson)}}, 0, texto);
  texto += "\n";

  return texto;
}

void WriteDataSetsFile(const std::string& path, const std::vector<CompanyDataSets>& companies) {
  ArquivoSaida saida(path);
  saida.Gravar(DataSetsFileText(companies));
  saida.Confirmar();
}

DataSetContent ContentOfDataSet(TDataSet& ds) {
  // Read a second view of the same rows so that the caller's cursor, range and filter stay
  // exactly as they are.
  if (auto* mem = dynamic_cast<TzClientDataSetMem*>(&ds)) {
    auto copia = mem->Clone();
    copia->SetFiltered(false);
    copia->CancelRange();
    copia->SetIndexFieldNames("");
    return LerLinhas(*copia);
  }
  if (auto* sql = dynamic_cast<TzFDTableSQLite*>(&ds)) {
    TzFDTableSQLite outra;
    outra.Connection().Params = sql->Connection().Params;
    outra.TableName = sql->TableName;
    outra.Open();
    auto c = LerLinhas(outra);
    outra.Close();
    outra.Connection().Close();
    return c;
  }
  // Any other kind: walk it without its filter; the cursor ends on the first row.
  const bool filtrado = ds.Filtered();
  ds.SetFiltered(false);
  DataSetContent c;
  try {
    c = LerLinhas(ds);
  } catch (...) {
    ds.SetFiltered(filtrado);
    throw;
  }
  ds.SetFiltered(filtrado);
  ds.First();
  return c;
}

void LoadDataSet(TzClientDataSetMem& ds, const DataSetContent& content) {
  ds.CreateDataSet(content.fields);
  for (const auto& r : content.rows) ds.AppendRecord(r);
  ds.First();
}

}  // namespace zfis
