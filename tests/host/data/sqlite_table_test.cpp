// The SQLite table: what reaches the file, how files and tables fail to open, filters that
// carry SQL-looking text, and step-by-step agreement with the memory kind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/data/memdataset.h"
#include "host/data/sqlitetable.h"
#include "host/rtl/rtl.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis {
namespace {

namespace fs = std::filesystem;

// A text written as a filter literal.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

class SqliteTableTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Arquivo(name); }

  static std::unique_ptr<TzFDTableSQLite> Create(const std::string& path, const std::string& table,
                                                 const std::vector<TFieldDef>& defs,
                                                 const std::vector<std::vector<Variant>>& rows) {
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Connection().Params["Database"] = path;
    t->Connection().Params["OpenMode"] = "CreateUTF8";
    t->Connection().Open();
    t->TableName = table;
    t->CreateTable(defs);
    t->AppendRecords(rows);
    return t;
  }

  static std::unique_ptr<TzFDTableSQLite> Reopen(const std::string& path,
                                                 const std::string& table) {
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Connection().Params["Database"] = path;
    t->TableName = table;
    t->Open();
    return t;
  }

  // The visible rows as text, walking from the first.
  static std::vector<std::string> Walk(TDataSet& ds, const std::string& field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
    return out;
  }

  test::PastaTemporaria dir_;
};

const std::vector<TFieldDef> kDefs = {
    {"NOME", TFieldType::ftString},   {"CODIGO", TFieldType::ftInteger},
    {"TIPO", TFieldType::ftSmallint}, {"VALOR", TFieldType::ftFloat},
    {"DATA", TFieldType::ftDate},     {"ATIVO", TFieldType::ftBoolean}};

TEST_F(SqliteTableTest, EditsDeletesAndAppendsReachTheFile) {
  const std::string db = Path("temp_book.db");
  {
    auto t = Create(db, "Impostos", kDefs,
                    {{"a", 1, 10, 1.5, Variant::Date(45000), true},
                     {"b", 2, 20, 2.25, Variant::Date(45001.5), false},
                     {"c", 3, 30, Variant(), Variant(), Variant()},
                     {"d", 4, 40, -0.125, Variant::Date(1), true}});
    t->SetIndexFieldNames("CODIGO");
    ASSERT_TRUE(t->FindKey({2}));
    t->Edit();
    t->FieldByName("NOME").SetAsString("b'; drop table Impostos; --");
    t->FieldByName("VALOR").SetAsFloat(99.75);
    t->FieldByName("DATA").Clear();
    t->Post();
    ASSERT_TRUE(t->FindKey({3}));
    t->Delete();
    t->AppendRecord({"e", 5, 50, 5.0, Variant::Date(46000), false});
  }
  auto t = Reopen(db, "Impostos");
  EXPECT_EQ(t->FieldDefs().size(), kDefs.size());
  for (size_t i = 0; i < kDefs.size(); ++i) {
    EXPECT_EQ(t->Fields(static_cast<int>(i)).FieldName(), kDefs[i].Name);
    EXPECT_EQ(t->Fields(static_cast<int>(i)).DataType(), kDefs[i].DataType) << kDefs[i].Name;
  }
  t->SetIndexFieldNames("CODIGO");
  EXPECT_EQ(Walk(*t, "NOME"),
            (std::vector<std::string>{"a", "b'; drop table Impostos; --", "d", "e"}));
  ASSERT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("VALOR").AsFloat(), 99.75);
  EXPECT_TRUE(t->FieldByName("DATA").IsNull());
  EXPECT_FALSE(t->FieldByName("ATIVO").AsBoolean());
  ASSERT_TRUE(t->FindKey({1}));
  EXPECT_EQ(t->FieldByName("TIPO").AsInteger(), 10);
  EXPECT_EQ(t->FieldByName("DATA").Value(), Variant::Date(45000));
  EXPECT_TRUE(t->FieldByName("ATIVO").AsBoolean());
  ASSERT_TRUE(t->FindKey({4}));
  EXPECT_EQ(t->FieldByName("VALOR").AsFloat(), -0.125);
  EXPECT_FALSE(t->FindKey({3}));
}

// A copy of the file taken while the table is open and positioned (the report copies the
// provider's file this way) holds every posted change: no statement keeps a transaction open.
// A batch refused part-way leaves nothing of itself in the file, and the cursor where it was.
TEST_F(SqliteTableTest, RefusedBatchLeavesNoRowBehind) {
  const std::string db = Path("batch.db");
  auto t = Create(db, "Lote", kDefs, {{"a", 1}, {"b", 2}});
  t->SetIndexFieldNames("CODIGO");
  ASSERT_TRUE(t->FindKey({2}));
  EXPECT_THROW(t->AppendRecords({{"c", 3}, {"d", 4, 40000}}), Exception);  // beyond a smallint
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "b");
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"a", "b"}));
  t->AppendRecords({{"e", 5}});  // the connection is out of the failed transaction
  t.reset();
  EXPECT_EQ(Walk(*Reopen(db, "Lote"), "NOME"), (std::vector<std::string>{"a", "b", "e"}));
}

// A batch goes in by many rows at a time: every row arrives whole, values converted to
// the fields' types, missing trailing values as nulls; a refused value anywhere leaves no
// row of the batch behind.
TEST_F(SqliteTableTest, LargeBatchesArriveWhole) {
  const std::string db = Path("temp_many.db");
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 203; ++i) {
    std::vector<Variant> r = {"n" + std::to_string(i),
                              i % 2 ? Variant(std::to_string(i)) : i,
                              i % 7,
                              i % 3 ? Variant(i * 0.25) : Variant(i),
                              45000.0 + i,
                              i % 2 == 0};
    r.resize(static_cast<size_t>(2 + i % 5));
    rows.push_back(r);
  }
  auto t = Create(db, "T", kDefs, rows);
  std::vector<std::vector<Variant>> refused(150, {"x", 1000, 1});
  refused[100][2] = 40000;  // beyond a smallint, in the second run of many rows
  EXPECT_THROW(t->AppendRecords(refused), Exception);
  t.reset();
  t = Reopen(db, "T");
  t->SetIndexFieldNames("CODIGO");
  ASSERT_EQ(t->RecordCount(), 203);
  for (int i = 0; i < 203; ++i) {
    ASSERT_TRUE(t->FindKey({i})) << i;
    const size_t have = static_cast<size_t>(2 + i % 5);
    EXPECT_EQ(t->FieldByName("NOME").AsString(), "n" + std::to_string(i));
    EXPECT_EQ(t->FieldByName("TIPO").IsNull(), have < 3) << i;
    const Variant valor = have < 4 ? Variant() : Variant(i % 3 ? i * 0.25 : i * 1.0);
    const Variant data = have < 5 ? Variant() : Variant::Date(45000.0 + i);
    const Variant ativo = have < 6 ? Variant() : Variant(i % 2 == 0);
    EXPECT_EQ(t->FieldByName("VALOR").Value(), valor) << i;
    EXPECT_EQ(t->FieldByName("DATA").Value(), data) << i;
    EXPECT_EQ(t->FieldByName("ATIVO").Value(), ativo) << i;
  }
}

// Rows queued one at a time go in on the table's thread, many batches of them, and are all
// there, in order, at the next call; a row queued on a positioned view moves it to the first
// row, as AppendRecords does.
TEST_F(SqliteTableTest, QueuedRowsAreThereAtTheNextCall) {
  const std::string db = Path("queued.db");
  auto t = Create(db, "Q", kDefs, {{"a", -1}});
  t->SetIndexFieldNames("CODIGO");
  ASSERT_TRUE(t->FindKey({-1}));
  const int rows = 5000;  // more than two of the thread's batches
  std::vector<Variant> row;
  for (int i = 0; i < rows; ++i) {
    row = {"n" + std::to_string(i), i, i % 7, i * 0.5, Variant::Date(45000 + i), i % 2 == 0};
    row.resize(static_cast<size_t>(2 + i % 5));  // missing trailing values: nulls
    t->AppendQueued(row);
  }
  EXPECT_EQ(t->RecordCount(), rows + 1);
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "a");
  for (int i = 0; i < rows; i += 97) {
    ASSERT_TRUE(t->FindKey({i})) << i;
    const size_t have = static_cast<size_t>(2 + i % 5);
    EXPECT_EQ(t->FieldByName("NOME").AsString(), "n" + std::to_string(i));
    EXPECT_EQ(t->FieldByName("TIPO").Value(), have < 3 ? Variant() : Variant(i % 7)) << i;
    EXPECT_EQ(t->FieldByName("ATIVO").Value(), have < 6 ? Variant() : Variant(i % 2 == 0)) << i;
  }
  // Closing and reopening sees the same rows; so does a copy of the file taken at once
  // after a queue of rows, at the first call that follows.
  t->AppendQueued({"z", rows});
  EXPECT_FALSE(t->Eof());
  fs::copy_file(db, Path("queued_copy.db"));
  t.reset();
  for (const std::string& f : {db, Path("queued_copy.db")}) {
    auto r = Reopen(f, "Q");
    r->SetIndexFieldNames("CODIGO");
    EXPECT_EQ(r->RecordCount(), rows + 2) << f;
    r->Last();
    EXPECT_EQ(r->FieldByName("NOME").AsString(), "z") << f;
  }
}

// A row of too many values is refused at once; a value the field cannot hold is refused
// at the next call, which leaves the rows of the batches before it, and the table usable.
TEST_F(SqliteTableTest, QueuedRowsRefusedAtTheNextCall) {
  const std::string db = Path("queued_bad.db");
  auto t = Create(db, "Q", kDefs, {});
  EXPECT_THROW(t->AppendQueued({"x", 1, 1, 1.0, 1.0, true, 7}), Exception);
  EXPECT_EQ(t->RecordCount(), 0);
  const int good = 3 * 2048;  // whole batches of the thread's
  for (int i = 0; i < good; ++i) t->AppendQueued({"n", i});
  t->AppendQueued({"x", good, 40000});  // beyond a smallint
  for (int i = 1; i < 100; ++i) t->AppendQueued({"y", good + i});
  EXPECT_THROW(t->First(), Exception);
  EXPECT_EQ(t->RecordCount(), good);
  t->AppendQueued({"e", -5});
  t->SetIndexFieldNames("CODIGO");
  t->First();
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "e");
  // Closing raises a failure still waiting, and closes all the same.
  t->AppendQueued({"x", 1, 40000});
  EXPECT_THROW(t->Close(), Exception);
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_EQ(t->RecordCount(), good + 1);
  // A table dropped with rows queued writes them before it goes.
  t->AppendQueued({"w", -6});
  t.reset();
  EXPECT_EQ(Reopen(db, "Q")->RecordCount(), good + 2);
}

// The typed reads (a field's number or text without a Variant) give what the value read as
// a Variant gives, from the key of an index field or from the row: values stored in the
// class of their field and in others (a table written by someone else), nulls, zero bytes.
TEST_F(SqliteTableTest, TypedReadsAgreeWithTheValue) {
  const std::string db = Path("typed.db");
  auto t = Create(db, "T", kDefs,
                  {{"a", 1, 10, 1.5, Variant::Date(45000), true},
                   {Variant(), Variant(), Variant(), Variant(), Variant(), Variant()},
                   {std::string("z\0y", 3), -7, -3, -0.0, Variant::Date(-1.25), false}});
  t->Connection().ExecSQL(
      "INSERT INTO T VALUES ('12', ' 34', 5.0, '2.5', '2024-01-02', 1);"
      "INSERT INTO T VALUES (x'610062', 2.75, '9', '7,25', 45001.5, 0);"
      "INSERT INTO T VALUES (3, 8, 6, 7, 8, 2)");
  auto check = [&](const std::string& order) {
    t->SetIndexFieldNames(order);
    int rows = 0;
    for (t->First(); !t->Eof(); t->Next(), ++rows) {
      for (int f = 0; f < t->FieldCount(); ++f) {
        TField& field = t->Fields(f);
        const Variant v = field.Value();
        const std::string what = order + " row " + std::to_string(rows) + " " + field.FieldName();
        EXPECT_EQ(field.IsNull(), v.IsNull()) << what;
        EXPECT_EQ(field.AsString(), v.IsNull() ? "" : v.AsString()) << what;
        if (field.DataType() == TFieldType::ftString || field.DataType() == TFieldType::ftBoolean)
          continue;
        const double x = field.AsFloat(), y = v.IsNull() ? 0.0 : v.AsFloat();
        EXPECT_EQ(std::signbit(x), std::signbit(y)) << what;
        EXPECT_EQ(x, y) << what;
        if (field.DataType() != TFieldType::ftFloat && field.DataType() != TFieldType::ftDate) {
          EXPECT_EQ(field.AsInteger(), v.IsNull() ? 0 : v.AsInteger()) << what;
        }
      }
    }
    EXPECT_EQ(rows, 6) << order;
  };
  check("");
  check("NOME;CODIGO;TIPO");
  check("VALOR;DATA;NOME");
  check("DATA;TIPO;VALOR;CODIGO");
}

// First on a table in its rows' own order reads no list of them, and leaves the cursor
// where a built view would: on the first row that went in, which a change of order then
// keeps, as do rows appended and a raw statement; the memory kind agrees.
TEST_F(SqliteTableTest, FirstInTheRowsOwnOrderBuildsNoViewAndKeepsTheRow) {
  const std::vector<std::vector<Variant>> rows = {{"c", 3}, {"a", 1}, {"b", 2}};
  TzClientDataSetMem mem;
  mem.CreateDataSet(kDefs);
  mem.AppendRecords(rows);
  auto t = Create(Path("lazy.db"), "L", kDefs, rows);
  for (TDataSet* ds : {static_cast<TDataSet*>(t.get()), static_cast<TDataSet*>(&mem)}) {
    ds->First();
    ds->SetIndexFieldNames("CODIGO");
    EXPECT_EQ(ds->FieldByName("NOME").AsString(), "c");
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    ds->SetIndexFieldNames("");
    ds->First();
    ds->SetIndexFieldNames("NOME");
    EXPECT_EQ(ds->FieldByName("NOME").AsString(), "c");
    EXPECT_EQ(ds->RecordCount(), 3);
  }
  t->SetIndexFieldNames("");
  t->First();
  t->AppendRecords({{"d", 0}});
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "c");
  t->First();
  t->Connection().ExecSQL("UPDATE L SET NOME = 'C' WHERE CODIGO = 3");
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "C");
  t->SetFilter("CODIGO < 3");
  t->SetFiltered(true);
  t->First();
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "a");
}

// A large table's order is read by several connections side by side, each a run of its
// rowids: the order, its ranges and a filter on it are those of the memory kind.
TEST_F(SqliteTableTest, LargeTableReadBySeveralConnectionsKeepsTheOrder) {
  const std::vector<TFieldDef> defs = {{"ORIGEM", TFieldType::ftString},
                                       {"CFOP", TFieldType::ftInteger},
                                       {"CHAVE", TFieldType::ftFloat}};
  std::vector<std::vector<Variant>> rows;
  const int n = 150000;  // more rowids than one connection reads alone
  for (int i = 0; i < n; ++i) {
    const int c = (i * 7919) % n;
    rows.push_back(
        {c % 3 == 0 ? Variant() : Variant(std::string(1, static_cast<char>('A' + c % 2))),
         5000 + c % 13, static_cast<double>((c * 31) % 1000) / 8});
  }
  TzClientDataSetMem mem;
  mem.CreateDataSet(defs);
  mem.AppendRecords(rows);
  auto t = Create(Path("large.db"), "G", defs, rows);
  auto same = [&](const std::string& what) {
    ASSERT_EQ(t->RecordCount(), mem.RecordCount()) << what;
    t->First();
    mem.First();
    for (int i = 0; !mem.Eof(); ++i, t->Next(), mem.Next()) {
      ASSERT_FALSE(t->Eof()) << what << " row " << i;
      for (int f = 0; f < 3; ++f)
        ASSERT_EQ(t->Fields(f).Value(), mem.Fields(f).Value()) << what << " row " << i;
    }
    EXPECT_TRUE(t->Eof()) << what;
  };
  for (TDataSet* ds : {static_cast<TDataSet*>(t.get()), static_cast<TDataSet*>(&mem)})
    ds->SetIndexFieldNames("CFOP;ORIGEM;CHAVE");
  same("order");
  for (TDataSet* ds : {static_cast<TDataSet*>(t.get()), static_cast<TDataSet*>(&mem)})
    ds->SetRange({5003, "B"}, {5007});
  same("range");
  for (TDataSet* ds : {static_cast<TDataSet*>(t.get()), static_cast<TDataSet*>(&mem)}) {
    ds->CancelRange();
    ds->SetIndexFieldNames("ORIGEM;CHAVE");
    ds->SetRange({"A", 10.0}, {"A", 20.0});
  }
  same("a range on an order not read before");
  for (TDataSet* ds : {static_cast<TDataSet*>(t.get()), static_cast<TDataSet*>(&mem)}) {
    ds->CancelRange();
    ds->SetFilter("CFOP = 5004");
    ds->SetFiltered(true);
  }
  same("filter");
}

TEST_F(SqliteTableTest, FileCopiedWhileOpenHoldsPostedChanges) {
  const std::string db = Path("temp_src.db");
  auto t = Create(db, "T", kDefs, {{"a", 1}, {"b", 2}, {"c", 3}});
  t->SetIndexFieldNames("CODIGO");
  t->First();
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "a");  // a row read and cached
  t->Edit();
  t->FieldByName("NOME").SetAsString("A");
  t->Post();
  t->Next();
  t->Delete();
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "c");
  fs::copy_file(db, Path("temp_copy.db"));
  auto c = Reopen(Path("temp_copy.db"), "T");
  c->SetIndexFieldNames("CODIGO");
  EXPECT_EQ(Walk(*c, "NOME"), (std::vector<std::string>{"A", "c"}));
}

// Two tables of this process on one file: the one that reads keeps no lock that makes the
// other's writes fail (a table sees others' writes only when opened again).
// A table queueing rows while another table of the process writes to the same file: the
// queue's rows go in before that write, and the rows queued after it too.
TEST_F(SqliteTableTest, QueuedRowsAndAWriteOfAnotherTableOnTheFile) {
  const std::string db = Path("queued_shared.db");
  auto a = Create(db, "T", kDefs, {});
  auto b = Reopen(db, "T");
  for (int i = 0; i < 3000; ++i) a->AppendQueued({"a", i});
  b->AppendRecords({{"b", -1}});
  for (int i = 3000; i < 7000; ++i) a->AppendQueued({"a", i});
  b->Connection().ExecSQL("UPDATE T SET NOME = 'B' WHERE CODIGO = -1");
  for (int i = 7000; i < 9000; ++i) a->AppendQueued({"a", i});
  EXPECT_EQ(a->RecordCount(), 9001);
  a.reset();
  b.reset();
  auto c = Reopen(db, "T");
  c->SetIndexFieldNames("CODIGO");
  EXPECT_EQ(c->RecordCount(), 9001);
  ASSERT_TRUE(c->FindKey({-1}));
  EXPECT_EQ(c->FieldByName("NOME").AsString(), "B");
  ASSERT_TRUE(c->FindKey({8999}));
}

TEST_F(SqliteTableTest, TablesOnOneFileWriteWhileTheOtherReads) {
  const std::string db = Path("temp_shared.db");
  auto a = Create(db, "T", kDefs, {{"a", 1}, {"b", 2}, {"c", 3}});
  a->SetIndexFieldNames("CODIGO");
  auto b = Reopen(db, "T");
  b->SetIndexFieldNames("CODIGO");
  ASSERT_TRUE(a->FindKey({2}));
  EXPECT_EQ(a->FieldByName("NOME").AsString(), "b");
  ASSERT_TRUE(b->FindKey({2}));
  b->Edit();
  b->FieldByName("NOME").SetAsString("B");
  b->Post();
  b->AppendRecords({{"d", 4}});
  b->Last();
  b->Delete();
  ASSERT_TRUE(a->FindKey({3}));
  EXPECT_EQ(a->FieldByName("NOME").AsString(), "c");
  a->Connection().ExecSQL("UPDATE T SET NOME = 'C' WHERE CODIGO = 3");
  b->Close();
  b->Open();
  b->SetIndexFieldNames("CODIGO");
  ASSERT_TRUE(b->FindKey({3}));
  EXPECT_EQ(b->FieldByName("NOME").AsString(), "C");
  a->Close();
  b.reset();
  EXPECT_EQ(Walk(*Reopen(db, "T"), "NOME"), (std::vector<std::string>{"a", "B", "C"}));
}

// Index fields are read from the view's keys: every type, null, a zero byte in a text and
// a negative zero read back as the row itself gives them (with no index on the field).
TEST_F(SqliteTableTest, IndexFieldsReadBackAsStored) {
  const std::string db = Path("temp_keys.db");
  auto t = Create(db, "T", kDefs,
                  {{"a", 1, 10, 1.5, Variant::Date(45000), true},
                   {std::string("b\0c", 3), -7, -2, -0.0, Variant::Date(-0.0), false},
                   {Variant(), Variant(), Variant(), Variant(), Variant(), Variant()},
                   {"", 0, 0, -1e300, Variant::Date(0.25), true},
                   {std::string("\xff\x00", 2), 2147483647, -32768, 2.5e-310, Variant::Date(-1)}});
  // A column whose affinity keeps -0 (BLOB), which the key cannot tell from +0.
  t->Connection().ExecSQL(
      "CREATE TABLE Z (CODIGO INTEGER, VALOR DOUBLE BLOB); INSERT INTO Z VALUES (1, -0.0), (2, "
      "0.0), (3, -2.5)");
  auto z = Reopen(db, "Z");
  for (TzFDTableSQLite* ds : {t.get(), z.get()}) {
    // Each row's values read with no index, by CODIGO.
    std::map<std::string, std::vector<Variant>> plain;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      std::vector<Variant> row;
      for (int f = 0; f < ds->FieldCount(); ++f) row.push_back(ds->Fields(f).Value());
      plain[ds->FieldByName("CODIGO").AsString()] = row;
    }
    std::vector<std::string> indexes;
    std::string all;
    for (int f = ds->FieldCount() - 1; f >= 0; --f) {
      indexes.push_back(ds->Fields(f).FieldName());
      all += ds->Fields(f).FieldName() + ";";
    }
    indexes.push_back(all);
    for (const std::string& index : indexes) {
      ds->SetIndexFieldNames(index);
      size_t seen = 0;
      for (ds->First(); !ds->Eof(); ds->Next(), ++seen) {
        const std::vector<Variant>& want = plain.at(ds->FieldByName("CODIGO").AsString());
        for (int f = 0; f < ds->FieldCount(); ++f) {
          const Variant v = ds->Fields(f).Value();
          const Variant& w = want[static_cast<size_t>(f)];
          EXPECT_EQ(v, w) << ds->TableName << " " << index << " field " << f;
          if (w.IsFloat()) {
            EXPECT_EQ(std::signbit(v.AsFloat()), std::signbit(w.AsFloat())) << index;
          }
        }
      }
      EXPECT_EQ(seen, plain.size()) << index;
    }
  }
  z->First();
  EXPECT_TRUE(std::signbit(z->FieldByName("VALOR").AsFloat()));  // the stored -0
}

// Orders over many rows whose keys share long prefixes, agree in many places and tie: the
// order is the memory kind's, rowid breaking ties.
TEST_F(SqliteTableTest, LargeOrdersAgreeWithTheMemoryKind) {
  std::mt19937 rng(20270102);
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 3000; ++i) {
    const int r = static_cast<int>(rng() % 1000);
    std::vector<Variant> row = {
        std::string("prefixo comum ") + (r % 3 ? "x" : "y") + std::to_string(r % 7),
        static_cast<int>(rng() % 5) * 65536 + r % 2,
        static_cast<int>(rng() % 3),
        (r % 4) * 1e-9 + 1e6,
        Variant::Date(45000 + r % 2),
        r % 5 == 0};
    if (r % 11 == 0) row[static_cast<size_t>(r % 6)] = Variant();
    rows.push_back(row);
  }
  auto t = Create(Path("temp_order.db"), "T", kDefs, rows);
  TzClientDataSetMem mem;
  mem.CreateDataSet(kDefs);
  mem.AppendRecords(rows);
  // Each row's place in the rows, as the walks report it.
  auto order = [](TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::string line;
      for (int f = 0; f < ds.FieldCount(); ++f) line += ds.Fields(f).AsString() + "|";
      out.push_back(line);
    }
    return out;
  };
  for (const char* index :
       {"NOME;CODIGO;VALOR", "CODIGO;VALOR;NOME", "VALOR;DATA", "DATA;ATIVO;TIPO", "TIPO;NOME"}) {
    t->SetIndexFieldNames(index);
    mem.SetIndexFieldNames(index);
    EXPECT_EQ(order(*t), order(mem)) << index;
  }
}

TEST_F(SqliteTableTest, OpenFailuresCarrySqliteMessages) {
  const std::string missing = Path("nao_existe.db");
  {
    TFDConnection c;
    c.Params["Database"] = missing;
    try {
      c.Open();
      FAIL() << "missing file opened";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("unable to open database file"), std::string::npos) << e.what();
      EXPECT_NE(e.Message().find(missing), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(fs::exists(missing)) << "a failed open must not leave a file behind";
  }
  {
    const std::string bad = Path("corrompido.db");
    std::ofstream(bad) << "this is no database, only text that fills the header page ......."
                          "................................................................";
    TzFDTableSQLite t;
    t.Connection().Params["Database"] = bad;
    t.TableName = "T";
    try {
      t.Open();
      FAIL() << "corrupt file opened";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("file is not a database"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(t.Active());
  }
  {
    const std::string db = Path("temp_ok.db");
    Create(db, "T", kDefs, {});
    TzFDTableSQLite t;
    t.Connection().Params["database"] = db;  // keys match without regard to case
    t.TableName = "Outra";
    EXPECT_THROW(t.Open(), Exception);
    EXPECT_FALSE(t.Active());
  }
  {
    TFDConnection c;
    EXPECT_THROW(c.Open(), Exception);
  }
}

// Literals travel as bound parameters: text that looks like SQL is matched as plain text,
// and the table survives it.
TEST_F(SqliteTableTest, FilterLiteralsAreNeverSql) {
  const std::string db = Path("temp_inj.db");
  const std::vector<std::string> names = {
      "O'Brien", "x' or '1'='1", "a -- b", "'; drop table T; --", "plain", "PLAIN"};
  std::vector<std::vector<Variant>> rows;
  for (size_t i = 0; i < names.size(); ++i) rows.push_back({names[i], static_cast<int>(i)});
  auto t = Create(db, "T", kDefs, rows);
  t->SetIndexFieldNames("CODIGO");
  t->SetFiltered(true);
  for (const std::string& n : names) {
    t->SetFilter("NOME = " + Quoted(n));
    EXPECT_EQ(Walk(*t, "NOME"), std::vector<std::string>{n}) << n;
  }
  t->SetFilter("NOME = 'x'' or ''1''=''1' or CODIGO = 4");
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"x' or '1'='1", "plain"}));
  t->SetFilter("nome > 'p'");  // byte order, case-sensitive: "PLAIN" < "p"
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"x' or '1'='1", "plain"}));
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), static_cast<int>(names.size()));
  t.reset();
  auto again = Reopen(db, "T");
  EXPECT_EQ(again->RecordCount(), static_cast<int>(names.size()));
}

TEST_F(SqliteTableTest, NamesThatAreNotColumnsAreRefused) {
  auto t = Create(Path("temp_names.db"), "T", kDefs, {{"a", 1}});
  for (const char* f : {"NAOEXISTE = 1", "\"NOME\" = 'a'", "NOME = 'a' and rowid = 1",
                        "NOME = 'a'; drop table T"}) {
    EXPECT_THROW(t->SetFilter(f), Exception) << f;
  }
  EXPECT_THROW(t->SetIndexFieldNames("NOME;rowid"), Exception);
  EXPECT_THROW(t->SetIndexFieldNames("NOME\" desc, \"CODIGO"), Exception);
  t->SetFiltered(true);
  t->SetIndexFieldNames("nome;");
  EXPECT_EQ(t->RecordCount(), 1);
}

// Table and field names are quoted, so any name is just a name.
TEST_F(SqliteTableTest, OddTableAndFieldNamesAreQuoted) {
  const std::string db = Path("temp_odd.db");
  const std::vector<TFieldDef> defs = {{"a\"b", TFieldType::ftString},
                                       {"select", TFieldType::ftInteger}};
  Create(db, "t\"; drop table x; --", defs, {{"v", 7}});
  auto t = Reopen(db, "t\"; drop table x; --");
  EXPECT_EQ(t->FieldByName("A\"B").AsString(), "v");
  t->SetIndexFieldNames("select");
  EXPECT_TRUE(t->FindKey({7}));
  EXPECT_THROW(Create(db, "T", {{"X", TFieldType::ftString}, {"x", TFieldType::ftInteger}}, {}),
               Exception);
}

// Closing the connection under an open table closes the table first; it opens again.
TEST_F(SqliteTableTest, ClosingTheConnectionClosesTheTable) {
  auto t = Create(Path("temp_close.db"), "T", kDefs, {{"a", 1}, {"b", 2}});
  t->SetIndexFieldNames("CODIGO");
  t->Last();
  t->Connection().Close();
  EXPECT_FALSE(t->Active());
  EXPECT_THROW(t->First(), Exception);
  EXPECT_THROW(t->FieldByName("NOME").AsString(), Exception);
  t->Open();
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"a", "b"}));
}

// A raw statement through the table's connection is seen by the table, which holds its
// order and rows read ahead in memory.
TEST_F(SqliteTableTest, RawStatementsThroughTheConnectionAreSeen) {
  auto t = Create(Path("temp_raw.db"), "T", kDefs, {{"a", 1}, {"b", 2}, {"c", 3}});
  t->SetIndexFieldNames("CODIGO");
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(t->FindKey({2}));
  t->Connection().ExecSQL("UPDATE T SET CODIGO = 9, NOME = 'B' WHERE CODIGO = 2");
  EXPECT_EQ(t->FieldByName("NOME").AsString(), "B");  // still the current row
  EXPECT_EQ(Walk(*t, "NOME"), (std::vector<std::string>{"a", "c", "B"}));
  EXPECT_THROW(t->Connection().ExecSQL("UPDATE NaoExiste SET X = 1"), Exception);
}

// Tables written by others: declared SQL types map back to field types.
TEST_F(SqliteTableTest, DeclaredTypesMapToFieldTypes) {
  const std::string db = Path("temp_decl.db");
  struct Case {
    const char* decl;
    TFieldType type;
  };
  const std::vector<Case> cases = {
      {"VARCHAR(20)", TFieldType::ftString},  {"TEXT", TFieldType::ftString},
      {"string", TFieldType::ftString},       {"", TFieldType::ftString},
      {"INTEGER", TFieldType::ftInteger},     {"BIGINT", TFieldType::ftInteger},
      {"smallint", TFieldType::ftSmallint},   {"DOUBLE", TFieldType::ftFloat},
      {"NUMERIC(15,2)", TFieldType::ftFloat}, {"float", TFieldType::ftFloat},
      {"DATE", TFieldType::ftDate},           {"DATETIME", TFieldType::ftDate},
      {"BOOLEAN", TFieldType::ftBoolean}};
  std::string sql = "CREATE TABLE ext (";
  for (size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].decl;
  sql += ")";
  {
    TFDConnection c;
    c.Params["Database"] = db;
    c.Params["OpenMode"] = "CreateUTF8";
    c.Open();
    c.ExecSQL(sql);
    c.ExecSQL("INSERT INTO ext (c10) VALUES ('2024-03-15')");  // an ISO date text
  }
  auto t = Reopen(db, "ext");
  ASSERT_EQ(t->FieldCount(), static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(t->Fields(static_cast<int>(i)).DataType(), cases[i].type) << cases[i].decl;
  t->First();
  EXPECT_EQ(t->FieldByName("c10").AsDateTime(), EncodeDate(2024, 3, 15));
}

// Without "temp" handling here: an open with creation allowed on an existing table file
// keeps its rows.
TEST_F(SqliteTableTest, CreateModeKeepsExistingFile) {
  const std::string db = Path("temp_keep.db");
  Create(db, "T", kDefs, {{"a", 1}, {"b", 2}});
  auto t = std::make_unique<TzFDTableSQLite>();
  t->Connection().Params["Database"] = db;
  t->Connection().Params["OpenMode"] = "CreateUTF8";
  t->TableName = "T";
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
}

// The platform's delete loop removes exactly the matching rows, the last one included,
// and a row edited out of the filter leaves the view.
TEST_F(SqliteTableTest, DeleteLoopAndEditOutOfFilter) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 9000; ++i) rows.push_back({i % 3 == 0 ? "keep" : "drop", i});
  auto t = Create(Path("temp_loop.db"), "T", kDefs, rows);
  t->SetIndexFieldNames("CODIGO");
  t->First();
  while (!t->Eof()) {
    if (t->FieldByName("NOME").AsString() == "drop") {
      t->Delete();
    } else {
      t->Next();
    }
  }
  EXPECT_EQ(t->RecordCount(), 3000);
  int expect = 0;
  for (t->First(); !t->Eof(); t->Next(), expect += 3)
    ASSERT_EQ(t->FieldByName("CODIGO").AsInteger(), expect);
  EXPECT_EQ(expect, 9000);

  t->SetFilter("NOME = 'keep'");
  t->SetFiltered(true);
  ASSERT_TRUE(t->FindKey({8997}));  // the last visible row
  ASSERT_EQ(t->FieldByName("CODIGO").AsInteger(), 8997);
  t->Next();
  ASSERT_TRUE(t->Eof());
  t->Prior();
  ASSERT_EQ(t->FieldByName("CODIGO").AsInteger(), 8994);
  t->Next();
  ASSERT_EQ(t->FieldByName("CODIGO").AsInteger(), 8997);
  t->Edit();
  t->FieldByName("NOME").SetAsString("gone");
  t->Post();
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->FieldByName("CODIGO").AsInteger(), 8994);
  EXPECT_EQ(t->RecordCount(), 2999);
  ASSERT_TRUE(t->FindKey({3}));
  t->Edit();
  t->FieldByName("CODIGO").SetAsInteger(100000);  // moves to the end and stays current
  t->Post();
  EXPECT_EQ(t->FieldByName("CODIGO").AsInteger(), 100000);
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->Prior();  // from the end, Prior leaves the last row
  EXPECT_EQ(t->FieldByName("CODIGO").AsInteger(), 8994);
}

// Filters over every field type give the same rows as the memory kind: literals meet
// columns of another type, nulls, -0, Booleans and dates.
TEST_F(SqliteTableTest, FilterComparisonsAgreeWithTheMemoryKind) {
  const std::vector<std::vector<Variant>> rows = {
      {"a", 1, 1, 1.5, Variant::Date(45366), true},  // 45366 = 15/03/2024
      {"b", 2, -1, -0.0, Variant::Date(45000.5), false},
      {"B", Variant(), 3, 0.0, Variant(), Variant()},
      {"10", 10, Variant(), 2.5, Variant::Date(1), true},
      {Variant(), 3, 0, Variant(), Variant::Date(45367), false},
      {"", 2, 2, 1e-300, Variant::Date(-1), true}};
  auto sq = Create(Path("temp_cmp.db"), "T", kDefs, rows);
  TzClientDataSetMem mem;
  mem.CreateDataSet(kDefs);
  mem.AppendRecords(rows);
  const std::vector<std::string> filters = {"VALOR = 1.5",
                                            "VALOR > 1",
                                            "VALOR = 0",
                                            "VALOR <> 0",
                                            "VALOR < 0",
                                            "CODIGO = 2.0",
                                            "CODIGO < 2.5",
                                            "CODIGO = '2'",
                                            "CODIGO >= 3",
                                            "NOME = 10",
                                            "NOME < 'b'",
                                            "NOME >= 'B'",
                                            "NOME = ''",
                                            "NOME > ''",
                                            "DATA = '2024-03-15'",
                                            "DATA > 45000",
                                            "DATA < '15/03/2024'",
                                            "DATA <= 0",
                                            "ATIVO = 1",
                                            "ATIVO = 'true'",
                                            "ATIVO <> 0",
                                            "ATIVO = 0",
                                            "not (CODIGO = 1)",
                                            "CODIGO is null",
                                            "not (NOME is null) and VALOR <> 0",
                                            "TIPO = -1 or TIPO > 2",
                                            "not (TIPO <> 0 or ATIVO = 1)",
                                            "CODIGO = 2 and TIPO = 2"};
  for (const std::string& f : filters) {
    std::vector<std::vector<std::string>> got;
    for (TDataSet* ds : std::vector<TDataSet*>{sq.get(), &mem}) {
      ds->SetIndexFieldNames("TIPO;CODIGO");
      ds->SetFilter(f);
      ds->SetFiltered(true);
      std::vector<std::string> names;
      for (ds->First(); !ds->Eof(); ds->Next())
        names.push_back(ds->FieldByName("NOME").IsNull() ? "<null>"
                                                         : ds->FieldByName("NOME").AsString());
      got.push_back(names);
    }
    EXPECT_EQ(got[0], got[1]) << f;
  }
}

// ---------------------------------------------------------------------------------------
// Agreement with the memory kind: the same random sequence of operations on both kinds,
// comparing the cursor state after every step.

std::string State(TDataSet& ds) {
  std::string s = "count=" + std::to_string(ds.RecordCount()) + " eof=" + std::to_string(ds.Eof()) +
                  " bof=" + std::to_string(ds.Bof());
  if (ds.RecordCount() > 0 && ds.State() == TDataSetState::dsBrowse) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      const Variant v = ds.Fields(i).Value();
      s += " " + ds.Fields(i).FieldName() + "=" + (v.IsNull() ? "<null>" : v.AsString());
    }
  }
  return s;
}

TEST_F(SqliteTableTest, BehavesLikeTheMemoryKind) {
  const std::vector<TFieldDef> defs = {{"ORIGEM", TFieldType::ftString},
                                       {"TIPO", TFieldType::ftInteger},
                                       {"CHAVE", TFieldType::ftFloat},
                                       {"ID", TFieldType::ftInteger}};
  std::mt19937 rng(20261222);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<Variant> origens = {"A", "B", "a", Variant(), "A'"};
  std::vector<std::vector<Variant>> rows;
  int nextId = 0;
  auto randomRow = [&]() -> std::vector<Variant> {
    std::vector<Variant> r(4);
    r[0] = origens[static_cast<size_t>(pick(5))];
    if (pick(8) != 0) r[1] = Variant(pick(4));
    if (pick(10) != 0) r[2] = Variant(pick(30) * 0.5 - 3);
    r[3] = Variant(nextId++);
    return r;
  };
  for (int i = 0; i < 300; ++i) rows.push_back(randomRow());

  auto sq = Create(Path("temp_model.db"), "T", defs, rows);
  TzClientDataSetMem mem;
  mem.CreateDataSet(defs);
  mem.AppendRecords(rows);
  std::vector<TDataSet*> both = {sq.get(), &mem};

  const std::vector<std::string> indexes = {"ORIGEM;TIPO", "TIPO;CHAVE;", "chave", "ID",
                                            "Origem; Tipo; Chave"};
  const std::vector<std::string> filters = {"ORIGEM = 'A'",
                                            "TIPO >= 2 or CHAVE < 0",
                                            "not (TIPO = 1)",
                                            "CHAVE is null or ORIGEM <> 'B'",
                                            "TIPO = 1.5 or CHAVE = 2",
                                            "ORIGEM = 'A''' and TIPO <> 3",
                                            "TIPO = 2 and ORIGEM = 'A'",
                                            "CHAVE = 0.5",
                                            "Tipo = 1 and Chave = -3 and ORIGEM <> 'a'",
                                            "ORIGEM = 'B' and ID >= 100 and TIPO = 1",
                                            "TIPO = 2 and TIPO = 3"};
  std::vector<std::vector<Variant>> keyPool = {{"A"}, {"B", 2}, {Variant()}, {1}, {2, 0.5}, {-3.0}};

  for (int step = 0; step < 3000; ++step) {
    const int op = pick(16);
    std::string what;
    auto apply = [&](const std::function<void(TDataSet&)>& f) {
      std::vector<std::string> errs;
      for (TDataSet* ds : both) {
        try {
          f(*ds);
          errs.push_back("");
        } catch (const Exception&) {
          errs.push_back("raised");
        }
      }
      ASSERT_EQ(errs[0], errs[1]) << "step " << step << ": " << what;
    };
    switch (op) {
      case 0: {
        const std::string ix = indexes[static_cast<size_t>(pick(static_cast<int>(indexes.size())))];
        what = "index " + ix;
        apply([&](TDataSet& d) { d.SetIndexFieldNames(ix); });
        break;
      }
      case 1: {
        const std::string f = filters[static_cast<size_t>(pick(static_cast<int>(filters.size())))];
        const bool on = pick(3) != 0;
        what = "filter " + f + (on ? " on" : " off");
        apply([&](TDataSet& d) {
          d.SetFilter(f);
          d.SetFiltered(on);
        });
        break;
      }
      case 2: {
        auto k = keyPool[static_cast<size_t>(pick(static_cast<int>(keyPool.size())))];
        auto k2 = k;
        if (!k2.empty() && k2.back().IsNumeric()) k2.back() = Variant(k2.back().AsFloat() + 1);
        what = "range";
        apply([&](TDataSet& d) { d.SetRange(k, k2); });
        break;
      }
      case 3:
        what = "cancel range";
        apply([&](TDataSet& d) { d.CancelRange(); });
        break;
      case 4: {
        auto k = keyPool[static_cast<size_t>(pick(static_cast<int>(keyPool.size())))];
        what = "findkey";
        std::vector<int> found;
        apply([&](TDataSet& d) { found.push_back(d.FindKey(k)); });
        if (found.size() == 2) {
          ASSERT_EQ(found[0], found[1]) << "step " << step;
          if (!found[0]) continue;  // the cursor is unspecified after a miss
        }
        break;
      }
      case 5:
      case 6: {
        const bool empty = mem.RecordCount() == 0;
        const int field = pick(3);
        Variant v = field == 0 ? origens[static_cast<size_t>(pick(5))]
                               : (field == 1 ? Variant(pick(4)) : Variant(pick(30) * 0.5 - 3));
        what = "edit";
        apply([&](TDataSet& d) {
          d.Edit();
          d.Fields(field).SetValue(v);
          d.Post();
        });
        if (empty) nextId++;
        break;
      }
      case 7:
      case 8:
        what = "delete";
        apply([&](TDataSet& d) { d.Delete(); });
        break;
      case 9: {
        auto r = randomRow();
        what = "append";
        apply([&](TDataSet& d) { d.AppendRecord(r); });
        break;
      }
      case 10:
        what = "first";
        apply([&](TDataSet& d) { d.First(); });
        break;
      case 11:
        what = "last";
        apply([&](TDataSet& d) { d.Last(); });
        break;
      case 12:
      case 13:
        what = "next";
        apply([&](TDataSet& d) { d.Next(); });
        break;
      case 14:
        what = "prior";
        apply([&](TDataSet& d) { d.Prior(); });
        break;
      case 15: {
        what = "walk";
        std::vector<std::vector<std::string>> walks;
        apply([&](TDataSet& d) { walks.push_back(Walk(d, "ID")); });
        if (walks.size() == 2) {
          ASSERT_EQ(walks[0], walks[1]) << "step " << step;
        }
        break;
      }
    }
    if (HasFailure()) return;
    ASSERT_EQ(State(*sq), State(mem)) << "step " << step << " after " << what;
  }
}

}  // namespace
}  // namespace zfis
