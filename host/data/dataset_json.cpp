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
#include <set>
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

// At most this many characters of an offending value go into a message.
constexpr std::size_t kTrechoMaximo = 80;
// Deeper nesting than the format's own (7 levels) is refused beyond this.
constexpr std::size_t kProfundidadeMaxima = 32;

// A value as a message quotes it: cut to kTrechoMaximo characters (whole UTF-8 sequences).
std::string Trecho(const std::string& s) {
  if (s.size() <= kTrechoMaximo) return s;
  std::size_t n = kTrechoMaximo;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "…";
}

std::string Citado(const std::string& s) {
  return "\"" + Trecho(s) + "\"";
}

// Builds the messages of one reading: "Arquivo de datasets 'x': empresa 1, dataset 'y', linha 3
// (linha 40 do arquivo): ...".
class Contexto {
 public:
  explicit Contexto(const std::string& origem) : origem_(origem) {}
  void Posicao(int indice) {
    empresa_ = "empresa na posição " + std::to_string(indice + 1);
    dataset_.clear();
    linha_ = 0;
  }
  void Empresa(int indice, int codigo) {
    empresa_ =
        "empresa " + std::to_string(codigo) + " (posição " + std::to_string(indice + 1) + ")";
  }
  void DataSet(const std::string& nome) {
    dataset_ = nome;
    linha_ = 0;
  }
  void Linha(size_t linha) { linha_ = linha; }
  void SemEmpresa() {
    empresa_.clear();
    dataset_.clear();
    linha_ = 0;
  }
  // The line of the file being read, kept by the input.
  void LinhaArquivo(const std::size_t* linha) { linhaArquivo_ = linha; }

  [[noreturn]] void Falha(const std::string& motivo) const {
    std::string msg = "Arquivo de datasets '" + origem_ + "'";
    if (!empresa_.empty()) msg += ": " + empresa_;
    if (!dataset_.empty()) msg += ", dataset '" + Trecho(dataset_) + "'";
    if (linha_ > 0) msg += ", linha " + std::to_string(linha_);
    if (linhaArquivo_) msg += " (linha " + std::to_string(*linhaArquivo_) + " do arquivo)";
    msg += ": " + motivo;
    throw Exception(msg);
  }

 private:
  std::string origem_;
  std::string empresa_;
  std::string dataset_;
  size_t linha_ = 0;
  const std::size_t* linhaArquivo_ = nullptr;
};

// A scalar of the file as the SAX events give it, with its text for messages.
struct Escalar {
  enum Tipo { Nulo, Logico, Inteiro, SemSinal, Real, Texto } tipo = Nulo;
  bool logico = false;
  std::int64_t inteiro = 0;
  std::uint64_t semSinal = 0;
  double real = 0;
  std::string texto;  // the string, or the number as written

  std::string Mostrar() const {
    switch (tipo) {
      case Nulo:
        return "null";
      case Logico:
        return logico ? "true" : "false";
      case Inteiro:
        return std::to_string(inteiro);
      case SemSinal:
        return std::to_string(semSinal);
      case Real:
        return Trecho(texto);
      case Texto:
        return Citado(texto);
    }
    return "";
  }
};

// The significant digits of a number as written ("0012.3400e2": 4), and the digits of its
// integer part after the exponent ("1e20": 21).
void Algarismos(const std::string& s, int& significativos, int& inteiros) {
  std::string digitos;
  int pontoEm = -1;  // digits before the decimal point
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      pontoEm = static_cast<int>(digitos.size());
    } else {
      digitos += s[i];
    }
  }
  if (pontoEm < 0) pontoEm = static_cast<int>(digitos.size());
  long expoente = 0;
  if (i < s.size()) {
    ++i;
    bool negativo = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativo = s[i++] == '-';
    for (; i < s.size() && expoente < 100000; ++i) expoente = expoente * 10 + (s[i] - '0');
    if (negativo) expoente = -expoente;
  }
  const std::size_t primeiro = digitos.find_first_not_of('0');
  if (primeiro == std::string::npos) {
    significativos = inteiros = 0;
    return;
  }
  const std::size_t ultimo = digitos.find_last_not_of('0');
  significativos = static_cast<int>(ultimo - primeiro + 1);
  const long inteirosL = static_cast<long>(pontoEm) + expoente - static_cast<long>(primeiro);
  inteiros = static_cast<int>(std::clamp(inteirosL, 0L, 100000L));
}

// The book and the report keep amounts as doubles printed to the cent, and a double holds
// 15 significant digits exactly: an amount to the cent has at most 13 digits before the
// point. (The writer gives a double's shortest form, which may have 17 digits after the
// point: only the integer part counts.)
constexpr int kAlgarismosMaximos = 15;
constexpr int kAlgarismosInteirosMaximos = kAlgarismosMaximos - 2;

Variant LerValor(const Escalar& v, const TFieldDef& campo, const Contexto& ctx) {
  if (v.tipo == Escalar::Nulo) return Variant();
  auto errado = [&]() {
    ctx.Falha("o valor " + v.Mostrar() + " do campo '" + Trecho(campo.Name) + "' não é do tipo " +
              FieldTypeName(campo.DataType) + ".");
  };
  switch (campo.DataType) {
    case TFieldType::ftString:
      if (v.tipo != Escalar::Texto) errado();
      return Variant(v.texto);
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint: {
      if (v.tipo != Escalar::Inteiro && v.tipo != Escalar::SemSinal) errado();
      const bool curto = campo.DataType == TFieldType::ftSmallint;
      const std::int64_t minimo = curto ? std::numeric_limits<std::int16_t>::min()
                                        : std::numeric_limits<std::int32_t>::min();
      const std::int64_t maximo = curto ? std::numeric_limits<std::int16_t>::max()
                                        : std::numeric_limits<std::int32_t>::max();
      if (v.tipo == Escalar::SemSinal || v.inteiro < minimo || v.inteiro > maximo) {
        ctx.Falha("o valor " + v.Mostrar() + " do campo '" + Trecho(campo.Name) +
                  "' está fora do intervalo do tipo " + FieldTypeName(campo.DataType) + " (" +
                  std::to_string(minimo) + " a " + std::to_string(maximo) + ").");
      }
      return Variant(static_cast<long long>(v.inteiro));
    }
    case TFieldType::ftFloat: {
      int significativos = 0, inteiros = 0;
      double d = 0;
      if (v.tipo == Escalar::Real) {
        Algarismos(v.texto, significativos, inteiros);
        d = v.real;
      } else if (v.tipo == Escalar::Inteiro || v.tipo == Escalar::SemSinal) {
        const std::string t = v.Mostrar();
        Algarismos(t, significativos, inteiros);
        d = v.tipo == Escalar::Inteiro ? static_cast<double>(v.inteiro)
                                       : static_cast<double>(v.semSinal);
      } else {
        errado();
      }
      (void)significativos;
      if (inteiros > kAlgarismosInteirosMaximos) {
        ctx.Falha("o valor " + v.Mostrar() + " do campo '" + Trecho(campo.Name) + "' tem mais de " +
                  std::to_string(kAlgarismosMaximos) +
                  " algarismos significativos até o centavo; o livro não o guarda exato.");
      }
      return Variant(d);
    }
    case TFieldType::ftDate: {
      TDateTime d = 0;
      if (v.tipo != Escalar::Texto || !TryISOToDate(v.texto, d)) errado();
      return Variant::Date(d);
    }
    case TFieldType::ftBoolean:
      if (v.tipo != Escalar::Logico) errado();
      return Variant(v.logico);
  }
  errado();
  return Variant();
}

// The reader proper: the file's events (nlohmann's SAX interface) drive a stack of what is
// being read, and rows become Variants as they arrive, so no tree of the whole file is
// ever built. Any refusal raises Exception through Contexto::Falha.
class LeitorDataSets {
 public:
  explicit LeitorDataSets(Contexto& ctx) : ctx_(ctx) {}

  std::vector<CompanyDataSets> Resultado() {
    if (!viuEmpresas_) ctx_.Falha("esperado um objeto com a lista \"companies\".");
    return std::move(empresas_);
  }

  // ---- SAX events ----
  bool null() { return Valor(Escalar{}); }
  bool boolean(bool b) {
    Escalar e;
    e.tipo = Escalar::Logico;
    e.logico = b;
    return Valor(e);
  }
  bool number_integer(std::int64_t v) {
    Escalar e;
    e.tipo = Escalar::Inteiro;
    e.inteiro = v;
    return Valor(e);
  }
  bool number_unsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return number_integer(static_cast<std::int64_t>(v));
    Escalar e;
    e.tipo = Escalar::SemSinal;
    e.semSinal = v;
    return Valor(e);
  }
  bool number_float(double v, const std::string& texto) {
    Escalar e;
    e.tipo = Escalar::Real;
    e.real = v;
    e.texto = texto;
    return Valor(e);
  }
  bool string(std::string& t) {
    Escalar e;
    e.tipo = Escalar::Texto;
    e.texto = std::move(t);
    return Valor(e);
  }
  bool binary(json::binary_t&) { return Valor(Escalar{}); }

  bool start_object(std::size_t) { return Abrir(true); }
  bool start_array(std::size_t) { return Abrir(false); }
  bool end_object() { return Fechar(); }
  bool end_array() { return Fechar(); }

  bool key(std::string& k) {
    Quadro& q = pilha_.back();
    if (!q.chaves.insert(k).second) ctx_.Falha("a chave " + Citado(k) + " está repetida.");
    q.chave = std::move(k);
    return true;
  }

  bool parse_error(std::size_t posicao, const std::string& ultimo,
                   const nlohmann::detail::exception& e) {
    if (e.id == 406) {
      ctx_.Falha("o número " + Trecho(ultimo) +
                 " está fora do que o livro guarda (mais de 15 algarismos significativos).");
    }
    ctx_.Falha("não é um JSON válido perto do byte " + std::to_string(posicao) +
               " (lido: " + Citado(ultimo) + ").");
  }

 private:
  enum class Tipo {
    Raiz,      // the top object
    Empresas,  // "companies"
    Empresa,
    DataSets,  // a company's "datasets"
    DataSet,
    Campos,  // "fields"
    Campo,   // one [name, type]
    Linhas,  // "rows"
    Linha,
    Ignorado,  // a member the format does not use, skipped whole
  };

  struct Quadro {
    Tipo tipo;
    bool objeto;
    std::set<std::string> chaves;     // objects: the keys seen (a repeated key is refused)
    std::string chave;                // objects: the key whose value comes next
    std::vector<std::string> textos;  // Campo: name and type
    std::size_t itens = 0;            // arrays: elements so far
  };

  // What the value under the current key or position of the top frame is.
  Tipo Filho(bool objeto) {
    if (pilha_.empty()) {
      if (!objeto) ctx_.Falha("esperado um objeto com a lista \"companies\".");
      return Tipo::Raiz;
    }
    Quadro& q = pilha_.back();
    switch (q.tipo) {
      case Tipo::Raiz:
        if (q.chave == "companies") {
          if (objeto) ctx_.Falha("esperado um objeto com a lista \"companies\".");
          viuEmpresas_ = true;
          return Tipo::Empresas;
        }
        return Tipo::Ignorado;
      case Tipo::Empresas:
        ctx_.Posicao(static_cast<int>(q.itens));
        if (!objeto) ctx_.Falha("a empresa deve ser um objeto.");
        empresas_.emplace_back();
        temCodigo_ = false;
        return Tipo::Empresa;
      case Tipo::Empresa:
        if (q.chave == "datasets") {
          if (!objeto) ctx_.Falha("\"datasets\" deve ser um objeto.");
          return Tipo::DataSets;
        }
        if (q.chave == "CODIGOEMPRESA" || q.chave == "NOMEEMPRESA" || q.chave == "DATAINICIAL" ||
            q.chave == "DATAFINAL") {
          ValorEmpresa(q.chave, nullptr);
        }
        return Tipo::Ignorado;
      case Tipo::DataSets: {
        ctx_.DataSet(q.chave);
        CompanyDataSets& c = empresas_.back();
        if (c.Find(q.chave)) ctx_.Falha("dataset repetido.");
        if (!objeto)
          ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
        atual_ = &c.datasets[q.chave];
        return Tipo::DataSet;
      }
      case Tipo::DataSet:
        if (q.chave == "fields") {
          if (objeto)
            ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
          if (q.chaves.count("rows")) ctx_.Falha("\"fields\" deve vir antes de \"rows\".");
          return Tipo::Campos;
        }
        if (q.chave == "rows") {
          if (objeto) ctx_.Falha("\"rows\" deve ser uma lista de linhas.");
          if (!q.chaves.count("fields"))
            ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
          return Tipo::Linhas;
        }
        return Tipo::Ignorado;
      case Tipo::Campos:
        if (objeto) ctx_.Falha("campo inválido (um objeto): esperado [nome, tipo].");
        return Tipo::Campo;
      case Tipo::Campo:
        ctx_.Falha("campo inválido (uma lista dentro da definição): esperado [nome, tipo].");
      case Tipo::Linhas:
        ctx_.Linha(q.itens + 1);
        if (objeto) ctx_.Falha("a linha deve ser uma lista de valores.");
        atual_->rows.emplace_back();
        atual_->rows.back().reserve(atual_->fields.size());
        return Tipo::Linha;
      case Tipo::Linha: {
        const std::size_t i = q.itens;
        const std::string nome = i < atual_->fields.size() ? atual_->fields[i].Name : "?";
        ctx_.Falha(std::string("o valor do campo '") + Trecho(nome) + "' é " +
                   (objeto ? "um objeto" : "uma lista") + ", não um valor simples.");
      }
      case Tipo::Ignorado:
        return Tipo::Ignorado;
    }
    return Tipo::Ignorado;
  }

  bool Abrir(bool objeto) {
    if (pilha_.size() >= kProfundidadeMaxima) {
      ctx_.Falha("listas ou objetos aninhados em mais de " + std::to_string(kProfundidadeMaxima) +
                 " níveis.");
    }
    const Tipo t = Filho(objeto);
    if (!pilha_.empty()) ++pilha_.back().itens;
    pilha_.push_back(Quadro{t, objeto, {}, {}, {}, 0});
    return true;
  }

  bool Fechar() {
    Quadro q = std::move(pilha_.back());
    pilha_.pop_back();
    switch (q.tipo) {
      case Tipo::Empresa:
        if (!temCodigo_) ctx_.Falha("a empresa não tem \"CODIGOEMPRESA\" inteiro.");
        ctx_.SemEmpresa();
        break;
      case Tipo::DataSet:
        ctx_.Linha(0);
        if (!q.chaves.count("fields"))
          ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
        break;
      case Tipo::Campo:
        FecharCampo(q);
        break;
      case Tipo::Campos:
        // A dataset without fields cannot be opened: refused here with the file's place.
        if (atual_->fields.empty()) ctx_.Falha("\"fields\" vazio: o dataset precisa de campos.");
        break;
      case Tipo::Linha:
        if (atual_->rows.back().size() != atual_->fields.size()) {
          ctx_.Falha("a linha tem " + std::to_string(atual_->rows.back().size()) +
                     " valores, mas o dataset tem " + std::to_string(atual_->fields.size()) +
                     " campos.");
        }
        break;
      case Tipo::Linhas:
        ctx_.Linha(0);
        break;
      default:
        break;
    }
    return true;
  }

  void FecharCampo(const Quadro& q) {
    if (q.textos.size() != 2 || q.itens != 2) ctx_.Falha("campo inválido: esperado [nome, tipo].");
    TFieldDef def;
    // Names as a dataset keeps them (trimmed), so that what is read here always loads.
    def.Name = Trim(q.textos[0]);
    if (def.Name.empty()) ctx_.Falha("campo inválido: nome vazio.");
    if (!TipoPorNome(q.textos[1], def.DataType))
      ctx_.Falha("o campo '" + Trecho(def.Name) + "' tem o tipo desconhecido '" +
                 Trecho(q.textos[1]) + "'.");
    for (const auto& outro : atual_->fields)
      if (SameText(outro.Name, def.Name))
        ctx_.Falha("o campo '" + Trecho(def.Name) + "' está repetido.");
    atual_->fields.push_back(std::move(def));
  }

  // CODIGOEMPRESA, NOMEEMPRESA, DATAINICIAL, DATAFINAL: a scalar, or (v null) a nested value.
  void ValorEmpresa(const std::string& chave, const Escalar* v) {
    CompanyDataSets& c = empresas_.back();
    const int indice = static_cast<int>(empresas_.size()) - 1;
    if (chave == "CODIGOEMPRESA") {
      if (!v || v->tipo != Escalar::Inteiro) {
        ctx_.Falha("a empresa na posição " + std::to_string(indice + 1) +
                   " não tem \"CODIGOEMPRESA\" inteiro.");
      }
      if (v->inteiro < std::numeric_limits<int>::min() ||
          v->inteiro > std::numeric_limits<int>::max())
        ctx_.Falha("código de empresa fora do intervalo: " + std::to_string(v->inteiro) + ".");
      c.CodigoEmpresa = static_cast<int>(v->inteiro);
      temCodigo_ = true;
      ctx_.Empresa(indice, c.CodigoEmpresa);
    } else if (chave == "NOMEEMPRESA") {
      if (v && v->tipo == Escalar::Nulo) return;
      if (!v || v->tipo != Escalar::Texto) ctx_.Falha("\"NOMEEMPRESA\" deve ser um texto.");
      c.NomeEmpresa = v->texto;
    } else {
      if (v && v->tipo == Escalar::Nulo) return;
      TDateTime* destino = chave == "DATAINICIAL" ? &c.DataInicial : &c.DataFinal;
      if (!v || v->tipo != Escalar::Texto || !TryISOToDate(v->texto, *destino))
        ctx_.Falha("\"" + chave + "\" deve ser uma data \"AAAA-MM-DD\".");
    }
  }

  bool Valor(const Escalar& v) {
    if (pilha_.empty()) ctx_.Falha("esperado um objeto com a lista \"companies\".");
    Quadro& q = pilha_.back();
    const std::size_t i = q.itens++;
    switch (q.tipo) {
      case Tipo::Raiz:
        if (q.chave == "companies") ctx_.Falha("esperado um objeto com a lista \"companies\".");
        break;
      case Tipo::Empresas:
        ctx_.Posicao(static_cast<int>(i));
        ctx_.Falha("a empresa deve ser um objeto.");
      case Tipo::Empresa:
        if (q.chave == "datasets") ctx_.Falha("\"datasets\" deve ser um objeto.");
        if (q.chave == "CODIGOEMPRESA" || q.chave == "NOMEEMPRESA" || q.chave == "DATAINICIAL" ||
            q.chave == "DATAFINAL") {
          ValorEmpresa(q.chave, &v);
        }
        break;
      case Tipo::DataSets:
        ctx_.DataSet(q.chave);
        ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
      case Tipo::DataSet:
        if (q.chave == "fields")
          ctx_.Falha("esperado um objeto com \"fields\" (lista de [nome, tipo]) e \"rows\".");
        if (q.chave == "rows") ctx_.Falha("\"rows\" deve ser uma lista de linhas.");
        break;
      case Tipo::Campos:
        ctx_.Falha("campo inválido " + v.Mostrar() + ": esperado [nome, tipo].");
      case Tipo::Campo:
        if (v.tipo != Escalar::Texto || i >= 2)
          ctx_.Falha("campo inválido: esperado [nome, tipo].");
        q.textos.push_back(v.texto);
        break;
      case Tipo::Linhas:
        ctx_.Linha(i + 1);
        ctx_.Falha("a linha deve ser uma lista de valores.");
      case Tipo::Linha: {
        auto& linha = atual_->rows.back();
        if (i >= atual_->fields.size()) {
          // Counted on to the end of the row for the message.
          linha.emplace_back();
          break;
        }
        linha.push_back(LerValor(v, atual_->fields[i], ctx_));
        break;
      }
      case Tipo::Ignorado:
        break;
    }
    return true;
  }

  Contexto& ctx_;
  std::vector<Quadro> pilha_;
  std::vector<CompanyDataSets> empresas_;
  DataSetContent* atual_ = nullptr;
  bool temCodigo_ = false;
  bool viuEmpresas_ = false;
};

// Characters of a stream for the parser, counting lines for the messages.
class EntradaContada {
 public:
  EntradaContada(std::istream& in, std::size_t& linha) : in_(&in), linha_(&linha) {}
  // nlohmann's input-adapter protocol: one character at a time, EOF at the end.
  std::char_traits<char>::int_type get_character() {
    if (pos_ == fim_) {
      in_->read(buf_, sizeof buf_);
      fim_ = static_cast<std::size_t>(in_->gcount());
      pos_ = 0;
      if (fim_ == 0) return std::char_traits<char>::eof();
    }
    const char c = buf_[pos_++];
    if (c == '\n') ++*linha_;
    return std::char_traits<char>::to_int_type(c);
  }
  using char_type = char;

 private:
  std::istream* in_;
  std::size_t* linha_;
  char buf_[1 << 14];
  std::size_t pos_ = 0, fim_ = 0;
};

std::vector<CompanyDataSets> Ler(std::istream& in, const std::string& origem) {
  Contexto ctx(origem);
  std::size_t linha = 1;
  ctx.LinhaArquivo(&linha);
  LeitorDataSets leitor(ctx);
  nlohmann::detail::parser<json, EntradaContada> parser(EntradaContada(in, linha), nullptr, true,
                                                        false);
  parser.sax_parse(&leitor, true);
  if (in.bad()) throw Exception("Arquivo de datasets '" + origem + "' não pôde ser lido.");
  return leitor.Resultado();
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

using VisitaLinha =
    std::function<void(const std::vector<TFieldDef>& fields, const std::vector<Variant>& row)>;

using VisitaCampos = std::function<void(const std::vector<TFieldDef>& fields)>;

void VisitarLinhas(TDataSet& ds, const VisitaCampos& campos, const VisitaLinha& visitar) {
  const std::vector<TFieldDef> fields = ds.FieldDefs();
  if (campos) campos(fields);
  std::vector<Variant> row;
  row.reserve(fields.size());
  for (ds.First(); !ds.Eof(); ds.Next()) {
    row.clear();
    for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(ds.Fields(i).Value());
    visitar(fields, row);
  }
}

}  // namespace

const DataSetContent* CompanyDataSets::Find(const std::string& name) const {
  for (const auto& [nome, conteudo] : datasets)
    if (SameText(nome, name)) return &conteudo;
  return nullptr;
}

std::vector<CompanyDataSets> ReadDataSetsText(const std::string& texto, const std::string& origem) {
  std::istringstream in(texto);
  return Ler(in, origem);
}

std::vector<CompanyDataSets> ReadDataSetsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Arquivo de datasets '" + path + "' não pôde ser aberto.");
  return Ler(in, path);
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

namespace {

// The rows of ds through a second view of them, `campos` told the fields first.
void Percorrer(TDataSet& ds, const VisitaCampos& campos, const VisitaLinha& row) {
  // Read a second view of the same rows so that the caller's cursor, range and filter stay
  // exactly as they are.
  if (auto* mem = dynamic_cast<TzClientDataSetMem*>(&ds)) {
    // The rows as stored, which is the order of a copy without an index.
    const std::vector<TFieldDef> fields = mem->FieldDefs();
    if (campos) campos(fields);
    mem->ForEachStoredRow([&](const std::vector<Variant>& r) { row(fields, r); });
    return;
  }
  if (auto* sql = dynamic_cast<TzFDTableSQLite*>(&ds)) {
    TzFDTableSQLite outra;
    outra.Connection().Params = sql->Connection().Params;
    outra.TableName = sql->TableName;
    outra.Open();
    VisitarLinhas(outra, campos, row);
    outra.Close();
    outra.Connection().Close();
    return;
  }
  // Any other kind: walk it without its filter; the cursor ends on the first row.
  const bool filtrado = ds.Filtered();
  ds.SetFiltered(false);
  try {
    VisitarLinhas(ds, campos, row);
  } catch (...) {
    ds.SetFiltered(filtrado);
    throw;
  }
  ds.SetFiltered(filtrado);
  ds.First();
}

}  // namespace

void ForEachRowOfDataSet(TDataSet& ds, const VisitaLinha& row) {
  Percorrer(ds, {}, row);
}

DataSetContent ContentOfDataSet(TDataSet& ds) {
  DataSetContent c;
  Percorrer(
      ds, [&](const std::vector<TFieldDef>& fields) { c.fields = fields; },
      [&](const std::vector<TFieldDef>&, const std::vector<Variant>& r) { c.rows.push_back(r); });
  return c;
}

void LoadDataSet(TzClientDataSetMem& ds, const DataSetContent& content) {
  ds.CreateDataSet(content.fields);
  for (const auto& r : content.rows) ds.AppendRecord(r);
  ds.First();
}

}  // namespace zfis
