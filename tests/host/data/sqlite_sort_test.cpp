// The sort of an SQLite table's view keys: the order of a plain sort by (key, rowid), for
// keys of few and of many distinct values, runs already in order, nulls and texts.

#include "host/data/sqlite_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/data/sqlite_key.h"

namespace zfis::sqlite_table {
namespace {

struct Keys {
  std::string arena;
  std::vector<Entry> entries;  // in rowid order, as a table scan gives them
};

// `rows` rows of the given field types; field f takes one of `distinct[f]` values (a value
// of 0 distinct: the row's own), nulls `nullEvery` rows apart (0: none).
Keys Make(size_t rows, const std::vector<TFieldType>& types, const std::vector<int>& distinct,
          unsigned seed, int nullEvery = 0) {
  std::mt19937 rng(seed);
  Keys k;
  for (size_t r = 0; r < rows; ++r) {
    const size_t off = k.arena.size();
    for (size_t f = 0; f < types.size(); ++f) {
      const int n = distinct[f];
      const std::int64_t v = n > 0 ? static_cast<std::int64_t>(rng() % static_cast<unsigned>(n))
                                   : static_cast<std::int64_t>(rng());
      if (nullEvery && rng() % static_cast<unsigned>(nullEvery) == 0) {
        k.arena += '\0';
        continue;
      }
      switch (types[f]) {
        case TFieldType::ftString: {
          std::string s = "v" + std::to_string(v);
          if (v % 7 == 0) s += std::string(1, '\0') + "z";  // an escaped zero byte
          if (v % 5 == 0) s = s.substr(0, 1);               // a prefix of the others
          EncodeText(k.arena, s.data(), s.size());
          break;
        }
        case TFieldType::ftFloat:
        case TFieldType::ftDate:
          EncodeDouble(k.arena, static_cast<double>(v) / 4 - 100);
          break;
        default:
          EncodeInt(k.arena, v - 50);
      }
    }
    k.entries.push_back({static_cast<sqlite3_int64>(r * 3 + 1), static_cast<std::uint32_t>(off),
                         static_cast<std::uint32_t>(k.arena.size() - off)});
  }
  return k;
}

std::vector<sqlite3_int64> Plain(Keys k) {
  std::sort(k.entries.begin(), k.entries.end(), [&](const Entry& a, const Entry& b) {
    const int c = CompareBytes(k.arena.data() + a.off, a.len, k.arena.data() + b.off, b.len);
    return c < 0 || (c == 0 && a.rowid < b.rowid);
  });
  std::vector<sqlite3_int64> ids;
  for (const Entry& e : k.entries) ids.push_back(e.rowid);
  return ids;
}

std::vector<sqlite3_int64> Sorted(Keys k, const std::vector<TFieldType>& types) {
  SortByKey(k.entries, k.arena.data(), types);
  std::vector<sqlite3_int64> ids;
  for (const Entry& e : k.entries) ids.push_back(e.rowid);
  return ids;
}

TEST(SqliteSortTest, AgreesWithThePlainSort) {
  using T = TFieldType;
  const struct {
    std::vector<T> types;
    std::vector<int> distinct;
  } shapes[] = {
      {{T::ftString, T::ftSmallint, T::ftInteger, T::ftDate, T::ftFloat, T::ftFloat},
       {2, 1, 13, 91, 0, 5}},                                     // a listing's order
      {{T::ftInteger}, {0}},                                      // every value its own
      {{T::ftInteger}, {3}},                                      // few values, then the rowid
      {{T::ftString, T::ftString, T::ftInteger}, {2, 27, 3}},     // a documents' filter
      {{T::ftFloat, T::ftInteger, T::ftSmallint}, {200, 40, 2}},  // many groups, small ones
      {{T::ftString, T::ftFloat}, {40, 1000}},                    // texts of different lengths
  };
  unsigned seed = 1;
  for (const auto& s : shapes) {
    for (size_t rows : {0u, 1u, 2u, 31u, 33u, 500u, 20000u}) {
      for (int nulls : {0, 9}) {
        const Keys k = Make(rows, s.types, s.distinct, seed++, nulls);
        EXPECT_EQ(Sorted(k, s.types), Plain(k)) << rows << " rows, seed " << seed - 1;
      }
    }
  }
}

TEST(SqliteSortTest, RunsAlreadyInOrderStayAsTheyAre) {
  // Sorted by the first field, and within it by the rows' order: the second field grows.
  using T = TFieldType;
  Keys k;
  for (int r = 0; r < 5000; ++r) {
    const size_t off = k.arena.size();
    EncodeInt(k.arena, (r * 7919) % 3);
    EncodeDouble(k.arena, r);
    k.entries.push_back(
        {r + 1, static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(k.arena.size() - off)});
  }
  EXPECT_EQ(Sorted(k, {T::ftInteger, T::ftFloat}), Plain(k));
}

}  // namespace
}  // namespace zfis::sqlite_table
