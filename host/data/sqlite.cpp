#include "host/data/sqlite.h"

#include <sqlite3.h>

#include <utility>
#include <variant>

#include "host/rtl/rtl.h"

namespace zfis::sqlite {

void DbCloser::operator()(sqlite3* db) const noexcept {
  sqlite3_close_v2(db);
}

namespace {

// A full disk is the user's to mend: the message names the file and its folder (for the
// provider's scratch tables, a temporary folder, not the tax book).
std::string Motivo(sqlite3* db, std::string padrao) {
  if (!db || sqlite3_errcode(db) != SQLITE_FULL) return padrao;
  const char* arquivo = sqlite3_db_filename(db, "main");
  std::string nome = arquivo && *arquivo ? arquivo : "(banco em memória)";
  std::string pasta =
      nome.substr(0, nome.find_last_of('/') == std::string::npos ? 0 : nome.find_last_of('/'));
  return "não há espaço em disco para gravar '" + nome + "'" +
         (pasta.empty() ? std::string() : " (pasta '" + pasta + "')") +
         "; libere espaço nessa pasta ou indique outra";
}

}  // namespace

void Raise(sqlite3* db, const std::string& context) {
  const char* msg = db ? sqlite3_errmsg(db) : "out of memory";
  throw Exception(context + ": " + Motivo(db, msg));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw Exception("Erro no SQLite: " + Motivo(db, msg));
  }
}

std::int64_t LastInsertRowid(sqlite3* db) {
  return sqlite3_last_insert_rowid(db);
}

std::string QuoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql, std::string_view context) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    Fail(context);
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

void Statement::Fail(std::string_view context) const {
  Raise(db_, context.empty() ? std::string("Erro no SQLite") : std::string(context));
}

Statement& Statement::BindInt(int i, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) Fail("Erro ao associar parâmetro no SQLite");
  return *this;
}

Statement& Statement::Bind(int i, double v) {
  if (sqlite3_bind_double(stmt_, i, v) != SQLITE_OK) Fail("Erro ao associar parâmetro no SQLite");
  return *this;
}

Statement& Statement::Bind(int i, std::string_view v) {
  if (sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    Fail("Erro ao associar parâmetro no SQLite");
  return *this;
}

Statement& Statement::BindNull(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) Fail("Erro ao associar parâmetro no SQLite");
  return *this;
}

Statement& Statement::BindValue(int i, const Variant& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          BindNull(i);
        } else if constexpr (std::is_same_v<T, bool>) {
          BindInt(i, x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          Bind(i, x);
        } else if constexpr (std::is_same_v<T, double>) {
          Bind(i, x);
        } else if constexpr (std::is_same_v<T, TDateValue>) {
          Bind(i, x.value);
        } else {
          Bind(i, std::string_view(x));
        }
      },
      v.storage());
  return *this;
}

bool Statement::Step(std::string_view context) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(context);
}

void Statement::Run(std::string_view context) {
  ResetGuard guard(*this);
  while (Step(context)) {
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
}

bool Statement::IsNull(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::int64_t Statement::Int(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

double Statement::Double(int col) const {
  return sqlite3_column_double(stmt_, col);
}

std::string Statement::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

Variant Statement::Read(int col, TFieldType t) const {
  return ReadColumn(stmt_, col, t);
}

// ---- Transaction ----

Transaction::Transaction(sqlite3* db) : db_(db) {
  Exec(db, "BEGIN");
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Exec(db_, "COMMIT");
  open_ = false;
}

// ---- storage mapping ----

const char* DeclaredType(TFieldType t) {
  switch (t) {
    case TFieldType::ftString:
      return "TEXT";
    case TFieldType::ftInteger:
      return "INTEGER";
    case TFieldType::ftSmallint:
      return "SMALLINT";
    case TFieldType::ftFloat:
      return "DOUBLE";
    case TFieldType::ftDate:
      return "DATE";
    case TFieldType::ftBoolean:
      return "BOOLEAN";
  }
  return "TEXT";
}

TFieldType FieldTypeFromDeclared(const std::string& declared) {
  const std::string d = UpperCase(Trim(declared));
  auto has = [&](const char* s) { return d.find(s) != std::string::npos; };
  if (has("BOOL")) return TFieldType::ftBoolean;
  if (has("DATE") || has("TIME")) return TFieldType::ftDate;
  if (has("SMALLINT") || has("TINYINT") || has("INT2")) return TFieldType::ftSmallint;
  if (has("INT")) return TFieldType::ftInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT") || has("STRING")) return TFieldType::ftString;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") ||
      has("MONEY") || has("CURRENCY"))
    return TFieldType::ftFloat;
  return TFieldType::ftString;
}

namespace {
Variant NativeColumn(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL:
      return Variant();
    case SQLITE_INTEGER:
      return Variant(static_cast<long long>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(stmt, col));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      return Variant(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
    }
  }
}
}  // namespace

Variant ReadColumn(sqlite3_stmt* stmt, int col, TFieldType t) {
  const int st = sqlite3_column_type(stmt, col);
  if (st == SQLITE_NULL) return Variant();
  switch (t) {
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      if (st == SQLITE_INTEGER)
        return Variant(static_cast<long long>(sqlite3_column_int64(stmt, col)));
      break;
    case TFieldType::ftFloat:
      if (st == SQLITE_FLOAT || st == SQLITE_INTEGER)
        return Variant(sqlite3_column_double(stmt, col));
      break;
    case TFieldType::ftDate:
      if (st == SQLITE_FLOAT || st == SQLITE_INTEGER)
        return Variant::Date(sqlite3_column_double(stmt, col));
      if (st == SQLITE_TEXT) {
        TDateTime d = 0;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        if (p && TryISOToDate(p, d)) return Variant::Date(d);
      }
      break;
    case TFieldType::ftBoolean:
      if (st == SQLITE_INTEGER) return Variant(sqlite3_column_int64(stmt, col) != 0);
      break;
    case TFieldType::ftString:
      if (st == SQLITE_TEXT || st == SQLITE_BLOB) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, col));
        return Variant(
            std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
      }
      break;
  }
  // A value stored in another class than the declared type suggests (a table written by
  // someone else): convert it as a field would.
  return ConvertToFieldType(NativeColumn(stmt, col), t);
}

}  // namespace zfis::sqlite
