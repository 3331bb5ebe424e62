// The memory dataset's view: index building and caching, the filter's plan, the visible
// window, the cursor's placement, and the reclaiming of tombstones.

#include <algorithm>
#include <limits>

#include "host/data/filter.h"
#include "host/data/memdataset_impl.h"

namespace zfis {

using mem_detail::kMaxCachedIndexes;

std::vector<int> TzClientDataSetMem::Impl::ResolveFields(const std::string& list) const {
  std::vector<int> fields;
  for (const std::string& name : SplitFieldList(list)) {
    const int f = ds.FieldIndex(name);
    if (f < 0) {
      throw Exception((ds.Name.empty() ? std::string() : ds.Name + ": ") + "Field '" + name +
                      "' not found");
    }
    fields.push_back(f);
  }
  return fields;
}

void TzClientDataSetMem::Impl::SortPerm(Index& ix) const {
  ix.perm.clear();
  ix.perm.reserve(nrows - ndeleted);
  for (std::uint32_t r = 0; r < nrows; ++r) {
    if (ndeleted == 0 || !deleted.Get(r)) ix.perm.push_back(r);
  }
  if (ix.fields.empty()) return;
  // Texts compare by their rank in the column's dictionary: one integer comparison.
  struct SortKey {
    ValKind kind;
    const std::int32_t* ints;
    const double* dbls;
    const Column* col;
    bool nullable;
    std::vector<std::uint32_t> rank;
  };
  std::vector<SortKey> keys;
  for (int f : ix.fields) {
    const Column& c = cols[static_cast<size_t>(f)];
    SortKey k{c.kind, c.ints.data(), c.dbls.data(), &c, c.nullCount != 0, {}};
    if (c.kind == ValKind::Str) k.rank = c.dict.Ranks();
    keys.push_back(std::move(k));
  }
  // Leading fields of few values (integers of a narrow span, texts by rank, nulls first)
  // make one bucket number in their order; a stable counting sort by it orders the rows by
  // those fields in one pass, and only the rows of one bucket are compared by the rest.
  size_t lead = 0;
  std::vector<std::uint32_t> bucket;
  std::uint64_t buckets = 1;
  for (; lead < keys.size(); ++lead) {
    const SortKey& k = keys[lead];
    std::uint64_t span = 0;
    std::int64_t low = 0;
    if (k.kind == ValKind::Str) {
      span = k.rank.size();
    } else if (k.kind == ValKind::Int || k.kind == ValKind::Bool) {
      if (ix.perm.empty()) break;
      std::int64_t high = std::numeric_limits<std::int64_t>::min();
      low = std::numeric_limits<std::int64_t>::max();
      for (std::uint32_t r : ix.perm) {
        if (k.nullable && k.col->nulls.Get(r)) continue;
        low = std::min<std::int64_t>(low, k.ints[r]);
        high = std::max<std::int64_t>(high, k.ints[r]);
      }
      span = high < low ? 0 : static_cast<std::uint64_t>(high - low) + 1;
    } else {
      break;
    }
    const std::uint64_t width = span + 1;  // 0: null
    // The counts cost as much as the rows at most, and never more than a few MB.
    const std::uint64_t most = std::min<std::uint64_t>(std::uint64_t{1} << 20, 2 * nrows + 256);
    if (buckets * width > most) break;
    if (bucket.empty()) bucket.assign(nrows, 0);
    for (std::uint32_t r : ix.perm) {
      std::uint64_t v = 0;
      if (!(k.nullable && k.col->nulls.Get(r))) {
        v = 1 + (k.kind == ValKind::Str ? k.rank[static_cast<size_t>(k.ints[r])]
                                        : static_cast<std::uint64_t>(k.ints[r] - low));
      }
      bucket[r] = static_cast<std::uint32_t>(bucket[r] * width + v);
    }
    buckets *= width;
  }
  const auto restCompare = [&keys, lead](std::uint32_t a, std::uint32_t b) {
    for (size_t i = lead; i < keys.size(); ++i) {
      const SortKey& k = keys[i];
      if (k.nullable) {
        const bool an = k.col->nulls.Get(a);
        const bool bn = k.col->nulls.Get(b);
        if (an || bn) {
          if (an != bn) return an;
          continue;
        }
      }
      switch (k.kind) {
        case ValKind::Int:
        case ValKind::Bool:
          if (k.ints[a] != k.ints[b]) return k.ints[a] < k.ints[b];
          break;
        case ValKind::Float:
          if (k.dbls[a] != k.dbls[b]) return k.dbls[a] < k.dbls[b];
          break;
        case ValKind::Str: {
          const std::uint32_t ra = k.rank[static_cast<size_t>(k.ints[a])];
          const std::uint32_t rb = k.rank[static_cast<size_t>(k.ints[b])];
          if (ra != rb) return ra < rb;
          break;
        }
      }
    }
    return false;
  };
  if (lead > 0) {
    std::vector<std::uint32_t> start(static_cast<size_t>(buckets) + 1, 0);
    for (std::uint32_t r : ix.perm) ++start[bucket[r] + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::uint32_t> sorted(ix.perm.size());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t r : ix.perm) sorted[fill[bucket[r]]++] = r;
    ix.perm = std::move(sorted);
    if (lead == keys.size()) return;
    for (size_t b = 0; b + 1 < start.size(); ++b) {
      const auto first = ix.perm.begin() + start[b], last = ix.perm.begin() + start[b + 1];
      if (last - first > 1 && !std::is_sorted(first, last, restCompare)) {
        std::stable_sort(first, last, restCompare);
      }
    }
    return;
  }
  // Rows often come in the order asked for already (documents by launch key).
  if (std::is_sorted(ix.perm.begin(), ix.perm.end(), restCompare)) return;
  std::stable_sort(ix.perm.begin(), ix.perm.end(), restCompare);
}

void TzClientDataSetMem::Impl::UseIndex() {
  std::vector<int> fields = ResolveFields(ds.IndexFieldNames());
  std::string key;
  for (int f : fields) key += std::to_string(f) + ";";
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i]->key == key) {
      std::rotate(indexes.begin() + static_cast<std::ptrdiff_t>(i),
                  indexes.begin() + static_cast<std::ptrdiff_t>(i) + 1, indexes.end());
      cur = indexes.back().get();
      return;
    }
  }
  auto ix = std::make_unique<Index>();
  ix->key = key;
  ix->fields = std::move(fields);
  SortPerm(*ix);
  if (indexes.size() >= kMaxCachedIndexes) indexes.erase(indexes.begin());
  indexes.push_back(std::move(ix));
  cur = indexes.back().get();
}

KeyVal TzClientDataSetMem::Impl::ToKey(const Variant& v, int field, bool withId) const {
  const Column& c = cols[static_cast<size_t>(field)];
  KeyVal k;
  if (v.IsNull()) {
    k.null = true;
    return k;
  }
  // Values already of the field's kind, the usual case, skip the general conversion.
  if (c.kind == ValKind::Float && v.IsFloat() && c.type == TFieldType::ftFloat) {
    k.d = std::get<double>(v.storage());
    return k;
  }
  if (c.kind == ValKind::Str && v.IsString()) {
    k.s = std::get<std::string>(v.storage());
    if (withId) k.id = c.dict.Find(k.s);
    return k;
  }
  Variant conv;
  try {
    conv = ConvertToFieldType(v, c.type);
  } catch (const Exception& e) {
    throw Exception("Valor de chave inválido para o campo '" + ds.Fields(field).FieldName() +
                    "': " + e.Message());
  }
  switch (c.kind) {
    case ValKind::Int:
      k.i = conv.AsInt64();
      break;
    case ValKind::Bool:
      k.i = conv.AsBoolean() ? 1 : 0;
      break;
    case ValKind::Float:
      k.d = conv.AsFloat();
      break;
    case ValKind::Str:
      k.s = std::get<std::string>(conv.storage());
      if (withId) k.id = c.dict.Find(k.s);
      break;
  }
  return k;
}

void TzClientDataSetMem::Impl::PlanFilter() {
  filterOn = false;
  filterEmpty = false;
  cf = {};
  filterPrefix.clear();
  residual.clear();
  auto tree = ds.FilterTree();
  if (!tree || !ds.Filtered()) return;
  cf = filter_detail::CompileFilter(*tree, ds.FieldDefs());
  filterOn = true;
  std::vector<bool> used(cf.conjuncts.size(), false);
  for (int f : cur->fields) {
    bool found = false;
    for (size_t c = 0; c < cf.conjuncts.size() && !found; ++c) {
      const auto& n = cf.nodes[static_cast<size_t>(cf.conjuncts[c])];
      if (used[c] || n.op != FilterOp::Compare || n.cmp != CompareOp::Eq || n.field != f) {
        continue;
      }
      if (n.cmpKind != n.read) continue;  // e.g. an integer field against 1.5
      KeyVal k;
      k.i = n.i;
      k.d = n.d;
      k.s = n.s;
      filterPrefix.push_back(std::move(k));
      used[c] = true;
      found = true;
    }
    if (!found) break;
  }
  for (size_t c = 0; c < cf.conjuncts.size(); ++c) {
    if (!used[c]) residual.push_back(cf.conjuncts[c]);
  }
}

void TzClientDataSetMem::Impl::ComputeWindow() {
  lo = 0;
  hi = cur->perm.size();
  if (hasRange) {
    if (!rangeStart.empty()) lo = LowerBound(rangeStart, lo, hi);
    if (!rangeEnd.empty()) hi = std::max(lo, UpperBound(rangeEnd, lo, hi));
  }
  if (filterOn && !filterPrefix.empty()) {
    lo = LowerBound(filterPrefix, lo, hi);
    hi = std::max(lo, UpperBound(filterPrefix, lo, hi));
  }
}

void TzClientDataSetMem::Impl::Count() const {
  if (residual.empty() && !filterEmpty && ndeleted == 0) {
    count = static_cast<std::int64_t>(hi - lo);
    return;
  }
  std::int64_t n = 0;
  for (size_t p = lo; p < hi; ++p) n += Visible(Row(p)) ? 1 : 0;
  count = n;
}

void TzClientDataSetMem::Impl::GoToRowOrFirst(std::uint32_t r) {
  if (r != kNoRow) {
    const size_t p = PlaceOf(r);
    if (p < cur->perm.size() && Row(p) == r && InWindow(p) && Visible(r)) {
      GoTo(p);
      return;
    }
  }
  GoFirst();
}

void TzClientDataSetMem::Impl::Refresh(bool keepRow) {
  const std::uint32_t r = CurrentRow();
  ComputeWindow();
  count = -1;
  if (keepRow) {
    GoToRowOrFirst(r);
  } else {
    GoFirst();
  }
}

void TzClientDataSetMem::Impl::Reset(const std::vector<TFieldDef>& defs) {
  cols.clear();
  for (const TFieldDef& d : defs) {
    Column c;
    c.type = d.DataType;
    c.kind = filter_detail::ReadKind(d.DataType);
    cols.push_back(std::move(c));
  }
  ClearRows();
}

void TzClientDataSetMem::Impl::ClearRows() {
  for (Column& c : cols) {
    Column e;
    e.type = c.type;
    e.kind = c.kind;
    c = std::move(e);
  }
  nrows = 0;
  deleted.Clear();
  ndeleted = 0;
  indexes.clear();
  cur = nullptr;
  hasRange = false;
  rangeStart.clear();
  rangeEnd.clear();
  hasCur = false;
  eof = bof = true;
  count = -1;
}

void TzClientDataSetMem::Impl::CompactIfWorthIt() {
  if (ndeleted < 1024 || ndeleted * 2 < nrows) return;
  const std::uint32_t curRow = CurrentRow();
  std::vector<std::uint32_t> newId(nrows, kNoRow);
  std::uint32_t n = 0;
  for (std::uint32_t r = 0; r < nrows; ++r) {
    if (!deleted.Get(r)) newId[r] = n++;
  }
  for (Column& c : cols) {
    Column fresh;
    fresh.type = c.type;
    fresh.kind = c.kind;
    for (std::uint32_t r = 0; r < nrows; ++r) {
      if (newId[r] != kNoRow) fresh.PushFrom(c, r);
    }
    c = std::move(fresh);
  }
  for (auto& ix : indexes) {
    std::vector<std::uint32_t> perm;
    perm.reserve(n);
    for (std::uint32_t r : ix->perm) {
      if (newId[r] != kNoRow) perm.push_back(newId[r]);
    }
    ix->perm = std::move(perm);
    ix->Changed();
  }
  deleted.Clear();
  for (std::uint32_t r = 0; r < n; ++r) deleted.Push(false);
  nrows = n;
  ndeleted = 0;
  ComputeWindow();
  if (curRow == kNoRow) {
    GoTo(kNoPos);
  } else {
    GoTo(PlaceOf(newId[curRow]));
  }
}

}  // namespace zfis
