#include "host/provider/sql.h"

#include "host/rtl/exception.h"

namespace zfis::prov {

void FalhaSQLite(sqlite3* db, const std::string& contexto) {
  std::string msg = db ? sqlite3_errmsg(db) : "sem conexão";
  throw Exception(contexto + ": " + msg);
}

void ExecutarSQL(sqlite3* db, const std::string& sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
    std::string msg = erro ? erro : sqlite3_errmsg(db);
    sqlite3_free(erro);
    throw Exception("Erro de SQL no livro fiscal: " + msg);
  }
}

Comando::Comando(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    FalhaSQLite(db, "Erro ao preparar consulta do livro fiscal");
  }
}

Comando::~Comando() {
  sqlite3_finalize(stmt_);
}

Comando& Comando::Bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) FalhaSQLite(db_, "Erro de parâmetro");
  return *this;
}

Comando& Comando::Bind(int i, double v) {
  if (sqlite3_bind_double(stmt_, i, v) != SQLITE_OK) FalhaSQLite(db_, "Erro de parâmetro");
  return *this;
}

Comando& Comando::Bind(int i, const std::string& v) {
  if (sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    FalhaSQLite(db_, "Erro de parâmetro");
  }
  return *this;
}

Comando& Comando::BindNulo(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) FalhaSQLite(db_, "Erro de parâmetro");
  return *this;
}

bool Comando::Passo() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  FalhaSQLite(db_, "Erro ao ler o livro fiscal");
}

void Comando::Executar() {
  while (Passo()) {
  }
  Reiniciar();
}

void Comando::Reiniciar() {
  sqlite3_reset(stmt_);
}

bool Comando::Nulo(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
std::int64_t Comando::Inteiro(int col) const {
  return sqlite3_column_int64(stmt_, col);
}
double Comando::Real(int col) const {
  return sqlite3_column_double(stmt_, col);
}
std::string Comando::Texto(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

Transacao::Transacao(sqlite3* db) : db_(db) {
  ExecutarSQL(db, "BEGIN");
}

Transacao::~Transacao() {
  if (aberta_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transacao::Confirmar() {
  ExecutarSQL(db_, "COMMIT");
  aberta_ = false;
}

}  // namespace zfis::prov
