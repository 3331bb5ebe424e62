#pragma once
// The filter language of the datasets, parsed once into a tree:
//   comparisons of a field with a literal (=, <>, <, >, <=, >=), IS [NOT] NULL,
//   AND, OR, NOT, parentheses; strings in single quotes (a quote inside is doubled),
//   unquoted numbers. Field names are case-insensitive; string comparison is case-sensitive.

#include <memory>
#include <string>
#include <vector>

#include "host/rtl/variant.h"

namespace zfis {

enum class FilterOp { And, Or, Not, Compare, IsNull, IsNotNull };
enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge };

struct FilterNode {
  FilterOp op = FilterOp::Compare;
  // Compare / IsNull / IsNotNull
  std::string field;  // as written in the text
  CompareOp cmp = CompareOp::Eq;
  Variant literal;  // string, integer or Double
  // And / Or (two or more children) / Not (one child)
  std::vector<std::shared_ptr<const FilterNode>> children;
};

// Raises Exception naming the text and the position of the error.
ZFIS_EXPORT std::shared_ptr<const FilterNode> ParseFilter(const std::string& text);

// Field names the tree refers to (for checking them against a dataset).
ZFIS_EXPORT std::vector<std::string> FilterFields(const FilterNode& node);

}  // namespace zfis
