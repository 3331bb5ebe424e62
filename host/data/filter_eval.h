#pragma once
// Evaluation of a parsed filter against rows of one dataset. The tree is compiled once per
// filter text and field layout: field names become positions and every literal is converted
// to the kind in which it compares with its field, so a row test reads typed values only.
//
// Logic is three-valued, as in SQL: a comparison with a null field is unknown, NOT of
// unknown is unknown, and a row passes only when the whole filter is true. Both dataset
// kinds therefore agree (the SQLite kind hands the same tree to SQLite as a WHERE clause).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/dataset.h"
#include "host/data/filter.h"

namespace zfis::filter_detail {

enum class Tri : std::uint8_t { False, True, Unknown };

// How a field is read, and how a comparison is made.
enum class ValKind : std::uint8_t { Int, Float, Str, Bool };

ValKind ReadKind(TFieldType t);

struct CNode {
  FilterOp op = FilterOp::Compare;
  int field = -1;
  TFieldType fieldType = TFieldType::ftString;
  CompareOp cmp = CompareOp::Eq;
  ValKind read = ValKind::Int;  // accessor used for the field
  ValKind cmpKind = ValKind::Int;
  std::int64_t i = 0;  // Int and Bool literals
  double d = 0;        // Float literals
  std::string s;       // Str literals
  std::vector<int> kids;
};

struct CompiledFilter {
  std::vector<CNode> nodes;
  // The terms joined by AND at the top (nested ANDs flattened); a row passes when each
  // of them is true.
  std::vector<int> conjuncts;
};

// Raises "Field 'NAME' not found" for a name that is not in defs, and Exception when a
// literal cannot be compared with its field (text that is no number for a numeric field).
CompiledFilter CompileFilter(const FilterNode& root, const std::vector<TFieldDef>& defs);

inline bool TestCompare(CompareOp op, int c) {
  switch (op) {
    case CompareOp::Eq:
      return c == 0;
    case CompareOp::Ne:
      return c != 0;
    case CompareOp::Lt:
      return c < 0;
    case CompareOp::Gt:
      return c > 0;
    case CompareOp::Le:
      return c <= 0;
    case CompareOp::Ge:
      return c >= 0;
  }
  return false;
}

template <class T>
inline int Cmp3(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Row is any type with IsNull(f), Int(f) -> int64, Float(f) -> double,
// Str(f) -> string_view and Bool(f) -> bool for a field position f.
template <class Row>
Tri Eval(const CompiledFilter& cf, int id, const Row& row) {
  const CNode& n = cf.nodes[static_cast<size_t>(id)];
  switch (n.op) {
    case FilterOp::And: {
      Tri res = Tri::True;
      for (int k : n.kids) {
        const Tri t = Eval(cf, k, row);
        if (t == Tri::False) return Tri::False;
        if (t == Tri::Unknown) res = Tri::Unknown;
      }
      return res;
    }
    case FilterOp::Or: {
      Tri res = Tri::False;
      for (int k : n.kids) {
        const Tri t = Eval(cf, k, row);
        if (t == Tri::True) return Tri::True;
        if (t == Tri::Unknown) res = Tri::Unknown;
      }
      return res;
    }
    case FilterOp::Not: {
      const Tri t = Eval(cf, n.kids.front(), row);
      return t == Tri::True ? Tri::False : (t == Tri::False ? Tri::True : Tri::Unknown);
    }
    case FilterOp::IsNull:
      return row.IsNull(n.field) ? Tri::True : Tri::False;
    case FilterOp::IsNotNull:
      return row.IsNull(n.field) ? Tri::False : Tri::True;
    case FilterOp::Compare: {
      if (row.IsNull(n.field)) return Tri::Unknown;
      int c = 0;
      switch (n.cmpKind) {
        case ValKind::Int:
          c = Cmp3<std::int64_t>(row.Int(n.field), n.i);
          break;
        case ValKind::Float: {
          const double v =
              n.read == ValKind::Int ? static_cast<double>(row.Int(n.field)) : row.Float(n.field);
          c = Cmp3(v, n.d);
          break;
        }
        case ValKind::Str: {
          const int r = row.Str(n.field).compare(std::string_view(n.s));
          c = r < 0 ? -1 : (r > 0 ? 1 : 0);
          break;
        }
        case ValKind::Bool:
          c = Cmp3<int>(row.Bool(n.field) ? 1 : 0, n.i != 0 ? 1 : 0);
          break;
      }
      return TestCompare(n.cmp, c) ? Tri::True : Tri::False;
    }
  }
  return Tri::Unknown;
}

template <class Row>
bool PassesAll(const CompiledFilter& cf, const std::vector<int>& terms, const Row& row) {
  for (int id : terms) {
    if (Eval(cf, id, row) != Tri::True) return false;
  }
  return true;
}

// A row held as Variants already converted to the fields' types (the edit buffer of a
// dataset, or a row read from elsewhere).
struct VariantRow {
  const std::vector<Variant>& values;
  bool IsNull(int f) const { return values[static_cast<size_t>(f)].IsNull(); }
  std::int64_t Int(int f) const { return values[static_cast<size_t>(f)].AsInt64(); }
  double Float(int f) const { return values[static_cast<size_t>(f)].AsFloat(); }
  std::string_view Str(int f) const {
    return std::get<std::string>(values[static_cast<size_t>(f)].storage());
  }
  bool Bool(int f) const { return values[static_cast<size_t>(f)].AsBoolean(); }
};

}  // namespace zfis::filter_detail
