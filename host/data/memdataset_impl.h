#pragma once
// The memory dataset's insides, shared by its files: key values and their comparisons, the
// cached indexes with their key samples, and the state the dataset's calls move over.
// Private to host/data/memdataset*.cpp.
//
// The memory dataset. Storage is by column: 32-bit integers (integer, smallint, Boolean and
// the ids of interned texts) or Doubles (float, date), with a null bitmap per column. Rows
// have fixed ids in insertion order; a deleted row keeps its id and values as a tombstone,
// so deleting never shifts other rows and every index stays sorted without rework.
//
// An index is a permutation of row ids sorted by (index fields, row id); ordering by row id
// among equal keys is what a stable sort of the insertion order gives, and makes the place
// of any row findable by binary search. The visible part of the index is one window
// [lo, hi) cut by binary search from the range and from the filter's equality terms that
// cover a prefix of the index fields; the rest of the filter is tested per row.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/filter_eval.h"
#include "host/data/memdataset.h"
#include "host/data/memdataset_storage.h"

namespace zfis {

namespace mem_detail {

constexpr size_t kNoPos = std::numeric_limits<size_t>::max();
constexpr size_t kMaxCachedIndexes = 4;

// A key value converted to the kind of its field.
struct KeyVal {
  bool null = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::uint32_t id = kNoRow;  // the text's id in its column's dictionary, when it is there
};

inline int CmpKey(const Column& c, std::uint32_t r, const KeyVal& k) {
  const bool rn = c.IsNull(r);
  if (rn || k.null) return rn == k.null ? 0 : (rn ? -1 : 1);
  switch (c.kind) {
    case ValKind::Int:
    case ValKind::Bool:
      return filter_detail::Cmp3<std::int64_t>(c.ints[r], k.i);
    case ValKind::Float:
      return filter_detail::Cmp3(c.dbls[r], k.d);
    case ValKind::Str: {
      if (static_cast<std::uint32_t>(c.ints[r]) == k.id) return 0;
      const int x = c.Str(r).compare(std::string_view(k.s));
      return x < 0 ? -1 : (x > 0 ? 1 : 0);
    }
  }
  return 0;
}

inline int CmpRows(const Column& c, std::uint32_t a, std::uint32_t b) {
  const bool an = c.IsNull(a);
  const bool bn = c.IsNull(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (c.kind) {
    case ValKind::Int:
    case ValKind::Bool:
      return filter_detail::Cmp3(c.ints[a], c.ints[b]);
    case ValKind::Float:
      return filter_detail::Cmp3(c.dbls[a], c.dbls[b]);
    case ValKind::Str: {
      if (c.ints[a] == c.ints[b]) return 0;
      const int x = c.Str(a).compare(c.Str(b));
      return x < 0 ? -1 : (x > 0 ? 1 : 0);
    }
  }
  return 0;
}

// Every kSampleStride-th entry of an index with its key values side by side: a binary
// search runs over this small contiguous array first and touches the columns only inside
// one stride. Columnar storage would otherwise cost a cache miss per key field per step.
constexpr size_t kSampleStride = 16;

struct Index {
  std::string key;  // field positions, e.g. "3;1;5"
  std::vector<int> fields;
  std::vector<std::uint32_t> perm;

  // Valid while no row enters, leaves or moves in perm (tombstones do not count).
  bool sampleValid = false;
  int searchesSinceChange = 0;
  // Per entry: a null mask (bit j: field j is null), then one slot per field.
  std::vector<std::uint64_t> sample;
  size_t sampleEntries = 0;
  void Changed() {
    sampleValid = false;
    searchesSinceChange = 0;
  }
};

}  // namespace mem_detail

using filter_detail::CompiledFilter;
using mem_detail::Bits;
using mem_detail::Column;
using mem_detail::Index;
using mem_detail::KeyVal;
using mem_detail::kNoPos;
using mem_detail::kNoRow;
using mem_detail::ValKind;

struct TzClientDataSetMem::Impl {
  TzClientDataSetMem& ds;
  explicit Impl(TzClientDataSetMem& owner) : ds(owner) {}

  std::vector<Column> cols;
  std::uint32_t nrows = 0;  // stored rows, tombstones included
  Bits deleted;
  std::uint32_t ndeleted = 0;

  std::vector<std::unique_ptr<Index>> indexes;  // most recently used last
  Index* cur = nullptr;

  bool hasRange = false;
  std::vector<KeyVal> rangeStart, rangeEnd;

  bool filterOn = false;  // a filter tree exists and Filtered() is true
  CompiledFilter cf;
  std::vector<KeyVal> filterPrefix;  // equality terms on the leading index fields
  std::vector<int> residual;         // conjuncts tested per row
  bool filterEmpty = false;          // the filter can match no row at all

  size_t lo = 0, hi = 0;  // visible window of cur->perm

  // The columns read at the current row (bit f for field f < 64). A walk reads about the
  // same fields at every row it stops at, and an index's order meets the columns at
  // scattered row ids: a cache miss per field and row, one after the other as the fields
  // are read, unless the fields are fetched side by side on arrival.
  mutable std::uint64_t readFields = 0;
  void NoteRead(int f) const {
    if (f < 64) readFields |= std::uint64_t{1} << f;
  }
  // Inlined where it is called: on its own it has no effect that the compiler keeps, and
  // the call would be dropped.
  [[gnu::always_inline]] void PrefetchFields(std::uint32_t r, std::uint64_t fields) const {
    for (; fields != 0; fields &= fields - 1) {
      const Column& c = cols[static_cast<size_t>(std::countr_zero(fields))];
      if (c.kind == ValKind::Float) {
        __builtin_prefetch(c.dbls.data() + r);
      } else {
        __builtin_prefetch(c.ints.data() + r);
      }
    }
  }
  // After a step to pos: the fields the two rows before read, of this row and the next (a
  // walk may read only its order's fields at a row it leaves at once).
  mutable std::uint64_t readFieldsBefore = 0;
  // A step by Next (`walking`) also fetches a row further on, for a walk that reads every row.
  void PrefetchOnArrival(bool walking) const {
    const std::uint64_t fields = readFields | readFieldsBefore;
    readFieldsBefore = readFields;
    readFields = 0;
    if (fields == 0) return;
    PrefetchFields(Row(pos), fields);
    if (pos + 1 < hi) PrefetchFields(Row(pos + 1), fields);
    if (walking && pos + kWalkAhead < hi) PrefetchFields(Row(pos + kWalkAhead), fields);
  }
  static constexpr size_t kWalkAhead = 8;

  // Cursor: a position of cur->perm holding a visible row, when hasCur.
  bool hasCur = false;
  size_t pos = 0;
  bool eof = true, bof = true;
  mutable std::int64_t count = -1;  // visible rows; -1 until counted

  std::vector<Variant> buf;  // the row being edited or inserted
  std::uint32_t editRow = kNoRow;
  std::uint32_t rowBeforeAppend = kNoRow;

  // ---- row access for the filter ----
  struct MemRow {
    const Impl* im;
    std::uint32_t r;
    bool IsNull(int f) const { return im->cols[static_cast<size_t>(f)].IsNull(r); }
    std::int64_t Int(int f) const { return im->cols[static_cast<size_t>(f)].ints[r]; }
    double Float(int f) const { return im->cols[static_cast<size_t>(f)].dbls[r]; }
    std::string_view Str(int f) const { return im->cols[static_cast<size_t>(f)].Str(r); }
    bool Bool(int f) const { return im->cols[static_cast<size_t>(f)].ints[r] != 0; }
  };

  bool Visible(std::uint32_t r) const {
    if (ndeleted != 0 && deleted.Get(r)) return false;
    if (filterEmpty) return false;
    return residual.empty() || filter_detail::PassesAll(cf, residual, MemRow{this, r});
  }
  std::uint32_t Row(size_t p) const { return cur->perm[p]; }

  // ---- comparisons on the current index ----
  int CmpRowKeys(std::uint32_t r, const std::vector<KeyVal>& keys) const {
    for (size_t k = 0; k < keys.size(); ++k) {
      const int c = CmpKey(cols[static_cast<size_t>(cur->fields[k])], r, keys[k]);
      if (c != 0) return c;
    }
    return 0;
  }
  // Total order of the index: fields, then row id.
  bool RowBefore(std::uint32_t a, std::uint32_t b) const {
    for (int f : cur->fields) {
      const int c = CmpRows(cols[static_cast<size_t>(f)], a, b);
      if (c != 0) return c < 0;
    }
    return a < b;
  }
  void BuildSample(Index& ix) const;
  int CmpSampleKeys(size_t e, const std::vector<KeyVal>& keys) const;
  // First position of the whole index whose row compares >= keys (upper: > keys). A key
  // search builds the sample once a few searches have run since the index last changed.
  size_t Bound(const std::vector<KeyVal>& keys, bool upper, bool search) const;
  size_t BoundOneDouble(double key, bool upper) const;
  // The bounds clipped to [from, to): the index is sorted, so this is the bound within it.
  size_t LowerBound(const std::vector<KeyVal>& keys, size_t from, size_t to,
                    bool search = false) const {
    return std::clamp(Bound(keys, false, search), from, to);
  }
  size_t UpperBound(const std::vector<KeyVal>& keys, size_t from, size_t to) const {
    return std::clamp(Bound(keys, true, false), from, to);
  }
  // The place where row r stands, or would stand, in the current index.
  size_t PlaceOf(std::uint32_t r) const {
    auto it = std::partition_point(cur->perm.begin(), cur->perm.end(),
                                   [&](std::uint32_t x) { return RowBefore(x, r); });
    return static_cast<size_t>(it - cur->perm.begin());
  }

  // ---- index building ----
  std::vector<int> ResolveFields(const std::string& list) const;

  void SortPerm(Index& ix) const;

  // Makes the index of the dataset's index list current, from the cache when it is there.
  void UseIndex();

  // Indexes other than the current one stop being kept up to date when rows change.
  void DropOtherIndexes() {
    std::erase_if(indexes, [this](const std::unique_ptr<Index>& ix) { return ix.get() != cur; });
  }

  // ---- filter plan and window ----
  // withId: also the text's dictionary id, valid only until the rows change (key search).
  KeyVal ToKey(const Variant& v, int field, bool withId) const;

  std::vector<KeyVal> ToKeys(const std::vector<Variant>& values, const char* what,
                             bool withIds = false) const {
    std::vector<KeyVal> keys;
    ToKeys(values, what, withIds, keys);
    return keys;
  }
  void ToKeys(const std::vector<Variant>& values, const char* what, bool withIds,
              std::vector<KeyVal>& keys) const {
    if (values.size() > cur->fields.size())
      ds.RaiseTooManyKeys(what, values.size(), cur->fields.size());
    keys.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) keys[i] = ToKey(values[i], cur->fields[i], withIds);
  }
  // A key search's keys, kept between searches so that their room is not asked for each time.
  std::vector<KeyVal> searchKeys;

  void PlanFilter();

  void ComputeWindow();

  bool InWindow(size_t p) const { return p >= lo && p < hi; }

  size_t NextVisible(size_t from) const {
    for (size_t p = std::max(from, lo); p < hi; ++p) {
      if (Visible(Row(p))) return p;
    }
    return kNoPos;
  }
  size_t PriorVisible(size_t before) const {
    for (size_t p = std::min(before, hi); p > lo; --p) {
      if (Visible(Row(p - 1))) return p - 1;
    }
    return kNoPos;
  }

  void Count() const;

  // ---- cursor ----
  void GoTo(size_t p) {
    if (p == kNoPos) {
      hasCur = false;
      eof = bof = true;
      return;
    }
    hasCur = true;
    pos = p;
    eof = bof = false;
  }
  void GoFirst() {
    GoTo(NextVisible(lo));
    bof = true;
    if (!hasCur) eof = true;
  }
  // Puts the cursor on row r when it is visible; otherwise on the first row.
  void GoToRowOrFirst(std::uint32_t r);
  std::uint32_t CurrentRow() const { return hasCur ? Row(pos) : kNoRow; }

  // Everything that follows a change of the index, range or filter.
  void Refresh(bool keepRow);

  void Reset(const std::vector<TFieldDef>& defs);
  void ClearRows();

  // Drops the tombstones once they outnumber the live rows, so that a long run of deletes
  // neither keeps the memory nor slows the walks. Orders and the cursor's row are kept.
  void CompactIfWorthIt();

  std::uint32_t AddRow(const std::vector<Variant>& values) {
    if (nrows == kNoRow - 1) throw Exception("Dataset " + ds.Name + ": número máximo de linhas");
    for (size_t f = 0; f < cols.size(); ++f) cols[f].Push(values[f]);
    deleted.Push(false);
    return nrows++;
  }
};

}  // namespace zfis
