#pragma once
// The one SQLite wrapper of the tree: an owning connection handle, a prepared statement that
// binds values or null and reads typed columns, and a transaction that rolls back unless
// committed. Used by the SQLite table kind, the provider and the tax book's writers.
// SQLite's own header stays out: code that needs more of the C API includes it itself.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/dataset.h"
#include "host/rtl/exception.h"
#include "host/rtl/variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zfis::sqlite {

struct ZFIS_EXPORT DbCloser {
  // close_v2 defers the close while statements are alive, so the order of release never
  // leaves a dangling handle.
  void operator()(sqlite3* db) const noexcept;
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// Raises Exception with `context`, a colon and SQLite's message for the connection.
[[noreturn]] ZFIS_EXPORT void Raise(sqlite3* db, const std::string& context);

// Runs statements without parameters (schema work, pragmas); raises with SQLite's message.
ZFIS_EXPORT void Exec(sqlite3* db, const std::string& sql);

// The rowid of the connection's last successful INSERT.
ZFIS_EXPORT std::int64_t LastInsertRowid(sqlite3* db);

// Double-quoted identifier with embedded quotes doubled: safe for any name.
ZFIS_EXPORT std::string QuoteIdent(std::string_view name);

// A prepared statement. Parameters are numbered from 1, columns from 0. Binds are kept
// across Reset and Run, so a statement run many times binds only what changes.
class ZFIS_EXPORT Statement {
 public:
  // Raises with `context` (or a generic text) and SQLite's message.
  Statement(sqlite3* db, std::string_view sql, std::string_view context = {});
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <std::integral T>
  requires(!std::same_as<T, bool>) Statement& Bind(int i, T v) {
    return BindInt(i, static_cast<std::int64_t>(v));
  }
  Statement& Bind(int i, double v);
  Statement& Bind(int i, std::string_view v);  // copied: the text need not outlive the call
  Statement& BindNull(int i);
  // A Variant as the table kind stores it: null, integer, Double, date as Double days,
  // Boolean as 0/1, text.
  Statement& BindValue(int i, const Variant& v);

  // Advances to the next row: true while one is available, false when done; raises with
  // `context` (or a generic text) and SQLite's message on error.
  bool Step(std::string_view context = {});
  // Runs to completion, then resets (also when it raises); binds are kept.
  void Run(std::string_view context = {});
  void Reset();  // ready to run again with the binds kept; ends the statement's read

  bool IsNull(int col) const;
  std::int64_t Int(int col) const;
  double Double(int col) const;
  std::string Text(int col) const;
  // The value of a column of the current row, typed as a field of type `t` stores it.
  Variant Read(int col, TFieldType t) const;

  sqlite3* Db() const { return db_; }
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  Statement& BindInt(int i, std::int64_t v);
  [[noreturn]] void Fail(std::string_view context) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when it goes out of scope, so no read stays open on the file.
class ResetGuard {
 public:
  explicit ResetGuard(Statement& s) : s_(s) {}
  ~ResetGuard() { s_.Reset(); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  Statement& s_;
};

// BEGIN at construction, COMMIT at Commit; left without Commit (an exception on the way)
// it rolls back. The destructor never throws.
class ZFIS_EXPORT Transaction {
 public:
  explicit Transaction(sqlite3* db);
  // Takes over a transaction the caller has begun itself (BEGIN IMMEDIATE with its own
  // wait and messages): commits or rolls back as above.
  struct Begun {};
  Transaction(sqlite3* db, Begun) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// Storage mapping of the table kind. Declared types are chosen for the right affinity and
// map back on Open.
ZFIS_EXPORT const char* DeclaredType(TFieldType t);
ZFIS_EXPORT TFieldType FieldTypeFromDeclared(const std::string& declared);

// The value of column `col` of the current row, typed as a field of type `t` stores it; a
// value stored in another class than the type suggests is converted as a field would.
ZFIS_EXPORT Variant ReadColumn(sqlite3_stmt* stmt, int col, TFieldType t);

}  // namespace zfis::sqlite
