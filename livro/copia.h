#pragma once
// A whole tax book copied into another, on either engine (an SQLite file or a PostgreSQL
// server, in either direction, or file to file), through the book interface alone. The
// destination is written in one transaction and compared with the source (rows and sums of
// every table) before its commit: a copy that differs is never kept. A new SQLite book is
// built under a temporary name and linked into place when complete (GravarLivro).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/rtl/exception.h"

namespace zfis {

// One table compared: its rows and, per numeric column, the sum (amounts in cents, each row
// rounded to the cent, since the server keeps amounts exactly to the cent).
struct ConferenciaTabela {
  std::string tabela;
  std::int64_t linhasOrigem = 0;
  std::int64_t linhasDestino = 0;
  bool temValores = false;          // the table has amount columns
  std::int64_t centavosOrigem = 0;  // all amount columns of the table together
  std::int64_t centavosDestino = 0;
  std::vector<std::string> divergentes;  // the columns whose sums differ
  bool Confere() const { return linhasOrigem == linhasDestino && divergentes.empty(); }
};

struct ResultadoCopia {
  std::vector<ConferenciaTabela> tabelas;  // in the order of the schema
  bool Confere() const;
  std::int64_t Linhas() const;  // of the source
};

// The copy differs from its source: it was rolled back; `Resultado` says where.
class CopiaDivergente : public Exception {
 public:
  CopiaDivergente(const std::string& mensagem, ResultadoCopia resultado)
      : Exception(mensagem), resultado_(std::move(resultado)) {}
  const ResultadoCopia& Resultado() const { return resultado_; }

 private:
  ResultadoCopia resultado_;
};

struct OpcoesCopia {
  // A destination that already holds data has it replaced, in the same transaction;
  // without this such a destination is refused.
  bool substituir = false;
  // Rows of a table written so far, now and then and at its end.
  std::function<void(const std::string& tabela, long feito, long total)> progresso;
  // Called with a message when another writer holds the destination and the copy waits.
  std::function<void(const std::string&)> aoEsperar;
};

// Copies the book `de` into `para` (a path or a server address, as --db takes them). The
// source is read in one snapshot; the destination gets the schema when it lacks one. Raises
// Exception (nothing written) when either cannot be opened, when both are the same book,
// when the destination holds data and `substituir` is false, and CopiaDivergente when the
// check fails.
ResultadoCopia CopiarLivro(const std::string& de, const std::string& para,
                           const OpcoesCopia& opcoes = {});

// A book's name for messages: a server address without its password.
std::string NomeDoLivro(const std::string& alvo);

}  // namespace zfis
