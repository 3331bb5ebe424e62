#pragma once
// The PostgreSQL kind of the book interface, over libpq. A target is "postgresql://…",
// "postgres://…" or "pg:" followed by a libpq connection string or a database name (empty:
// the PG* environment variables and the service file). Passwords come only from the
// password file or the environment: a target that carries one is refused, and every message
// that quotes a target quotes it with the password removed.
//
// Results of a read (SELECT, WITH) inside a transaction stream through a cursor fetched in
// batches, so a result of millions of rows is never held whole; outside a transaction, and
// for every other statement, the result comes whole. Values travel as text: Int, Double
// and Read parse the server's text of integer, numeric, date and boolean columns. A
// parameter whose type nothing in the statement fixes (a bare "SELECT ?1 + 1" on its own)
// needs a CAST in the SQL, as the server infers each parameter's type from its context.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/banco.h"

namespace zfis::banco {

// The oldest server version the book runs on (PQserverVersion's spelling).
inline constexpr int kVersaoMinimaPostgreSQL = 130000;

// Connects to the server of `alvo` (see EAlvoPostgreSQL). Raises Exception with a clear
// message for a password in the target, a refused login, a missing database, a server that
// cannot be reached and one of an unsupported version.
ZFIS_EXPORT std::unique_ptr<Conexao> ConexaoPostgreSQL(std::string_view alvo);

// `alvo` as messages may show it: any password in it removed.
ZFIS_EXPORT std::string AlvoSemSenha(std::string_view alvo);

// Double-quoted identifier for the server, embedded quotes doubled.
ZFIS_EXPORT std::string IdentificadorPG(std::string_view nome);

}  // namespace zfis::banco
