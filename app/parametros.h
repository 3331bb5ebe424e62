#pragma once
// The report's parameters as the command line offers them: names, meanings, defaults,
// and the translation of the Portuguese options into parameter values.

#include <map>
#include <string>
#include <vector>

namespace zfis::app {

struct ParametroRelatorio {
  std::string nome;     // "pModelo"
  std::string opcao;    // "--modelo" (empty when only --param sets it)
  std::string sentido;  // what it means
  std::string padrao;   // default value
};

// Every report parameter, in the panel's order.
const std::vector<ParametroRelatorio>& ParametrosRelatorio();

// The defaults as a name -> value map.
std::map<std::string, std::string> ValoresPadrao();

// Translations of option words into parameter values; raise Exception with a Portuguese
// message naming the option and the accepted words.
std::string ValorModelo(const std::string& palavra);      // detalhado|totais
std::string ValorQuebra(const std::string& palavra);      // estado|filial
std::string ValorImposto(const std::string& palavra);     // icms|iss|ipi|funrural|complementar|st
std::string ValorMovimento(const std::string& palavras);  // entradas,saidas
// A word as the choices compare it: trimmed, lower case, without accents ("Saídas" ->
// "saidas", "MEMÓRIA" -> "memoria").
std::string NormalizarEscolha(const std::string& palavra);
// "pNome=valor" split; raises when there is no "=" or the name does not start with "p".
std::pair<std::string, std::string> ParDeParametro(const std::string& texto);

}  // namespace zfis::app
