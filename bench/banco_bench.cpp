// The book interface on both engines: rows written one statement each in one transaction (an
// import's shape) and rows read back in one snapshot (a print's shape). The server is the
// tests' own (started in a temporary folder, over its Unix socket). Compare the engines'
// lines of one run:
//   build/bench/banco_bench --benchmark_filter='Gravar|Ler'
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "host/data/sqlite.h"
#include "tests/support/pasta_temporaria.h"
#include "tests/support/servidor_pg.h"

namespace {

using zfis::banco::Conexao;
using zfis::banco::Dialeto;

struct Livro {
  zfis::test::PastaTemporaria pasta;
  zfis::sqlite::DbPtr db;
  std::unique_ptr<Conexao> c;
  explicit Livro(Dialeto d) {
    if (d == Dialeto::SQLite) {
      sqlite3* bruto = nullptr;
      sqlite3_open((pasta / "livro.db").c_str(), &bruto);
      db.reset(bruto);
      zfis::sqlite::Exec(bruto, "PRAGMA journal_mode = WAL");
      c = zfis::banco::ConexaoSQLite(bruto);
    } else {
      c = zfis::banco::ConexaoPostgreSQL(zfis::test::ServidorPG::Instancia().NovoBanco());
    }
    c->Executar(zfis::banco::EsquemaNoDialeto(
        d, "CREATE TABLE t (id {ID}, chave INTEGER, uf TEXT, data {DATA}, valor {VALOR})"));
  }
};

void Gravar(benchmark::State& st, Dialeto d) {
  Livro l(d);
  const int n = static_cast<int>(st.range(0));
  for (auto _ : st) {
    zfis::banco::Transacao t(*l.c);
    l.c->Executar("DELETE FROM t");
    auto ins = l.c->Preparar("INSERT INTO t (chave, uf, data, valor) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < n; ++i)
      ins->Bind(1, i).Bind(2, "SP").Bind(3, "2024-01-15").Bind(4, i * 0.01).Run();
    t.Confirmar();
  }
  st.SetItemsProcessed(st.iterations() * n);
}

void Ler(benchmark::State& st, Dialeto d) {
  Livro l(d);
  const int n = static_cast<int>(st.range(0));
  {
    zfis::banco::Transacao t(*l.c);
    auto ins = l.c->Preparar("INSERT INTO t (chave, uf, data, valor) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < n; ++i)
      ins->Bind(1, i).Bind(2, "SP").Bind(3, "2024-01-15").Bind(4, i * 0.01).Run();
    t.Confirmar();
  }
  for (auto _ : st) {
    zfis::banco::Transacao t(*l.c);
    auto q = l.c->Preparar("SELECT chave, uf, data, valor FROM t ORDER BY id");
    double soma = 0;
    while (q->Step()) {
      soma += static_cast<double>(q->Int(0)) + q->Double(3);
      benchmark::DoNotOptimize(q->Read(2, zfis::TFieldType::ftDate));
    }
    benchmark::DoNotOptimize(soma);
  }
  st.SetItemsProcessed(st.iterations() * n);
}

BENCHMARK_CAPTURE(Gravar, SQLite, Dialeto::SQLite)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gravar, PostgreSQL, Dialeto::PostgreSQL)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ler, SQLite, Dialeto::SQLite)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ler, PostgreSQL, Dialeto::PostgreSQL)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
