#pragma once
// The narrow interface through which the provider, the importers and the book's tools speak
// to a tax book, whichever engine holds it: the embedded SQLite file or a PostgreSQL server.
// SQL is written once, with "?N" (or bare "?") placeholders numbered from 1; a kind that
// needs another spelling rewrites them. What the engines spell differently is asked of
// the dialect functions below, never written twice at the call site.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/dataset.h"
#include "host/rtl/exception.h"
#include "host/rtl/variant.h"

struct sqlite3;

namespace zfis::banco {

enum class Dialeto { SQLite, PostgreSQL };

// How long a writer waits for the lock of another (Conexao::Travar) before giving up.
inline constexpr int kEsperaTravaSegundos = 600;

// A prepared statement. Parameters are numbered from 1, columns from 0. Binds are kept
// across Reset and Run, so a statement run many times binds only what changes.
class ZFIS_EXPORT Comando {
 public:
  virtual ~Comando();
  Comando() = default;
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;

  template <std::integral T>
  requires(!std::same_as<T, bool>) Comando& Bind(int i, T v) {
    return BindInt(i, static_cast<std::int64_t>(v));
  }
  Comando& Bind(int i, double v) { return BindDouble(i, v); }
  Comando& Bind(int i, std::string_view v) { return BindText(i, v); }
  Comando& Bind(int i, const char* v) { return BindText(i, v); }
  Comando& Bind(int i, const std::string& v) { return BindText(i, v); }
  // A Variant as the book stores it: null, integer, Double, date as ISO text, Boolean as 0/1,
  // text.
  Comando& BindValue(int i, const Variant& v);
  virtual Comando& BindNull(int i) = 0;

  // Advances to the next row: true while one is available, false when done; raises with
  // the engine's message on error.
  virtual bool Step() = 0;
  // Runs to completion, then resets (also when it raises); binds are kept. A kind may send
  // a write that returns no rows without waiting for it (inside a transaction): its error
  // then comes with a later statement of the transaction, at the latest its Confirmar.
  virtual void Run();
  // Ready to run again with the binds kept; ends the statement's read.
  virtual void Reset() = 0;

  virtual bool IsNull(int col) const = 0;
  virtual std::int64_t Int(int col) const = 0;
  virtual double Double(int col) const = 0;
  virtual std::string Text(int col) const = 0;
  // The value of a column of the current row, typed as a field of type `t` stores it
  // (dates as the book keeps them, ISO text or a date, come back as dates).
  virtual Variant Read(int col, TFieldType t) const;

 protected:
  virtual Comando& BindInt(int i, std::int64_t v) = 0;
  virtual Comando& BindDouble(int i, double v) = 0;
  virtual Comando& BindText(int i, std::string_view v) = 0;
};

// A connection to a book.
class ZFIS_EXPORT Conexao {
 public:
  virtual ~Conexao();
  Conexao() = default;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  virtual Dialeto Tipo() const = 0;
  // Raises with `contexto` (or a generic text) and the engine's message.
  virtual std::unique_ptr<Comando> Preparar(std::string_view sql,
                                            std::string_view contexto = {}) = 0;
  // A read that gives few rows however many it reads (sums by group, a count): on a server
  // its result comes whole rather than through a cursor, which lets the server plan it in
  // parallel. Otherwise as Preparar.
  virtual std::unique_ptr<Comando> PrepararResumo(std::string_view sql,
                                                  std::string_view contexto = {}) {
    return Preparar(sql, contexto);
  }
  // Statements without parameters (schema work, settings); several separated by ";".
  virtual void Executar(std::string_view sql) = 0;

  // BEGIN / COMMIT / ROLLBACK; Desfazer never throws. Prefer Transacao.
  virtual void Iniciar() = 0;
  virtual void Confirmar() = 0;
  virtual void Desfazer() noexcept = 0;

  // Holds, until the current transaction ends, the writers' lock named `chave` (say, an
  // establishment and a period): another writer of the same name waits for it, telling
  // `aoEsperar` once with a message, while writers of other names go on. An SQLite book has
  // one writer at a time anyway, so its kind does nothing.
  virtual void Travar(std::string_view chave,
                      const std::function<void(const std::string&)>& aoEsperar = {});

  // The SQLite handle of an SQLite book (for what only SQLite has: pragmas, the backup
  // API); null for other engines.
  virtual sqlite3* SQLite() const { return nullptr; }
};

// Iniciar at construction, Confirmar at Confirmar; left without it (an exception on the
// way) it rolls back. The destructor never throws.
class ZFIS_EXPORT Transacao {
 public:
  explicit Transacao(Conexao& c);
  // Takes over a transaction the caller has begun itself.
  struct Iniciada {};
  Transacao(Conexao& c, Iniciada) : c_(c) {}
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void Confirmar();

 private:
  Conexao& c_;
  bool aberta_ = true;
};

// A connection over an SQLite handle that the caller keeps open (not owned).
ZFIS_EXPORT std::unique_ptr<Conexao> ConexaoSQLite(sqlite3* db);

// True when `alvo` names a PostgreSQL book ("postgresql://…", "postgres://…" or "pg:…")
// rather than an SQLite file.
ZFIS_EXPORT bool EAlvoPostgreSQL(std::string_view alvo);

// ---- the dialect: every spelling that differs between the engines -------------------

// The schema's DDL written once, with its types in braces: {CODIGO} a code that is the
// table's key, {ID} a row's surrogate key (both filled by the engine when an insert leaves
// them out: SQLite's rowid, PostgreSQL's identity), {REF_ID} a column that refers to an
// {ID}, {VALOR} an amount (kept to the cent exactly on the server), {ALIQUOTA} a rate,
// {DATA} a date (ISO text on SQLite), {CENTAVOS} a sum of amounts in whole cents (64 bits).
ZFIS_EXPORT std::string EsquemaNoDialeto(Dialeto d, std::string_view ddl);
// ` COLLATE "C"` on PostgreSQL, nothing on SQLite: appended to a text in ORDER BY or a
// comparison, it orders by bytes as SQLite does, whatever the server database's locale.
ZFIS_EXPORT const char* OrdemBinaria(Dialeto d);
// A join that must read the left table first: SQLite's CROSS JOIN with ON; elsewhere JOIN.
ZFIS_EXPORT const char* JuncaoNaOrdem(Dialeto d);
// Whether a reader may create temporary tables: SQLite, yes; a server book is read in a
// read-only transaction, which creates nothing (not even a temporary table).
ZFIS_EXPORT bool TemporariasNaLeitura(Dialeto d);
// Settings (statements for Conexao::Executar) of a connection that reads much of the book
// and keeps a large temporary table: on SQLite the temporary store in memory, a small page
// cache and no map of the file; on a server, plans for reading every row of a cursor and
// more memory for its sorts and hashes.
ZFIS_EXPORT const char* AjustesLeituraVolumosa(Dialeto d);
// Whether sums over many rows are best taken by the engine (a server: a group's sums
// travel instead of its rows) rather than by the reader as it reads the rows (SQLite: no
// sort of every row that a GROUP BY costs).
ZFIS_EXPORT bool SomarNoBanco(Dialeto d);

}  // namespace zfis::banco
