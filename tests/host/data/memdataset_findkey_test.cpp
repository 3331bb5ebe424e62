// Key search of the memory kind with partial keys under a filter, many searches in a row
// (the kind speeds up repeated searches on an unchanged index), against a linear scan of
// the visible rows in index order.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/data/memdataset.h"

namespace zfis {
namespace {

struct Linha {
  int a, b, c;  // c < 0: null
  double d;
  int id;
};

bool Menor(const Linha& x, const Linha& y) {
  if (x.a != y.a) return x.a < y.a;
  if (x.b != y.b) return x.b < y.b;
  if (x.c != y.c) return x.c < y.c;
  if (x.d != y.d) return x.d < y.d;
  return x.id < y.id;
}

TEST(MemDataSetFindKey, PartialKeysUnderAFilterLandOnTheFirstVisibleMatch) {
  for (unsigned semente = 1; semente <= 40; ++semente) {
    std::mt19937 rng(semente);
    auto entre = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TzClientDataSetMem ds;
    ds.CreateDataSet({{"A", TFieldType::ftString},
                      {"B", TFieldType::ftSmallint},
                      {"C", TFieldType::ftInteger},
                      {"D", TFieldType::ftFloat},
                      {"ID", TFieldType::ftInteger}});
    std::vector<Linha> linhas;
    const int n = entre(20, 400);
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < n; ++i) {
      Linha l{entre(0, 1), entre(1, 2), entre(-1, 3), static_cast<double>(entre(100, 106)), i};
      linhas.push_back(l);
      rows.push_back({std::string(1, static_cast<char>('a' + l.a)), l.b,
                      l.c < 0 ? Variant() : Variant(l.c), l.d, l.id});
    }
    ds.AppendRecords(rows);
    ds.SetIndexFieldNames("A;B;C;D;ID");
    std::sort(linhas.begin(), linhas.end(), Menor);
    for (int f = 0; f <= 1; ++f) {
      ds.SetFilter(std::string("A = '") + static_cast<char>('a' + f) + "'");
      ds.SetFiltered(true);
      for (int busca = 0; busca < 60; ++busca) {
        const Linha k{f, entre(1, 2), entre(-1, 3), static_cast<double>(entre(100, 106)), 0};
        const int campos = entre(1, 4);
        int esperado = -1;
        for (const Linha& l : linhas) {
          const bool igual = l.a == k.a && (campos < 2 || l.b == k.b) &&
                             (campos < 3 || l.c == k.c) && (campos < 4 || l.d == k.d);
          if (igual) {
            esperado = l.id;
            break;
          }
        }
        std::vector<Variant> chave = {std::string(1, static_cast<char>('a' + k.a)), k.b,
                                      k.c < 0 ? Variant() : Variant(k.c), k.d};
        chave.resize(static_cast<size_t>(campos));
        const bool achou = ds.FindKey(chave);
        ASSERT_EQ(achou, esperado >= 0) << "semente " << semente << " busca " << busca;
        if (achou) {
          ASSERT_EQ(ds.FieldByName("ID").AsInteger(), esperado)
              << "semente " << semente << " busca " << busca << " campos " << campos;
        }
      }
    }
  }
}

// Repeated searches build the key sample; a row inserted near the start of the index, or
// an edited key, moves every entry after it, and each key must then be found at its new
// place: a sample left from before the change points into the wrong stride.
TEST(MemDataSetFindKey, EveryKeyIsFoundAgainAfterAnInsertOrEditMovesTheIndex) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"CHAVE", TFieldType::ftInteger}, {"NOME", TFieldType::ftString}});
  const int n = 200;
  for (int k = 0; k < n; ++k) ds.AppendRecord({2 * k + 10, "n" + std::to_string(k)});
  ds.SetIndexFieldNames("CHAVE");
  auto todas = [&](const char* depois) {
    for (int k = 0; k < n; ++k) {
      ASSERT_TRUE(ds.FindKey({2 * k + 10})) << depois << ", chave " << 2 * k + 10;
      ASSERT_EQ(ds.FieldByName("NOME").AsString(), "n" + std::to_string(k))
          << depois << ", chave " << 2 * k + 10;
    }
  };
  todas("antes");
  ds.AppendRecord({11, "novo"});  // sorts second: every later entry moves one place
  todas("depois da inclusão");
  ASSERT_TRUE(ds.FindKey({11}));
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "novo");

  ASSERT_TRUE(ds.FindKey({11}));
  ds.Edit();
  ds.FieldByName("CHAVE").SetAsInteger(1000);  // from the start of the index to its end
  ds.Post();
  todas("depois da edição");
  EXPECT_FALSE(ds.FindKey({11}));
  ASSERT_TRUE(ds.FindKey({1000}));
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "novo");
}

}  // namespace
}  // namespace zfis
