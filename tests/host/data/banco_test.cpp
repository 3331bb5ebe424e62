// The book interface over SQLite: placeholders, typed reads, and a transaction that rolls
// back what it wrote unless confirmed.
#include "host/data/banco.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/data/sqlite.h"
#include "host/rtl/rtl.h"

namespace zfis::test {
namespace {

struct Memoria {
  sqlite::DbPtr db;
  std::unique_ptr<banco::Conexao> c;
  Memoria() {
    sqlite3* bruto = nullptr;
    sqlite3_open(":memory:", &bruto);
    db.reset(bruto);
    c = banco::ConexaoSQLite(bruto);
    c->Executar("CREATE TABLE t (n INTEGER, v REAL, d TEXT, s TEXT)");
  }
  std::int64_t Linhas() {
    auto q = c->Preparar("SELECT COUNT(*) FROM t");
    return q->Step() ? q->Int(0) : -1;
  }
};

TEST(Banco, BindsAndReadsTypedValues) {
  Memoria m;
  auto ins = m.c->Preparar("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ins->Bind(1, 7).Bind(2, 12.5).BindValue(3, Variant::Date(EncodeDate(2024, 3, 1))).BindNull(4);
  ins->Run();
  ins->Bind(1, 8).Run();  // binds kept across runs

  auto sel = m.c->Preparar("SELECT n, v, d, s FROM t WHERE n >= ? ORDER BY n");
  sel->Bind(1, 7);
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Int(0), 7);
  EXPECT_DOUBLE_EQ(sel->Double(1), 12.5);
  EXPECT_EQ(sel->Text(2), "2024-03-01");
  EXPECT_EQ(sel->Read(2, TFieldType::ftDate), Variant::Date(EncodeDate(2024, 3, 1)));
  EXPECT_TRUE(sel->IsNull(3));
  EXPECT_TRUE(sel->Read(3, TFieldType::ftString).IsNull());
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Int(0), 8);
  EXPECT_FALSE(sel->Step());
}

TEST(Banco, TransactionRollsBackUnlessConfirmed) {
  Memoria m;
  auto ins = m.c->Preparar("INSERT INTO t (n) VALUES (?1)");
  try {
    banco::Transacao t(*m.c);
    ins->Bind(1, 1).Run();
    throw Exception("falha no meio");
  } catch (const Exception&) {
  }
  EXPECT_EQ(m.Linhas(), 0);
  {
    banco::Transacao t(*m.c);
    ins->Bind(1, 2).Run();
    t.Confirmar();
  }
  EXPECT_EQ(m.Linhas(), 1);
}

TEST(Banco, RecognisesServerTargets) {
  for (const char* alvo : {"postgresql://u@h/livro", "postgres://h/livro", "pg:", "pg:dbname=x"})
    EXPECT_TRUE(banco::EAlvoPostgreSQL(alvo)) << alvo;
  for (const char* alvo : {"livro.db", "/tmp/pg/livro.db", "./postgres.db"})
    EXPECT_FALSE(banco::EAlvoPostgreSQL(alvo)) << alvo;
}

}  // namespace
}  // namespace zfis::test
