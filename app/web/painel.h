#pragma once
// The report's parameter panel as the web page shows it: the editors of the report's
// parameters, what the book offers to choose from, the check of the values a request
// sends, and the panel's reactions, which come from the report class itself.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/plugin_loader.h"
#include "livro/schema.h"

namespace zfis::app::web {

// What the book offers to the panel. An absent book (none imported yet) is empty.
struct FilialLivro {
  int empresa = 0, codigo = 0;
  std::string apelido, nome;
};
struct EstadoLivro {
  std::string sigla, nome;
};
struct InfoLivro {
  ResumoLivro resumo;
  std::vector<FilialLivro> filiais;
  std::vector<EstadoLivro> estados;
};
// Raises Exception when the file exists and is not a tax book.
InfoLivro LerInfoLivro(const std::string& caminho);

// A user's mistake in a request: the message for the page and the HTTP status (4xx).
struct ErroPedido : Exception {
  ErroPedido(int status_, const std::string& mensagem) : Exception(mensagem), status(status_) {}
  int status;
};

// The panel's description: every report parameter (name, caption, meaning, editor kind,
// default, choices), the book's companies, establishments, states and period.
nlohmann::json DescreverPainel(const InfoLivro& livro);

// The parameter values of a request ({"pNome": "valor"}), checked against the kinds of
// their editors and the book's lists. Numbers and Booleans become their texts. Raises
// ErroPedido (400) naming the parameter for an unknown one or a value of the wrong kind;
// the dates and what only the report judges go through as given.
std::map<std::string, std::string> LerValores(const nlohmann::json& valores,
                                              const InfoLivro& livro);
// The companies of a request: absent means all of the book; raises ErroPedido otherwise.
std::vector<int> LerEmpresas(const nlohmann::json& pedido, const InfoLivro& livro);

// Applies the report class's reaction to a change of `parametro` (through ClassDll) to the
// panel state `valores` with the editors' `habilitados` flags; answers the whole state
// after the reaction: {"valores": {...}, "habilitados": {...}, "alterados": [...]}.
// Not thread-safe: the caller serializes calls.
nlohmann::json AplicarReacao(const PluginLoader& plugin, const std::string& parametro,
                             const std::map<std::string, std::string>& valores,
                             const std::map<std::string, bool>& habilitados);

}  // namespace zfis::app::web
