#pragma once
// The SQLite table kind's sort of a view's keys. Private to host/data/sqlite*.cpp.

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "host/data/dataset.h"

namespace zfis::sqlite_table {

// One row of a view: its rowid and its key (sqlite_key.h) in an arena of keys.
struct Entry {
  sqlite3_int64 rowid;
  std::uint32_t off;
  std::uint32_t len;  // top bit: tombstone (a view's deleted row)
};

// Sorts entries, given in ascending rowid order with live keys in `arena`, by key and then
// rowid. `types`: the key's fields, in order. The rows come in the order they went in,
// which the leading fields of an index (a movement, a tax type, a CFOP) split into few
// groups and within a group often keep: each field of few distinct values is put in order
// by counting, stably, a group already in order is left as it is, and only the others are
// sorted by comparison.
void SortByKey(std::vector<Entry>& entries, const char* arena,
               const std::vector<TFieldType>& types);

}  // namespace zfis::sqlite_table
