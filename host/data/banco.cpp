/*
 * Carries the engine-neutral half of statements, transactions and dialect choices, together with
 * the SQLite kind of connection and command. ConexaoSQLite wraps a borrowed handle; Preparar then
 * hands out commands that forward to a sqlite::Statement on that same handle, so it must stay open
 * while they are in use. The base Comando turns a Variant into one of the typed binds and drives
 * Run through the virtual Step and Reset, while Transacao ties begin, commit and rollback to a
 * scope.
 */
#include "host/data/banco.h"

#include <sqlite3.h>

#include "host/data/sqlite.h"
#include "host/rtl/rtl.h"

namespace zfis::banco {

Comando::~Comando() = default;
Conexao::~Conexao() = default;

void Conexao::Travar(std::string_view, const std::function<void(const std::string&)>&) {}

// The first test that matches decides the stored form, so null must be settled before the value is
// read. The forms mirror Read: true is bound as 1 and comes back by comparing with 0, and a date
// goes out as the ISO text that TryISOToDate parses.
Comando& Comando::BindValue(int i, const Variant& v) {
  if (v.IsNull()) return BindNull(i);
  if (v.IsDate()) return BindText(i, DateToISO(v.AsDateTime()));
  if (v.IsBool()) return BindInt(i, v.AsBoolean() ? 1 : 0);
  if (v.IsInteger()) return BindInt(i, v.AsInt64());
  if (v.IsFloat()) return BindDouble(i, v.AsFloat());
  return BindText(i, v.AsString());
}

void Comando::Run() {
  // The guard's destructor resets the statement both when the loop ends and when Step raises. Rows
  // produced on the way are discarded.
  struct Fim {
    Comando& c;
    ~Fim() { c.Reset(); }
  } fim{*this};
  while (Step()) {
  }
}

Variant Comando::Read(int col, TFieldType t) const {
  if (IsNull(col)) return Variant();
  switch (t) {
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      return Variant(static_cast<long long>(Int(col)));
    case TFieldType::ftFloat:
      return Variant(Double(col));
    case TFieldType::ftDate: {
      TDateTime d = 0;
      // Text that does not parse as an ISO date reads as null instead of raising.
      if (TryISOToDate(Text(col), d)) return Variant::Date(d);
      return Variant();
    }
    case TFieldType::ftBoolean:
      return Variant(Int(col) != 0);
    case TFieldType::ftString:
      return Variant(Text(col));
  }
  return Variant(Text(col));
}

// If Iniciar raises, the object was never constructed, so its destructor does not run and no
// rollback is sent.
Transacao::Transacao(Conexao& c) : c_(c) {
  c_.Iniciar();
}

Transacao::~Transacao() {
  if (aberta_) c_.Desfazer();
}

void Transacao::Confirmar() {
  c_.Confirmar();
  // Cleared only once the commit has returned: a commit that raises leaves the flag set, and the
  // destructor then rolls back.
  aberta_ = false;
}

// The match is case-sensitive and needs the colon, so "pgdata.db" is taken as a file.
bool EAlvoPostgreSQL(std::string_view alvo) {
  return alvo.starts_with("postgresql://") || alvo.starts_with("postgres://") ||
         alvo.starts_with("pg:");
}

const char* PrefixoTemporaria(Dialeto d) {
  return d == Dialeto::SQLite ? "temp." : "pg_temp.";
}

const char* OrdemBinaria(Dialeto d) {
  return d == Dialeto::SQLite ? "" : " COLLATE \"C\"";
}

const char* JuncaoNaOrdem(Dialeto d) {
  return d == Dialeto::SQLite ? "CROSS JOIN" : "JOIN";
}

bool TemporariasNaLeitura(Dialeto d) {
  return d == Dialeto::SQLite;
}

const char* AjustesLeituraVolumosa(Dialeto d) {
  // A negative cache_size counts KiB, so -65536 allows 64 MiB; mmap_size counts bytes, and
  // 268435456 is 256 MiB.
  return d == Dialeto::SQLite ? "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -65536; "
                                "PRAGMA mmap_size = 268435456;"
                              : "";
}

// ---- SQLite -------------------------------------------------------------------------

namespace {

// Overrides Read with the statement's own conversion, bypassing Comando::Read, but inherits Run
// and BindValue.
class ComandoSQLite final : public Comando {
 public:
  ComandoSQLite(sqlite3* db, std::string_view sql, std::string_view contexto)
      : st_(db, sql, contexto) {}
  Comando& BindNull(int i) override {
    st_.BindNull(i);
    return *this;
  }
  bool Step() override { return st_.Step(); }
  void Reset() override { st_.Reset(); }
  bool IsNull(int col) const override { return st_.IsNull(col); }
  std::int64_t Int(int col) const override { return st_.Int(col); }
  double Double(int col) const override { return st_.Double(col); }
  std::string Text(int col) const override { return st_.Text(col); }
  Variant Read(int col, TFieldType t) const override { return st_.Read(col, t); }

 protected:
  Comando& BindInt(int i, std::int64_t v) override {
    st_.Bind(i, v);
    return *this;
  }
  Comando& BindDouble(int i, double v) override {
    st_.Bind(i, v);
    return *this;
  }
  Comando& BindText(int i, std::string_view v) override {
    st_.Bind(i, v);
    return *this;
  }

 private:
  sqlite::Statement st_;
};

class ConexaoSQLiteImpl final : public Conexao {
 public:
  explicit ConexaoSQLiteImpl(sqlite3* db) : db_(db) {}
  Dialeto Tipo() const override { return Dialeto::SQLite; }
  std::unique_ptr<Comando> Preparar(std::string_view sql, std::string_view contexto) override {
    return std::make_unique<ComandoSQLite>(db_, sql, contexto);
  }
  void Executar(std::string_view sql) override { sqlite::Exec(db_, std::string(sql)); }
  void Iniciar() override { sqlite::Exec(db_, "BEGIN"); }
  void Confirmar() override { sqlite::Exec(db_, "COMMIT"); }
  void Desfazer() noexcept override {
    // SQLite can roll back by itself after some errors; autocommit is then on again and a ROLLBACK
    // would fail. The raw call's result is ignored because nothing may be thrown here.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3* SQLite() const override { return db_; }

 private:
  sqlite3* db_;
};

}  // namespace

std::unique_ptr<Conexao> ConexaoSQLite(sqlite3* db) {
  return std::make_unique<ConexaoSQLiteImpl>(db);
}

}  // namespace zfis::banco
