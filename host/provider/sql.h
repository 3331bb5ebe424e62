#pragma once
// Thin RAII wrappers over SQLite for the provider's own use (the tax book and the sample
// generator). Internal to host/provider: the plug-in never sees SQLite's headers.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zfis::prov {

struct FecharConexao {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Conexao = std::unique_ptr<sqlite3, FecharConexao>;

// Raises Exception with `contexto` and SQLite's message of the connection.
[[noreturn]] void FalhaSQLite(sqlite3* db, const std::string& contexto);

// Runs statements without parameters (schema work, pragmas, transactions).
void ExecutarSQL(sqlite3* db, const std::string& sql);

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Comando {
 public:
  Comando(sqlite3* db, const std::string& sql);
  ~Comando();
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;

  Comando& Bind(int i, std::int64_t v);
  Comando& Bind(int i, int v) { return Bind(i, static_cast<std::int64_t>(v)); }
  Comando& Bind(int i, double v);
  Comando& Bind(int i, const std::string& v);
  Comando& BindNulo(int i);

  bool Passo();      // true while a row is available
  void Executar();   // runs to completion, then resets for another use
  void Reiniciar();  // ready to run again with the bindings kept

  bool Nulo(int col) const;
  std::int64_t Inteiro(int col) const;
  double Real(int col) const;
  std::string Texto(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Commits at Confirmar; rolls back when left without it (never throws from the destructor).
class Transacao {
 public:
  explicit Transacao(sqlite3* db);
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void Confirmar();

 private:
  sqlite3* db_;
  bool aberta_ = true;
};

}  // namespace zfis::prov
