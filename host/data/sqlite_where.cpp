#include "host/data/sqlite_where.h"

#include "host/data/sqlite.h"
#include "host/rtl/rtl.h"

namespace zfis::sqlite_table {

namespace {

// Filter to SQL. The tree is first compiled as the memory kind compiles it (field names
// to positions, each literal converted to the kind it compares in), so both kinds agree
// on every comparison; then names become quoted column names and literals bound
// parameters: nothing from the filter text reaches the SQL as text. Logic is SQL's
// three-valued logic, which is also the memory kind's.
// Concatenation by appends (GCC 12 warns falsely on `"(" + std::string&&`).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

class WhereBuilder {
 public:
  WhereBuilder(const filter_detail::CompiledFilter& cf, const std::vector<Column>& cols,
               std::vector<Variant>& args, int firstParam)
      : cf_(cf), cols_(cols), args_(args), next_(firstParam) {}

  std::string Build() { return Build(cf_.conjuncts); }
  std::string Build(const std::vector<int>& terms) {
    std::string s;
    for (size_t i = 0; i < terms.size(); ++i) {
      if (i) s += " AND ";
      s += Node(terms[i]);
    }
    return s;
  }

 private:
  std::string Node(int id) {
    using filter_detail::ValKind;
    const filter_detail::CNode& n = cf_.nodes[static_cast<size_t>(id)];
    switch (n.op) {
      case FilterOp::And:
      case FilterOp::Or: {
        std::string s = "(";
        for (size_t i = 0; i < n.kids.size(); ++i) {
          if (i) s += n.op == FilterOp::And ? " AND " : " OR ";
          s += Node(n.kids[i]);
        }
        return s + ")";
      }
      case FilterOp::Not:
        return Cat({"(NOT ", Node(n.kids.front()), ")"});
      case FilterOp::IsNull:
        return Cat({"(", Ident(n.field), " IS NULL)"});
      case FilterOp::IsNotNull:
        return Cat({"(", Ident(n.field), " IS NOT NULL)"});
      case FilterOp::Compare:
        break;
    }
    std::string lhs = Ident(n.field);
    std::string rhs = Param(next_++);
    switch (n.cmpKind) {
      case ValKind::Int:
        args_.emplace_back(static_cast<long long>(n.i));
        // A Boolean field read as an integer is 0 or 1, whatever non-zero value is stored.
        if (n.read == ValKind::Bool) lhs = Cat({"(", lhs, " <> 0)"});
        break;
      case ValKind::Float:
        args_.emplace_back(n.d);
        break;
      case ValKind::Str:
        args_.emplace_back(n.s);
        rhs += " COLLATE BINARY";
        break;
      case ValKind::Bool:
        args_.emplace_back(static_cast<long long>(n.i != 0 ? 1 : 0));
        lhs = Cat({"(", lhs, " <> 0)"});
        break;
    }
    return Cat({"(", lhs, " ", Op(n.cmp), " ", rhs, ")"});
  }

  static std::string Param(int n) {
    std::string p = "?";
    p += IntToStr(n);
    return p;
  }
  std::string Ident(int field) const {
    return sqlite::QuoteIdent(cols_.at(static_cast<size_t>(field)).name);
  }

  static const char* Op(CompareOp op) {
    switch (op) {
      case CompareOp::Eq:
        return "=";
      case CompareOp::Ne:
        return "<>";
      case CompareOp::Lt:
        return "<";
      case CompareOp::Gt:
        return ">";
      case CompareOp::Le:
        return "<=";
      case CompareOp::Ge:
        return ">=";
    }
    return "=";
  }

  const filter_detail::CompiledFilter& cf_;
  const std::vector<Column>& cols_;
  std::vector<Variant>& args_;
  int next_;
};

}  // namespace

std::string WhereClause(const filter_detail::CompiledFilter& cf, const std::vector<Column>& cols,
                        const std::vector<int>& terms, std::vector<Variant>& args, int firstParam) {
  return WhereBuilder(cf, cols, args, firstParam).Build(terms);
}

}  // namespace zfis::sqlite_table
