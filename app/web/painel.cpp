/*
 * Carries the report's parameters between the book, the web page and the plug-in. LerInfoLivro
 * reads companies, branches and states into an InfoLivro, which DescreverPainel turns into the
 * page's JSON and against which LerValores and LerEmpresas check what the page sends back. A bad
 * request ends in ErroPedido with status 400 and no partial result. AplicarReacao fills a report
 * made for that one call, lets the plug-in react to a changed parameter and returns the resulting
 * panel. The table in Edicoes links the two directions: the same entry decides how a parameter is
 * shown and how its value is checked.
 */
#include "app/web/painel.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/parametros.h"
#include "host/data/banco.h"
#include "host/framework/arena.h"
#include "host/framework/layout.h"

namespace zfis::app::web {

using json = nlohmann::json;

namespace {

// The kind chooses both the name sent to the page (NomeEditor) and the check made in Conferir. A
// new kind needs a case in each: without one it is announced as "texto" and its values pass with
// only the length and control character checks.
enum class Editor { Data, Escolha, Marca, Filiais, Movimentos, Estado, Cfop, Texto };

struct Opcao {
  std::string valor, rotulo;
};

// opcoes stays empty when the choices come from the book or the editor needs none. For Escolha it
// is also the list of accepted values; for Movimentos it only feeds the page, since Conferir tests
// "1" and "2" directly.
struct Edicao {
  std::string rotulo;
  Editor editor;
  std::vector<Opcao> opcoes;
};

// How the panel edits each report parameter. A parameter of the report without an entry
// here still appears, with a plain text editor.
const std::map<std::string, Edicao>& Edicoes() {
  // Built on the first call and constant afterwards, so the reference and the iterators into it
  // stay valid between calls.
  static const std::map<std::string, Edicao> m = {
      {"pDataInicial", {"Data inicial", Editor::Data, {}}},
      {"pDataFinal", {"Data final", Editor::Data, {}}},
      {"pModelo",
       {"Modelo", Editor::Escolha, {{"1", "Detalhado (um documento por linha)"}, {"2", "Totais"}}}},
      {"pQuebra", {"Quebra principal", Editor::Escolha, {{"1", "Estado"}, {"2", "Filial"}}}},
      {"pOrdenar",
       {"Ordem dos documentos",
        Editor::Escolha,
        {{"1", "Data do lançamento"},
         {"2", "Chave do lançamento"},
         {"3", "Alíquota"},
         {"4", "Número da nota"}}}},
      {"pTipoImposto",
       {"Imposto",
        Editor::Escolha,
        {{"1", "ICMS"},
         {"2", "ISS"},
         {"10", "IPI"},
         {"11", "FunRural"},
         {"12", "Complementar"},
         {"13", "ICMS substituição tributária"}}}},
      {"pDetalharOperacao", {"Detalhar a operação fiscal", Editor::Marca, {}}},
      {"pQuebraInicialPorOperacao", {"Quebra inicial por operação fiscal", Editor::Marca, {}}},
      {"pQuebraPorMovimento", {"Nova página a cada movimento", Editor::Marca, {}}},
      {"pListarTotalContribuinte",
       {"Totais de contribuintes e não contribuintes", Editor::Marca, {}}},
      {"pCodigoEstab", {"Filiais", Editor::Filiais, {}}},
      {"pTipoMovimento", {"Movimentos", Editor::Movimentos, {{"1", "Entradas"}, {"2", "Saídas"}}}},
      {"pSiglaEstado", {"Estado", Editor::Estado, {}}},
      {"pListarAgropecuario",
       {"Produtores rurais",
        Editor::Escolha,
        {{"0", "Todos os lançamentos"},
         {"1", "Só os de produtores rurais"},
         {"2", "Todos menos os de produtores rurais"}}}},
      {"pCodigoCFOP", {"CFOP", Editor::Cfop, {}}},
  };
  return m;
}

const char* NomeEditor(Editor e) {
  switch (e) {
    case Editor::Data:
      return "data";
    case Editor::Escolha:
      return "escolha";
    case Editor::Marca:
      return "marca";
    case Editor::Filiais:
      return "filiais";
    case Editor::Movimentos:
      return "movimentos";
    case Editor::Estado:
      return "estado";
    case Editor::Cfop:
      return "cfop";
    case Editor::Texto:
      break;
  }
  return "texto";
}

Edicao EdicaoDe(const ParametroRelatorio& p) {
  auto it = Edicoes().find(p.nome);
  if (it != Edicoes().end()) return it->second;
  return {p.nome, Editor::Texto, {}};
}

// The pointer leads into the list that ParametrosRelatorio returns by reference, so the caller
// frees nothing. Null means that the report has no parameter of that exact name.
const ParametroRelatorio* Parametro(const std::string& nome) {
  for (const auto& p : ParametrosRelatorio()) {
    if (p.nome == nome) return &p;
  }
  return nullptr;
}

std::vector<std::string> Itens(const std::string& lista) {
  std::vector<std::string> itens;
  std::stringstream ss(lista);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = Trim(item);
    // Empty pieces are dropped: "1,,3," gives "1" and "3", while "" and "," give no items, which
    // the list checks in Conferir accept.
    if (!item.empty()) itens.push_back(item);
  }
  return itens;
}

bool Digitos(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// Because it never returns, the cases of Conferir that end with it need no break; if it did
// return, control would run on into the next editor's check.
[[noreturn]] void Recusar(const std::string& rotulo, const std::string& nome,
                          const std::string& valor, const std::string& explicacao) {
  throw ErroPedido(
      400, "Valor inválido para " + rotulo + " (" + nome + "): \"" + valor + "\". " + explicacao);
}

// The text of a JSON value as a parameter takes it, or a refusal naming the parameter.
std::string Texto(const json& v, const std::string& rotulo, const std::string& nome) {
  // The page may send a choice as text, number or mark: "2" and 2 both give "2", true gives "1",
  // null gives an empty value. Fractions, lists and objects are refused.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  throw ErroPedido(400, "Valor inválido para " + rotulo + " (" + nome +
                            "): esperado um texto, um número ou uma marca.");
}

void Conferir(const ParametroRelatorio& p, const Edicao& e, const std::string& valor,
              const InfoLivro& livro) {
  // Comes before the checks by editor, so it also covers dates and free text. The message quotes
  // only the first 20 bytes.
  if (valor.size() > 200)
    Recusar(e.rotulo, p.nome, valor.substr(0, 20) + "...", "Texto longo demais.");
  // unsigned char matters: where char is signed, the bytes of accented UTF-8 letters would be
  // negative and count as control characters. The message leaves the value out, so the control
  // bytes are not echoed.
  for (unsigned char c : valor) {
    if (c < 0x20) Recusar(e.rotulo, p.nome, "", "O texto tem caracteres de controle.");
  }
  switch (e.editor) {
    case Editor::Data:
    case Editor::Texto:
      return;  // the report judges its dates
    case Editor::Escolha: {
      if (valor.empty()) return;  // "none chosen": the report's own message
      // The accepted choices are collected while searching, ready for the refusal: "3" for pQuebra
      // is answered with "Use 1 (Estado), 2 (Filial)."
      std::string aceitas;
      for (const auto& o : e.opcoes) {
        if (o.valor == valor) return;
        aceitas += (aceitas.empty() ? "" : ", ") + o.valor + " (" + o.rotulo + ")";
      }
      Recusar(e.rotulo, p.nome, valor, "Use " + aceitas + ".");
    }
    case Editor::Marca:
      if (valor.empty() || valor == "0" || valor == "1") return;
      Recusar(e.rotulo, p.nome, valor, "Use 0 ou 1.");
    case Editor::Movimentos:
      for (const auto& i : Itens(valor)) {
        if (i != "1" && i != "2")
          Recusar(e.rotulo, p.nome, valor, "Use 1 (Entradas) e 2 (Saídas).");
      }
      return;
    case Editor::Filiais:
      for (const auto& i : Itens(valor)) {
        bool ha = false;
        // Codes are compared as text, so no conversion can overflow and "01" does not match branch
        // 1. A branch of any company in the book will do; the chosen companies are not considered
        // here.
        for (const auto& f : livro.filiais)
          ha = ha || (Digitos(i) && std::to_string(f.codigo) == i);
        if (!ha) {
          Recusar(e.rotulo, p.nome, valor,
                  Digitos(i) ? "A filial " + i + " não existe no livro fiscal."
                             : "Use códigos de filial separados por vírgula.");
        }
      }
      return;
    case Editor::Estado:
      for (const auto& i : Itens(valor)) {
        bool ha = false;
        // The states come from the book's own table, so with a book not created yet any state is
        // refused and only an empty choice passes.
        for (const auto& s : livro.estados) ha = ha || SameText(s.sigla, i);
        if (!ha) Recusar(e.rotulo, p.nome, valor, "Estado desconhecido: " + i + ".");
      }
      return;
    case Editor::Cfop:
      for (const auto& i : Itens(valor)) {
        // Accepts "5102" or "5.102"; "51.02" fails because the point must be the second character.
        // The size is tested first, so i[1] is read only when it exists.
        const bool ok =
            (i.size() == 4 && Digitos(i)) ||
            (i.size() == 5 && i[1] == '.' && Digitos(i.substr(0, 1)) && Digitos(i.substr(2)));
        if (!ok) Recusar(e.rotulo, p.nome, valor, "Use CFOPs de quatro dígitos (5102 ou 5.102).");
      }
      return;
  }
}

}  // namespace

InfoLivro LerInfoLivro(const std::string& caminho) {
  InfoLivro info;
  std::error_code ec;
  // A file that is not there yet is made by the first import; a server book is no file.
  if (!banco::EAlvoPostgreSQL(caminho) && !std::filesystem::exists(caminho, ec)) return info;
  info.resumo = LerResumoLivro(caminho);
  // livro owns the connection that db refers to and the statements below use. Declared before
  // them, it is destroyed after them.
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  banco::Conexao& db = livro->Banco();
  // The column order here is the order of the indexes read in the loop, so the two must change
  // together.
  auto fil = db.Preparar(
      "SELECT codigo_empresa, codigo_estab, apelido, nome FROM estabelecimento "
      "ORDER BY codigo_empresa, codigo_estab");
  while (fil->Step()) {
    info.filiais.push_back(
        {static_cast<int>(fil->Int(0)), static_cast<int>(fil->Int(1)), fil->Text(2), fil->Text(3)});
  }
  auto uf = db.Preparar(std::string("SELECT sigla_estado, nome_estado FROM estado ORDER BY ") +
                        "nome_estado" + banco::OrdemBinaria(db.Tipo()));
  while (uf->Step()) info.estados.push_back({uf->Text(0), uf->Text(1)});
  return info;
}

json DescreverPainel(const InfoLivro& livro) {
  json parametros = json::array();
  // The defaults are fetched once for the whole loop. The page receives the parameters in the
  // order of ParametrosRelatorio, not in the alphabetical order of this map.
  const auto padroes = ValoresPadrao();
  for (const auto& p : ParametrosRelatorio()) {
    Edicao e = EdicaoDe(p);
    json opcoes = json::array();
    for (const auto& o : e.opcoes) opcoes.push_back({{"valor", o.valor}, {"rotulo", o.rotulo}});
    auto padrao = padroes.find(p.nome);
    parametros.push_back({{"nome", p.nome},
                          {"rotulo", e.rotulo},
                          {"sentido", p.sentido},
                          {"editor", NomeEditor(e.editor)},
                          {"padrao", padrao == padroes.end() ? "" : padrao->second},
                          {"opcoes", opcoes}});
  }
  json empresas = json::array(), filiais = json::array(), estados = json::array();
  for (const auto& e : livro.resumo.empresas) {
    empresas.push_back({{"codigo", e.codigo}, {"nome", e.nome}});
  }
  for (const auto& f : livro.filiais) {
    filiais.push_back(
        {{"empresa", f.empresa}, {"codigo", f.codigo}, {"apelido", f.apelido}, {"nome", f.nome}});
  }
  for (const auto& s : livro.estados) estados.push_back({{"sigla", s.sigla}, {"nome", s.nome}});
  // A zero date becomes empty text; formatted, it would show Delphi's day zero, 30/12/1899.
  auto data = [](TDateTime d) { return d == 0 ? std::string() : DateToStr(d); };
  return {{"parametros", parametros},
          {"livro",
           {{"empresas", empresas},
            {"filiais", filiais},
            {"estados", estados},
            {"dataInicial", data(livro.resumo.primeiraData)},
            {"dataFinal", data(livro.resumo.ultimaData)}}}};
}

// Returns only the parameters that were sent, without filling in defaults; null gives an empty
// map. For instance {"pQuebra": 2, "pDetalharOperacao": true} gives "2" and "1".
std::map<std::string, std::string> LerValores(const json& valores, const InfoLivro& livro) {
  std::map<std::string, std::string> m;
  if (valores.is_null()) return m;
  if (!valores.is_object()) {
    throw ErroPedido(400, "Pedido inválido: \"parametros\" deve ser um objeto {\"pNome\": valor}.");
  }
  for (const auto& [nome, v] : valores.items()) {
    const ParametroRelatorio* p = Parametro(nome);
    // Must precede EdicaoDe, which would give an unknown name a plain text editor instead of
    // refusing it.
    if (!p) throw ErroPedido(400, "Parâmetro desconhecido: \"" + nome + "\".");
    Edicao e = EdicaoDe(*p);
    std::string valor = Texto(v, e.rotulo, nome);
    Conferir(*p, e, valor, livro);
    // The text is kept as sent: Conferir trims only its own copies of the items, so "1, 3" keeps
    // its blank.
    m[nome] = valor;
  }
  return m;
}

std::vector<int> LerEmpresas(const json& pedido, const InfoLivro& livro) {
  std::vector<int> codigos;
  // A missing or null list returns no codes, while a list sent empty is refused below as nothing
  // chosen. contains also has to come first because operator[] on a const object must not be given
  // a missing key.
  if (!pedido.contains("empresas") || pedido["empresas"].is_null()) return codigos;
  const json& lista = pedido["empresas"];
  if (!lista.is_array()) throw ErroPedido(400, "Pedido inválido: \"empresas\" deve ser uma lista.");
  if (lista.empty()) throw ErroPedido(400, "Nenhuma empresa foi escolhida.");
  for (const auto& v : lista) {
    if (!v.is_number_integer()) {
      throw ErroPedido(400, "Pedido inválido: os códigos de empresa são números inteiros.");
    }
    // Compared at full width before narrowing to int: 4294967297 cut to 32 bits would pass for
    // company 1. Repeated codes are kept.
    long long c = v.get<long long>();
    bool ha = false;
    for (const auto& e : livro.resumo.empresas) ha = ha || e.codigo == c;
    if (!ha) throw ErroPedido(400, "Empresa " + std::to_string(c) + " não existe no livro fiscal.");
    codigos.push_back(static_cast<int>(c));
  }
  return codigos;
}

json AplicarReacao(const PluginLoader& plugin, const std::string& parametro,
                   const std::map<std::string, std::string>& valores,
                   const std::map<std::string, bool>& habilitados) {
  if (!Parametro(parametro)) {
    throw ErroPedido(400, "Parâmetro desconhecido: \"" + parametro + "\".");
  }
  auto rel = CriarRelatorioEnderecoBaixo(ReportLayout::Default());
  TzpqPowerParam& painel = rel->GetParams();
  const auto padroes = ValoresPadrao();
  // The whole panel is filled, not just the changed parameter, so that the reaction finds the
  // others too. A sent value wins over the default, and a parameter with neither is empty.
  for (const auto& p : ParametrosRelatorio()) {
    auto v = valores.find(p.nome);
    auto d = padroes.find(p.nome);
    painel.Add(p.nome).SetAsString(v != valores.end()   ? v->second
                                   : d != padroes.end() ? d->second
                                                        : "");
    auto h = habilitados.find(p.nome);
    // A parameter missing from habilitados counts as enabled.
    painel.EdEnabledField(p.nome, h == habilitados.end() || h->second);
  }
  // Taken before the plug-in runs, because the reaction works on this same panel and the old
  // values could not be recovered afterwards.
  std::map<std::string, std::string> antes;
  for (const auto& item : painel.Items()) antes[item->Name()] = item->AsString();

  // Without a class from the plug-in there is no reaction: the panel goes back as filled in, with
  // alterados empty.
  if (TzrwBaseDllClassRef classe = plugin.ClassDll()) {
    auto instancia = classe->Create(rel.get());
    instancia->DoParamChange(rel.get(), painel.ParamUnCheck(parametro));
  }

  json novos = json::object(), estados = json::object(), alterados = json::array();
  for (const auto& item : painel.Items()) {
    novos[item->Name()] = item->AsString();
    estados[item->Name()] = painel.EdFindFieldControl(item->Name()).Enabled();
    // Only a different text counts as a change. A parameter that was merely enabled or disabled
    // shows up in habilitados, not here.
    if (antes[item->Name()] != item->AsString()) alterados.push_back(item->Name());
  }
  return {{"valores", novos}, {"habilitados", estados}, {"alterados", alterados}};
}

}  // namespace zfis::app::web
