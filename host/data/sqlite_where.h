#pragma once
// The SQLite table kind's filter as SQL. Private to host/data/sqlite*.cpp.

#include <string>
#include <vector>

#include "host/data/dataset.h"
#include "host/data/filter_eval.h"

namespace zfis::sqlite_table {

// A column of the table, by its name in the file and the type of its field.
struct Column {
  std::string name;
  TFieldType type;
  // The column's affinity stores a Double's -0 as such (BLOB or TEXT affinity); REAL,
  // NUMERIC and INTEGER store it as 0.
  bool signedZero = false;
};

// The terms `terms` (node ids, ANDed) of a compiled filter as an SQL condition: quoted column
// names, and every literal a bound parameter appended to `args`, numbered from `firstParam`.
std::string WhereClause(const filter_detail::CompiledFilter& cf, const std::vector<Column>& cols,
                        const std::vector<int>& terms, std::vector<Variant>& args, int firstParam);

}  // namespace zfis::sqlite_table
