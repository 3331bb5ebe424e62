#pragma once
// Private helpers of the SQLite table: owning handles, statement binding and the quoting
// of identifiers. Included only by host/data/sqlite*.cpp, never by public headers.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/data/dataset.h"
#include "host/rtl/exception.h"
#include "host/rtl/variant.h"

namespace zfis::sqlite {

struct DbCloser {
  // close_v2 defers the close while statements are alive, so order of release never
  // leaves a dangling handle.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Raises with SQLite's own message for the connection, after `context`.
[[noreturn]] void Raise(sqlite3* db, const std::string& context);

// Prepares `sql` (raises with SQLite's message).
StmtPtr Prepare(sqlite3* db, const std::string& sql);

// Double-quoted identifier with embedded quotes doubled: safe for any name.
std::string QuoteIdent(std::string_view name);

// Binds a Variant to parameter `index` (1-based): null, integer, Double, date as Double
// days, Boolean as 0/1, text.
void Bind(sqlite3* db, sqlite3_stmt* stmt, int index, const Variant& v);

// Steps a statement that returns no rows; raises on error. The statement is reset.
void StepDone(sqlite3* db, sqlite3_stmt* stmt, const std::string& context);

// Resets a statement when it goes out of scope, so no read transaction stays open.
class ResetGuard {
 public:
  explicit ResetGuard(sqlite3_stmt* s) : s_(s) {}
  ~ResetGuard() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  sqlite3_stmt* s_;
};

// Storage mapping. Declared types are chosen for the right affinity and map back on Open.
const char* DeclaredType(TFieldType t);
TFieldType FieldTypeFromDeclared(const std::string& declared);

// The value of column `col` of the current row, typed as a field of type `t` stores it.
Variant ReadColumn(sqlite3_stmt* stmt, int col, TFieldType t);

}  // namespace zfis::sqlite
