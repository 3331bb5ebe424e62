// What only the memory kind has: bulk loading, the reclaiming of deleted rows, and orders
// kept from earlier index lists.

#include "host/data/memdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace zfis {
namespace {

std::vector<int> Walk(TDataSet& ds, const char* field = "K") {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsInteger());
  return out;
}

TEST(MemDataSet, ManyDeletesKeepOrderCursorAndSearch) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"K", TFieldType::ftInteger}, {"G", TFieldType::ftString}});
  std::vector<std::vector<Variant>> rows;
  for (int k = 3000; k >= 1; --k) rows.push_back({k, k % 2 ? "impar" : "par"});
  ds.AppendRecords(rows);
  ds.SetIndexFieldNames("K");
  // Deletes all but the multiples of 6 while walking; the dataset reclaims the deleted
  // rows along the way without losing its place.
  ds.First();
  ds.Next();
  while (!ds.Eof()) {
    if (ds.FieldByName("K").AsInteger() % 6 != 0) {
      ds.Delete();
    } else {
      ds.Next();
    }
  }
  ds.First();
  ds.Delete();  // K = 1, skipped above: the walk began on the second row
  std::vector<int> expected;
  for (int k = 6; k <= 3000; k += 6) expected.push_back(k);
  EXPECT_EQ(ds.RecordCount(), 500);
  EXPECT_EQ(Walk(ds), expected);
  ds.SetFilter("G = 'par' and K > 2990");
  ds.SetFiltered(true);
  EXPECT_EQ(Walk(ds), (std::vector<int>{2994, 3000}));
  ds.SetFiltered(false);
  EXPECT_TRUE(ds.FindKey({2994}));
  EXPECT_FALSE(ds.FindKey({2999}));
  ds.SetIndexFieldNames("G;K");
  EXPECT_FALSE(ds.FindKey({"impar"}));
  ASSERT_TRUE(ds.FindKey({"par"}));
  EXPECT_EQ(ds.FieldByName("K").AsInteger(), 6);
  auto copy = ds.Clone();
  EXPECT_EQ(copy->RecordCount(), 500);
  ASSERT_TRUE(copy->FindKey({"par"}));
  EXPECT_EQ(copy->FieldByName("K").AsInteger(), 6);
}

TEST(MemDataSet, OrdersKeptFromEarlierListsFollowEdits) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"K", TFieldType::ftInteger}, {"V", TFieldType::ftInteger}});
  for (int k = 1; k <= 6; ++k) ds.AppendRecord({k, 10 - k});
  ds.SetIndexFieldNames("V");
  EXPECT_EQ(Walk(ds), (std::vector<int>{6, 5, 4, 3, 2, 1}));
  ds.SetIndexFieldNames("K");
  ASSERT_TRUE(ds.FindKey({6}));
  ds.Edit();
  ds.FieldByName("V").SetAsInteger(100);  // 6 now sorts last by V
  ds.Post();
  ds.AppendRecord({0, 0});  // and 0 first
  ds.Delete();              // ...which is deleted again: 1 is current
  EXPECT_EQ(ds.FieldByName("K").AsInteger(), 1);
  ds.SetIndexFieldNames("V");
  EXPECT_EQ(Walk(ds), (std::vector<int>{5, 4, 3, 2, 1, 6}));
  ds.SetIndexFieldNames("K");
  EXPECT_EQ(Walk(ds), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(MemDataSet, BulkLoadConvertsValuesAndRefusesBadOnes) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"K", TFieldType::ftInteger},
                    {"F", TFieldType::ftFloat},
                    {"D", TFieldType::ftDate},
                    {"S", TFieldType::ftSmallint}});
  ds.SetIndexFieldNames("F");
  ds.AppendRecords({{"3", "2,5", "01/02/2024", 1}, {1, 1, Variant::Date(45000)}, {2}});
  EXPECT_EQ(Walk(ds), (std::vector<int>{2, 1, 3}));  // null first
  ds.Last();
  EXPECT_EQ(ds.FieldByName("F").AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("D").AsString(), "01/02/2024");
  EXPECT_THROW(ds.AppendRecords({{1, "x"}}), Exception);
  EXPECT_THROW(ds.AppendRecords({{1, 1, 1, 40000}}), Exception);  // beyond a smallint
  EXPECT_THROW(ds.AppendRecords({{1, 1, 1, 1, 1}}), Exception);   // too many values
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.AppendRecords({{9, 0.5}});  // no trace of the refused batches
  EXPECT_EQ(Walk(ds), (std::vector<int>{2, 9, 1, 3}));
}

// Orders are sorted by counts on narrow leading fields and by comparisons on the rest; both
// must give a stable sort's order, nulls first, ties in insertion order, also after deletes
// and over integers of the whole span. The second field numbers the rows as inserted.
TEST(MemDataSet, SortsOfNarrowAndWideFieldsAreStable) {
  std::mt19937 rnd(11);
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"V", TFieldType::ftInteger},
                    {"ORDEM", TFieldType::ftInteger},
                    {"T", TFieldType::ftString}});
  const std::int32_t limits[] = {
      std::numeric_limits<std::int32_t>::min(),    -70000, -1, 0, 1, 65535, 65536, 70000,
      std::numeric_limits<std::int32_t>::max() - 1};
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 5000; ++i) {
    Variant v;
    switch (rnd() % 4) {
      case 0:
        break;  // null
      case 1:
        v = limits[rnd() % std::size(limits)];
        break;
      case 2:
        v = static_cast<int>(rnd() % 200000) - 100000;
        break;
      default:
        v = static_cast<int>(rnd() % 7);
    }
    rows.push_back({v, i, std::string(1, static_cast<char>('a' + rnd() % 3))});
  }
  ds.AppendRecords(rows);
  for (int i = 0; i < 300; ++i) {
    ds.First();
    ds.MoveBy(static_cast<int>(rnd() % 4000));
    ds.Delete();
  }
  for (const char* list : {"V", "T;V", "V;T"}) {
    ds.SetIndexFieldNames(list);
    std::vector<std::pair<std::vector<Variant>, int>> expected;
    for (ds.SetIndexFieldNames(""), ds.First(); !ds.Eof(); ds.Next()) {
      std::vector<Variant> key;
      for (const std::string& f : SplitFieldList(list)) key.push_back(ds.FieldByName(f).Value());
      expected.emplace_back(key, ds.FieldByName("ORDEM").AsInteger());
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      for (size_t k = 0; k < a.first.size(); ++k) {
        const Variant& x = a.first[k];
        const Variant& y = b.first[k];
        if (x.IsNull() || y.IsNull()) {
          if (x.IsNull() != y.IsNull()) return x.IsNull();
          continue;
        }
        if (x != y) return x.IsString() ? x.AsString() < y.AsString() : x.AsInt64() < y.AsInt64();
      }
      return false;
    });
    ds.SetIndexFieldNames(list);
    std::vector<int> want;
    for (const auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(Walk(ds, "ORDEM"), want) << list;
  }
}

// Rows appended column by column from another dataset must read as the same rows appended
// one by one: texts of another dictionary, nulls, dates, from a given row on, in the order
// of the insertion or of an index list; other fields are refused.
TEST(MemDataSet, StoredRowsOfAnotherDatasetAppendAsTheirValues) {
  const std::vector<TFieldDef> campos = {{"K", TFieldType::ftInteger},
                                         {"T", TFieldType::ftString},
                                         {"V", TFieldType::ftFloat},
                                         {"D", TFieldType::ftDate}};
  auto linhas = [](int de, int ate) {
    std::vector<std::vector<Variant>> r;
    for (int k = de; k < ate; ++k) {
      r.push_back({Variant(k), k % 3 ? Variant(k % 2 ? "um" : "dois") : Variant(),
                   k % 5 ? Variant(k * 0.5) : Variant(), Variant::Date(45000 + k)});
    }
    return r;
  };
  auto conteudo = [](TDataSet& ds) {
    std::vector<std::string> r;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::string l;
      for (int i = 0; i < ds.FieldCount(); ++i)
        l += (ds.Fields(i).IsNull() ? std::string("null") : ds.Fields(i).AsString()) + "|";
      r.push_back(l);
    }
    return r;
  };
  for (const char* indice : {"", "T;K"}) {
    TzClientDataSetMem esperado, destino, a, b;
    for (TzClientDataSetMem* ds : {&esperado, &destino, &a, &b}) ds->CreateDataSet(campos);
    esperado.AppendRecords(linhas(0, 10));
    esperado.AppendRecords(linhas(21, 40));
    destino.AppendRecords(linhas(0, 4));
    b.AppendRecords(linhas(20, 40));  // its dictionary met "dois" first
    a.AppendRecords(linhas(4, 10));
    esperado.SetIndexFieldNames(indice);
    destino.SetIndexFieldNames(indice);
    destino.AppendStoredRows(a);
    destino.AppendStoredRows(b, 1);
    EXPECT_EQ(destino.RecordCount(), 29) << indice;
    EXPECT_EQ(conteudo(destino), conteudo(esperado)) << indice;
  }
  TzClientDataSetMem outro, destino;
  outro.CreateDataSet({{"K", TFieldType::ftInteger}, {"T", TFieldType::ftInteger}});
  destino.CreateDataSet({{"K", TFieldType::ftInteger}, {"T", TFieldType::ftString}});
  outro.AppendRecords({{Variant(1), Variant(2)}});
  EXPECT_THROW(destino.AppendStoredRows(outro), Exception);
  EXPECT_EQ(destino.RecordCount(), 0);
}

TEST(MemDataSet, ShrunkToFitKeepsRowsNullsAndTextsAndTakesMore) {
  TzClientDataSetMem ds;
  ds.CreateDataSet(
      {{"K", TFieldType::ftInteger}, {"G", TFieldType::ftString}, {"V", TFieldType::ftFloat}});
  auto linha = [](int k) -> std::vector<Variant> {
    return {k, k % 7 == 0 ? Variant() : Variant(k % 3 ? "a" : "bb"),
            k % 5 == 0 ? Variant() : Variant(k * 0.5)};
  };
  std::vector<std::vector<Variant>> rows;
  for (int k = 1; k <= 700; ++k) rows.push_back(linha(k));
  ds.AppendRecords(rows);
  ds.ShrinkToFit();
  ds.AppendRecord(linha(701));  // texts seen before and new ones still intern after it
  ds.AppendRecord({702, "ccc", 1.0});
  ds.SetIndexFieldNames("K");
  int k = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ++k;
    const std::vector<Variant> esperada =
        k == 702 ? std::vector<Variant>{702, "ccc", 1.0} : linha(k);
    ASSERT_EQ(ds.FieldByName("K").AsInteger(), k);
    EXPECT_EQ(ds.FieldByName("G").IsNull(), esperada[1].IsNull()) << k;
    if (!esperada[1].IsNull()) {
      EXPECT_EQ(ds.FieldByName("G").AsString(), esperada[1].AsString());
    }
    EXPECT_EQ(ds.FieldByName("V").IsNull(), esperada[2].IsNull()) << k;
    if (!esperada[2].IsNull()) {
      EXPECT_EQ(ds.FieldByName("V").AsFloat(), esperada[2].AsFloat());
    }
  }
  EXPECT_EQ(k, 702);
  ds.SetIndexFieldNames("G;K");
  ASSERT_TRUE(ds.FindKey({"bb"}));
  EXPECT_EQ(ds.FieldByName("K").AsInteger(), 3);
  ASSERT_TRUE(ds.FindKey({"ccc"}));
  EXPECT_EQ(ds.FieldByName("K").AsInteger(), 702);
}

TEST(MemDataSet, ClosedDatasetRefusesCursorWork) {
  TzClientDataSetMem ds;
  EXPECT_THROW(ds.Open(), Exception);  // no fields yet
  EXPECT_THROW(ds.First(), Exception);
  ds.CreateDataSet({{"K", TFieldType::ftInteger}});
  ds.AppendRecord({1});
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_THROW(ds.Next(), Exception);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.EmptyDataSet();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(MemDataSet, RepeatedKeySearchesAgreeWithAScan) {
  // Enough rows and searches for the search to go through its sampled index.
  TzClientDataSetMem ds;
  ds.CreateDataSet(
      {{"K", TFieldType::ftInteger}, {"G", TFieldType::ftString}, {"V", TFieldType::ftFloat}});
  std::vector<std::vector<Variant>> rows;
  auto letter = [](int i) {
    Variant v;
    if (i >= 0) v = Variant(std::string(1, static_cast<char>('a' + i)));
    return v;
  };
  auto half = [](int i) {
    Variant v;
    if (i >= 0) v = Variant(i * 0.5);
    return v;
  };
  for (int i = 0; i < 5000; ++i) {
    rows.push_back({i, letter(i % 7 == 0 ? -1 : i % 5), half(i % 11 == 0 ? -1 : i * 37 % 101)});
  }
  ds.AppendRecords(rows);
  ds.SetIndexFieldNames("G;V");
  auto expected = [&](const Variant& g, const Variant& v) {
    // First K in index order (G, V, insertion) with that key, or -1.
    int best = -1;
    for (const auto& r : rows) {
      if (!(r[1] == g) || !(r[2] == v)) continue;
      const int k = static_cast<int>(r[0].AsInt64());
      if (best < 0 || k < best) best = k;
    }
    return best;
  };
  for (int round = 0; round < 2; ++round) {
    for (int gi = -1; gi < 6; ++gi) {
      const Variant g = letter(gi);
      for (int vi = -1; vi < 103; vi += 3) {
        const Variant v = half(vi);
        const int want = expected(g, v);
        ASSERT_EQ(ds.FindKey({g, v}), want >= 0) << gi << " " << vi;
        if (want >= 0) {
          ASSERT_EQ(ds.FieldByName("K").AsInteger(), want) << gi << " " << vi;
        }
      }
    }
    // Moving rows changes the index; the next searches must see the new places.
    ASSERT_TRUE(ds.FindKey({"b"}));
    for (int n = 0; n < 50; ++n) {
      ds.Edit();
      ds.FieldByName("G").SetAsString("e");
      ds.Post();
      rows[static_cast<size_t>(ds.FieldByName("K").AsInteger())][1] = "e";
      if (!ds.FindKey({"b"})) break;
    }
  }
}

}  // namespace
}  // namespace zfis
