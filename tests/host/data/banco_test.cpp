// The book interface over both engines (an SQLite database in memory, a database on the
// tests' PostgreSQL server): placeholders, typed reads, and a transaction that rolls back
// what it wrote unless confirmed.
#include "host/data/banco.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/data/postgres.h"
#include "host/data/sqlite.h"
#include "host/rtl/rtl.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

using banco::Dialeto;

// Runs each TEST_P once per engine, the parameter. SetUp leaves an empty table t with the same
// four columns in either, so the test bodies need no branch on the engine.
class Banco : public ::testing::TestWithParam<Dialeto> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialeto::SQLite) {
      sqlite3* bruto = nullptr;
      sqlite3_open(":memory:", &bruto);
      // db takes the raw handle, and the connection made from it next works on that same in-memory
      // database.
      db.reset(bruto);
      c = banco::ConexaoSQLite(bruto);
      c->Executar("CREATE TABLE t (n INTEGER, v REAL, d TEXT, s TEXT)");
    } else {
      c = banco::ConexaoPostgreSQL(ServidorPG::Instancia().NovoBanco());
      // The types the server book uses: exact cents, dates.
      c->Executar("CREATE TABLE t (n integer, v numeric(15, 2), d date, s text)");
    }
  }
  std::int64_t Linhas() {
    auto q = c->Preparar("SELECT COUNT(*) FROM t");
    // A count yields one row even for an empty table, so -1 can only mean that Step found none.
    return q->Step() ? q->Int(0) : -1;
  }
  // Declared before c so that it is destroyed after it: the connection goes while its SQLite
  // handle is still open. Stays null for PostgreSQL.
  sqlite::DbPtr db;
  std::unique_ptr<banco::Conexao> c;
};

TEST_P(Banco, BindsAndReadsTypedValues) {
  EXPECT_EQ(c->Tipo(), GetParam());
  auto ins = c->Preparar("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ins->Bind(1, 7).Bind(2, 12.5).BindValue(3, Variant::Date(EncodeDate(2024, 3, 1))).BindNull(4);
  ins->Run();
  // Only ?1 changes, so the second row is 8 with the same 12.5, date and null.
  ins->Bind(1, 8).Run();  // binds kept across runs

  auto sel = c->Preparar("SELECT n, v, d, s FROM t WHERE n >= ? ORDER BY n");
  sel->Bind(1, 7);
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Int(0), 7);
  EXPECT_DOUBLE_EQ(sel->Double(1), 12.5);
  EXPECT_EQ(sel->Read(1, TFieldType::ftFloat), Variant(12.5));
  // Reading 12.5 as an integer drops the fraction.
  EXPECT_EQ(sel->Int(1), 12);
  EXPECT_EQ(sel->Text(2), "2024-03-01");
  EXPECT_EQ(sel->Read(2, TFieldType::ftDate), Variant::Date(EncodeDate(2024, 3, 1)));
  EXPECT_TRUE(sel->IsNull(3));
  EXPECT_TRUE(sel->Read(3, TFieldType::ftString).IsNull());
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Int(0), 8);
  EXPECT_FALSE(sel->Step());
  // Run again from the start after a Reset.
  sel->Reset();
  sel->Bind(1, 8);
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Int(0), 8);
}

TEST_P(Banco, PlaceholdersOutsideQuotesAndComments) {
  // A bare "?" takes the number after the largest so far; a "?" quoted or in a comment
  // stays text.
  auto q = c->Preparar(
      "SELECT 'a?b' AS \"x?\", ?2, ?1, ? -- ?\n"
      "  /* ?1 */ , 'it''s ?'");
  // The largest number before the bare "?" is 2, so it becomes 3. Columns 1 to 3 then give dois,
  // um, três, the order of the text and not of the binds.
  q->Bind(1, "um").Bind(2, "dois").Bind(3, "três");
  ASSERT_TRUE(q->Step());
  EXPECT_EQ(q->Text(0), "a?b");
  EXPECT_EQ(q->Text(1), "dois");
  EXPECT_EQ(q->Text(2), "um");
  EXPECT_EQ(q->Text(3), "três");
  EXPECT_EQ(q->Text(4), "it's ?");
}

TEST_P(Banco, TransactionRollsBackUnlessConfirmed) {
  auto ins = c->Preparar("INSERT INTO t (n) VALUES (?1)");
  try {
    // The exception destroys t before the handler runs, without Confirmar, which undoes the
    // insert. The statement was prepared outside and serves again below.
    banco::Transacao t(*c);
    ins->Bind(1, 1).Run();
    throw Exception("falha no meio");
  } catch (const Exception&) {
  }
  EXPECT_EQ(Linhas(), 0);
  {
    banco::Transacao t(*c);
    ins->Bind(1, 2).Run();
    t.Confirmar();
  }
  EXPECT_EQ(Linhas(), 1);
}

TEST_P(Banco, StatementsInterleaveWhileAReadIsOpen) {
  auto ins = c->Preparar("INSERT INTO t (n) VALUES (?1)");
  banco::Transacao t(*c);
  for (int i = 1; i <= 5; ++i) ins->Bind(1, i).Run();
  auto fora = c->Preparar("SELECT n FROM t ORDER BY n");
  auto dentro = c->Preparar("SELECT COUNT(*) FROM t WHERE n <= ?1");
  // With 1 to 5 in the table, the inner count for n is n itself, so the sum is 15 only if the
  // outer read neither skips nor repeats a row.
  std::int64_t soma = 0;
  while (fora->Step()) {
    dentro->Bind(1, fora->Int(0));
    ASSERT_TRUE(dentro->Step());
    soma += dentro->Int(0);
    // The inner read stopped at its row, not at its end; the reset readies it for the next bind.
    dentro->Reset();
  }
  EXPECT_EQ(soma, 1 + 2 + 3 + 4 + 5);
  t.Confirmar();
}

INSTANTIATE_TEST_SUITE_P(Motores, Banco, ::testing::Values(Dialeto::SQLite, Dialeto::PostgreSQL),
                         [](const auto& i) {
                           return std::string(i.param == Dialeto::SQLite ? "SQLite" : "PostgreSQL");
                         });

TEST(BancoAlvo, RecognisesServerTargets) {
  for (const char* alvo : {"postgresql://u@h/livro", "postgres://h/livro", "pg:", "pg:dbname=x"})
    EXPECT_TRUE(banco::EAlvoPostgreSQL(alvo)) << alvo;
  // The scheme must open the text: "pg" or "postgres" further on in a path does not count.
  for (const char* alvo : {"livro.db", "/tmp/pg/livro.db", "./postgres.db"})
    EXPECT_FALSE(banco::EAlvoPostgreSQL(alvo)) << alvo;
}

}  // namespace
}  // namespace zfis::test
