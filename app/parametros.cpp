/*
 * Keeps one table of the report's parameters and turns the words typed for options into the codes
 * that table uses. The table feeds both the listing of the params command and the map of defaults
 * that each run starts from, so a new row reaches both. The Valor functions each hand their own
 * small word list to Escolher, which compares words through NormalizarEscolha and throws when none
 * fits. Nothing here changes after it is built, so the functions can be called in any order.
 */
#include "app/parametros.h"

#include <sstream>

#include "host/rtl/rtl.h"

namespace zfis::app {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Rows are filled by position: name, option, meaning, default.
const std::vector<ParametroRelatorio>& ParametrosRelatorio() {
  static const std::vector<ParametroRelatorio> lista = {
      {"pDataInicial", "--data-inicial", "início do período (dd/mm/aaaa)", "início do livro"},
      {"pDataFinal", "--data-final", "fim do período (dd/mm/aaaa)", "fim do livro"},
      {"pModelo", "--modelo", "1 detalhado (um documento por linha), 2 totais", "2"},
      {"pQuebra", "--quebra", "1 estado como grupo principal, 2 filial", "1"},
      {"pOrdenar", "--ordenar", "ordem dos documentos no modelo detalhado (1 a 4)", "1"},
      {"pTipoImposto", "--imposto",
       "1 ICMS, 2 ISS, 10 IPI, 11 FunRural, 12 complementar, 13 ICMS substituição", "1"},
      {"pDetalharOperacao", "--detalhar-operacao", "1 detalha a operação fiscal nos grupos", "0"},
      {"pQuebraInicialPorOperacao", "--quebra-inicial-operacao",
       "1 quebra primeiro por operação fiscal", "0"},
      {"pQuebraPorMovimento", "--quebra-movimento", "1 cada movimento termina a página", "0"},
      {"pListarTotalContribuinte", "--total-contribuinte",
       "1 totais de contribuintes e não contribuintes (modelo totais, com saídas)", "0"},
      {"pCodigoEstab", "--estab", "filial: vazio todas, um código ou uma lista (1,3)", ""},
      {"pTipoMovimento", "--movimento", "1 entradas, 2 saídas; ambos por padrão", "1,2"},
      {"pSiglaEstado", "--uf", "só a UF indicada (vazio: todas)", ""},
      {"pListarAgropecuario", "--agropecuario", "1 só produtores rurais", "0"},
      {"pCodigoCFOP", "--cfop", "só o CFOP indicado (vazio: todos)", ""},
  };
  return lista;
}

std::map<std::string, std::string> ValoresPadrao() {
  std::map<std::string, std::string> m;
  for (const auto& p : ParametrosRelatorio()) {
    // For the dates the default column holds a phrase for people ("início do livro"), not a date,
    // so it must not reach the map.
    if (p.nome == "pDataInicial" || p.nome == "pDataFinal") continue;  // taken from the book
    m[p.nome] = p.padrao;
  }
  return m;
}

// Accents are replaced as strings because an accented letter takes more than one byte in UTF-8.
// Capitals with accents map straight to plain small letters, which leaves only unaccented ones for
// LowerCase: " SAÍDAS " becomes "SAÍDAS", "SAiDAS", then "saidas".
std::string NormalizarEscolha(const std::string& palavra) {
  static const std::pair<const char*, char> acentos[] = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"Á", 'a'}, {"À", 'a'},
      {"Â", 'a'}, {"Ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"è", 'e'}, {"É", 'e'}, {"Ê", 'e'},
      {"í", 'i'}, {"Í", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"Ó", 'o'}, {"Ô", 'o'},
      {"Õ", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"Ú", 'u'}, {"ç", 'c'}, {"Ç", 'c'}};
  std::string t = Trim(palavra);
  for (const auto& [de, para] : acentos) t = StringReplaceAll(t, de, std::string(1, para));
  return LowerCase(t);
}

namespace {

// Accepts either the word or the code itself, so for --imposto both "IPI" and "10" return "10".
// The error lists the words in table order.
std::string Escolher(const std::string& opcao, const std::string& palavra,
                     const std::vector<std::pair<std::string, std::string>>& tabela) {
  for (const auto& [nome, valor] : tabela) {
    if (NormalizarEscolha(palavra) == NormalizarEscolha(nome) || Trim(palavra) == valor)
      return valor;
  }
  std::ostringstream aceitas;
  for (size_t i = 0; i < tabela.size(); ++i) aceitas << (i ? ", " : "") << tabela[i].first;
  throw Exception("Valor inválido para " + opcao + ": \"" + palavra + "\". Use " + aceitas.str() +
                  ".");
}

}  // namespace

std::string ValorModelo(const std::string& p) {
  return Escolher("--modelo", p, {{"detalhado", "1"}, {"totais", "2"}});
}

std::string ValorQuebra(const std::string& p) {
  return Escolher("--quebra", p, {{"estado", "1"}, {"filial", "2"}});
}

std::string ValorImposto(const std::string& p) {
  return Escolher("--imposto", p,
                  {{"icms", "1"},
                   {"iss", "2"},
                   {"ipi", "10"},
                   {"funrural", "11"},
                   {"complementar", "12"},
                   {"st", "13"}});
}

std::string ValorMovimento(const std::string& palavras) {
  std::string valor;
  std::stringstream ss(palavras);
  std::string item;
  while (std::getline(ss, item, ',')) {
    std::string c = Escolher("--movimento", item, {{"entradas", "1"}, {"saidas", "2"}});
    // Repeats are dropped and the typed order is kept: "saidas,entradas,saidas" gives "2,1". The
    // substring search is enough only while no code is contained in another.
    if (valor.find(c) == std::string::npos) valor += (valor.empty() ? "" : ",") + c;
  }
  // Reached when the text is empty, as the loop then never runs. An empty item between commas
  // fails earlier, in Escolher.
  if (valor.empty()) throw Exception("Valor inválido para --movimento: use entradas, saidas.");
  return valor;
}

// The "=" test comes first, so texto[0] is never read from an empty text. The value may be empty
// or hold more "=" signs.
std::pair<std::string, std::string> ParDeParametro(const std::string& texto) {
  auto eq = texto.find('=');
  if (eq == std::string::npos || eq == 0 || texto[0] != 'p') {
    throw Exception("Parâmetro inválido: \"" + texto + "\". Use --param pNome=valor.");
  }
  return {texto.substr(0, eq), texto.substr(eq + 1)};
}

}  // namespace zfis::app
