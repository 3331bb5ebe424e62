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

#include "host/data/memdataset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string_view>

#include "host/data/filter.h"
#include "host/data/filter_eval.h"

namespace zfis {

namespace {

using filter_detail::CompiledFilter;
using filter_detail::ValKind;

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
constexpr size_t kNoPos = std::numeric_limits<size_t>::max();
constexpr size_t kMaxCachedIndexes = 4;

class Bits {
 public:
  bool Get(size_t i) const { return (w_[i >> 6] >> (i & 63)) & 1u; }
  void Set(size_t i, bool v) {
    const std::uint64_t m = std::uint64_t{1} << (i & 63);
    if (v) {
      w_[i >> 6] |= m;
    } else {
      w_[i >> 6] &= ~m;
    }
  }
  void Push(bool v) {
    if ((n_ & 63) == 0) w_.push_back(0);
    Set(n_++, v);
  }
  void Clear() {
    w_.clear();
    n_ = 0;
  }
  void Truncate(size_t n) {
    n_ = n;
    w_.resize((n + 63) / 64);
    if (n & 63) w_.back() &= (std::uint64_t{1} << (n & 63)) - 1;
  }

 private:
  std::vector<std::uint64_t> w_;
  size_t n_ = 0;
};

// Interned texts of one column: the bytes of all distinct values in one buffer, and an
// open-addressing table of ids for look-up. Compact for the few distinct values that
// text columns of tax rows hold ("A"/"B", state abbreviations).
class StrDict {
 public:
  StrDict() : off_{0} {}
  size_t Size() const { return off_.size() - 1; }
  std::string_view Get(std::uint32_t id) const {
    return std::string_view(bytes_.data() + off_[id], off_[id + 1] - off_[id]);
  }
  std::uint32_t Find(std::string_view s) const {
    if (slots_.empty()) return kNoRow;
    const size_t mask = slots_.size() - 1;
    for (size_t h = std::hash<std::string_view>{}(s)&mask; slots_[h] != 0; h = (h + 1) & mask) {
      if (Get(slots_[h] - 1) == s) return slots_[h] - 1;
    }
    return kNoRow;
  }
  std::uint32_t Intern(std::string_view s) {
    if ((Size() + 1) * 2 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t h = std::hash<std::string_view>{}(s)&mask;
    while (slots_[h] != 0) {
      const std::uint32_t id = slots_[h] - 1;
      if (Get(id) == s) return id;
      h = (h + 1) & mask;
    }
    const auto id = static_cast<std::uint32_t>(Size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    off_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    slots_[h] = id + 1;
    return id;
  }
  // rank[id]: the place of the text among all texts of the dictionary in byte order.
  std::vector<std::uint32_t> Ranks() const {
    std::vector<std::uint32_t> ids(Size());
    std::iota(ids.begin(), ids.end(), 0u);
    std::sort(ids.begin(), ids.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Get(a) < Get(b); });
    std::vector<std::uint32_t> rank(Size());
    for (size_t i = 0; i < ids.size(); ++i) rank[ids[i]] = static_cast<std::uint32_t>(i);
    return rank;
  }

 private:
  void Grow() {
    std::vector<std::uint32_t> slots(std::max<size_t>(16, slots_.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < Size(); ++id) {
      size_t h = std::hash<std::string_view>{}(Get(id)) & mask;
      while (slots[h] != 0) h = (h + 1) & mask;
      slots[h] = id + 1;
    }
    slots_ = std::move(slots);
  }

  std::vector<char> bytes_;
  std::vector<std::uint32_t> off_;
  std::vector<std::uint32_t> slots_;
};

struct Column {
  TFieldType type = TFieldType::ftString;
  ValKind kind = ValKind::Str;
  std::vector<std::int32_t> ints;  // Int, Bool, Str (text ids)
  std::vector<double> dbls;        // Float (float and date)
  Bits nulls;
  size_t nullCount = 0;
  StrDict dict;

  bool IsNull(std::uint32_t r) const { return nullCount != 0 && nulls.Get(r); }
  std::string_view Str(std::uint32_t r) const {
    return dict.Get(static_cast<std::uint32_t>(ints[r]));
  }

  // v is already of the field's type (or null).
  void Push(const Variant& v) {
    const bool null = v.IsNull();
    nulls.Push(null);
    nullCount += null ? 1 : 0;
    if (kind == ValKind::Float) {
      dbls.push_back(null ? 0.0 : v.AsFloat());
    } else {
      ints.push_back(null ? 0 : Encode(v));
    }
  }
  void Set(std::uint32_t r, const Variant& v) {
    const bool null = v.IsNull();
    const bool was = nulls.Get(r);
    if (was != null) {
      nulls.Set(r, null);
      nullCount += null ? 1 : 0;
      nullCount -= was ? 1 : 0;
    }
    if (kind == ValKind::Float) {
      dbls[r] = null ? 0.0 : v.AsFloat();
    } else {
      ints[r] = null ? 0 : Encode(v);
    }
  }
  Variant Get(std::uint32_t r) const {
    if (IsNull(r)) return Variant();
    switch (kind) {
      case ValKind::Int:
        return Variant(ints[r]);
      case ValKind::Bool:
        return Variant(ints[r] != 0);
      case ValKind::Float:
        return type == TFieldType::ftDate ? Variant::Date(dbls[r]) : Variant(dbls[r]);
      case ValKind::Str:
        break;
    }
    return Variant(std::string(Str(r)));
  }
  // Drops the rows from n on (a batch that failed half-way).
  void Truncate(std::uint32_t n) {
    for (std::uint32_t r = n; r < (kind == ValKind::Float ? dbls.size() : ints.size()); ++r) {
      nullCount -= nulls.Get(r) ? 1 : 0;
    }
    nulls.Truncate(n);
    if (kind == ValKind::Float) {
      dbls.resize(n);
    } else {
      ints.resize(n);
    }
  }
  // Copies row r of another column of the same type.
  void PushFrom(const Column& o, std::uint32_t r) {
    const bool null = o.IsNull(r);
    nulls.Push(null);
    nullCount += null ? 1 : 0;
    if (kind == ValKind::Float) {
      dbls.push_back(o.dbls[r]);
    } else if (kind == ValKind::Str) {
      ints.push_back(null ? 0 : static_cast<std::int32_t>(dict.Intern(o.Str(r))));
    } else {
      ints.push_back(o.ints[r]);
    }
  }

 private:
  std::int32_t Encode(const Variant& v) {
    switch (kind) {
      case ValKind::Int:
        return v.AsInteger();
      case ValKind::Bool:
        return v.AsBoolean() ? 1 : 0;
      case ValKind::Str:
        return static_cast<std::int32_t>(dict.Intern(std::get<std::string>(v.storage())));
      case ValKind::Float:
        break;
    }
    return 0;
  }
};

// A key value converted to the kind of its field.
struct KeyVal {
  bool null = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::uint32_t id = kNoRow;  // the text's id in its column's dictionary, when it is there
};

int CmpKey(const Column& c, std::uint32_t r, const KeyVal& k) {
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

int CmpRows(const Column& c, std::uint32_t a, std::uint32_t b) {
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

}  // namespace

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
  void BuildSample(Index& ix) const {
    const size_t k = ix.fields.size();
    const size_t n = (ix.perm.size() + kSampleStride - 1) / kSampleStride;
    ix.sample.assign(n * (k + 1), 0);
    ix.sampleEntries = n;
    for (size_t e = 0; e < n; ++e) {
      const std::uint32_t r = ix.perm[e * kSampleStride];
      for (size_t j = 0; j < k && j < 32; ++j) {
        const Column& c = cols[static_cast<size_t>(ix.fields[j])];
        std::uint64_t& slot = ix.sample[e * (k + 1) + 1 + j];
        if (c.IsNull(r)) {
          ix.sample[e * (k + 1)] |= std::uint64_t{1} << j;
        } else if (c.kind == ValKind::Float) {
          std::memcpy(&slot, &c.dbls[r], sizeof slot);
        } else {
          slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.ints[r]));
        }
      }
    }
    ix.sampleValid = k <= 32;
  }
  int CmpSampleKeys(size_t e, const std::vector<KeyVal>& keys) const {
    const size_t k = cur->fields.size();
    for (size_t j = 0; j < keys.size(); ++j) {
      const KeyVal& key = keys[j];
      const bool null = (cur->sample[e * (k + 1)] >> j) & 1u;
      if (null || key.null) {
        if (null != key.null) return null ? -1 : 1;
        continue;
      }
      const std::uint64_t slot = cur->sample[e * (k + 1) + 1 + j];
      const Column& c = cols[static_cast<size_t>(cur->fields[j])];
      int x = 0;
      switch (c.kind) {
        case ValKind::Int:
        case ValKind::Bool:
          x = filter_detail::Cmp3(static_cast<std::int64_t>(slot), key.i);
          break;
        case ValKind::Float: {
          double d = 0;
          std::memcpy(&d, &slot, sizeof d);
          x = filter_detail::Cmp3(d, key.d);
          break;
        }
        case ValKind::Str: {
          if (slot == key.id) break;
          const int t = c.dict.Get(static_cast<std::uint32_t>(slot)).compare(key.s);
          x = t < 0 ? -1 : (t > 0 ? 1 : 0);
          break;
        }
      }
      if (x != 0) return x;
    }
    return 0;
  }
  // First position of the whole index whose row compares >= keys (upper: > keys). A key
  // search builds the sample once a few searches have run since the index last changed.
  size_t Bound(const std::vector<KeyVal>& keys, bool upper, bool search) const {
    Index& ix = *cur;
    auto before = [upper](int c) { return upper ? c <= 0 : c < 0; };
    size_t first = 0, last = ix.perm.size();
    if (!ix.sampleValid && search && ++ix.searchesSinceChange >= 8) BuildSample(ix);
    if (ix.sampleValid) {
      size_t a = 0, b = ix.sampleEntries;  // first sample entry not before the keys
      while (a < b) {
        const size_t m = a + (b - a) / 2;
        if (before(CmpSampleKeys(m, keys))) {
          a = m + 1;
        } else {
          b = m;
        }
      }
      first = a == 0 ? 0 : (a - 1) * kSampleStride + 1;
      // The search inside the stride compares every key field: skipping the leading
      // fields that the two entries around it share gave wrong rows in optimised builds
      // (a null beside a value in a shared field; see memdataset_findkey_test).
      last = std::min(last, a * kSampleStride);
    }
    auto it = std::partition_point(ix.perm.begin() + static_cast<std::ptrdiff_t>(first),
                                   ix.perm.begin() + static_cast<std::ptrdiff_t>(last),
                                   [&](std::uint32_t r) { return before(CmpRowKeys(r, keys)); });
    return static_cast<size_t>(it - ix.perm.begin());
  }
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
  std::vector<int> ResolveFields(const std::string& list) const {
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

  void SortPerm(Index& ix) const {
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
    std::stable_sort(ix.perm.begin(), ix.perm.end(), [&keys](std::uint32_t a, std::uint32_t b) {
      for (const SortKey& k : keys) {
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
    });
  }

  // Makes the index of the dataset's index list current, from the cache when it is there.
  void UseIndex() {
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

  // Indexes other than the current one stop being kept up to date when rows change.
  void DropOtherIndexes() {
    std::erase_if(indexes, [this](const std::unique_ptr<Index>& ix) { return ix.get() != cur; });
  }

  // ---- filter plan and window ----
  // withId: also the text's dictionary id, valid only until the rows change (key search).
  KeyVal ToKey(const Variant& v, int field, bool withId) const {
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

  std::vector<KeyVal> ToKeys(const std::vector<Variant>& values, const char* what,
                             bool withIds = false) const {
    if (values.size() > cur->fields.size()) {
      throw Exception((ds.Name.empty() ? std::string("Dataset") : ds.Name) + ": " + what + " com " +
                      std::to_string(values.size()) + " valores para um índice de " +
                      std::to_string(cur->fields.size()) + " campos");
    }
    std::vector<KeyVal> keys;
    keys.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      keys.push_back(ToKey(values[i], cur->fields[i], withIds));
    return keys;
  }

  void PlanFilter() {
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

  void ComputeWindow() {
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

  void Count() const {
    if (residual.empty() && !filterEmpty && ndeleted == 0) {
      count = static_cast<std::int64_t>(hi - lo);
      return;
    }
    std::int64_t n = 0;
    for (size_t p = lo; p < hi; ++p) n += Visible(Row(p)) ? 1 : 0;
    count = n;
  }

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
  void GoToRowOrFirst(std::uint32_t r) {
    if (r != kNoRow) {
      const size_t p = PlaceOf(r);
      if (p < cur->perm.size() && Row(p) == r && InWindow(p) && Visible(r)) {
        GoTo(p);
        return;
      }
    }
    GoFirst();
  }
  std::uint32_t CurrentRow() const { return hasCur ? Row(pos) : kNoRow; }

  // Everything that follows a change of the index, range or filter.
  void Refresh(bool keepRow) {
    const std::uint32_t r = CurrentRow();
    ComputeWindow();
    count = -1;
    if (keepRow) {
      GoToRowOrFirst(r);
    } else {
      GoFirst();
    }
  }

  void Reset(const std::vector<TFieldDef>& defs) {
    cols.clear();
    for (const TFieldDef& d : defs) {
      Column c;
      c.type = d.DataType;
      c.kind = filter_detail::ReadKind(d.DataType);
      cols.push_back(std::move(c));
    }
    ClearRows();
  }
  void ClearRows() {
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

  // Drops the tombstones once they outnumber the live rows, so that a long run of deletes
  // neither keeps the memory nor slows the walks. Orders and the cursor's row are kept.
  void CompactIfWorthIt() {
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

  std::uint32_t AddRow(const std::vector<Variant>& values) {
    if (nrows == kNoRow - 1) throw Exception("Dataset " + ds.Name + ": número máximo de linhas");
    for (size_t f = 0; f < cols.size(); ++f) cols[f].Push(values[f]);
    deleted.Push(false);
    return nrows++;
  }
};

TzClientDataSetMem::TzClientDataSetMem() : impl_(std::make_unique<Impl>(*this)) {}
TzClientDataSetMem::~TzClientDataSetMem() = default;

namespace {
[[noreturn]] void NotActive(const std::string& name) {
  throw Exception((name.empty() ? std::string("Dataset") : name) + ": o dataset está fechado");
}
}  // namespace

void TzClientDataSetMem::CreateDataSet(const std::vector<TFieldDef>& defs) {
  SetState(TDataSetState::dsInactive);
  impl_->Reset({});
  ClearFields();
  DefineFields(defs);
  impl_->Reset(FieldDefs());
  impl_->buf.clear();
  Open();
}

void TzClientDataSetMem::EmptyDataSet() {
  if (!Active()) NotActive(Name);
  SetState(TDataSetState::dsBrowse);
  impl_->ClearRows();
  impl_->UseIndex();
  impl_->PlanFilter();
  impl_->Refresh(false);
}

void TzClientDataSetMem::AppendRecords(const std::vector<std::vector<Variant>>& rows) {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  std::vector<Variant> values(static_cast<size_t>(FieldCount()));
  const std::vector<TFieldDef> defs = FieldDefs();
  const std::uint32_t before = im.nrows;
  // A bad row leaves the dataset as it was: the rows of the batch added so far go again.
  struct Undo {
    Impl& im;
    std::uint32_t n;
    bool done = false;
    ~Undo() {
      if (done) return;
      for (Column& c : im.cols) c.Truncate(n);
      im.deleted.Truncate(n);
      im.nrows = n;
    }
  } undo{im, before};
  for (const auto& row : rows) {
    if (row.size() > values.size()) {
      throw Exception((Name.empty() ? std::string("Dataset") : Name) + ": " +
                      std::to_string(row.size()) + " valores para " +
                      std::to_string(values.size()) + " campos");
    }
    for (size_t f = 0; f < values.size(); ++f) {
      if (f >= row.size()) {
        values[f] = Variant();
        continue;
      }
      try {
        values[f] = ConvertToFieldType(row[f], defs[f].DataType);
      } catch (const Exception& e) {
        throw Exception("Campo '" + defs[f].Name + "': " + e.Message());
      }
    }
    im.AddRow(values);
  }
  undo.done = true;
  // One sort for the whole batch instead of one insertion per row.
  im.indexes.clear();
  im.cur = nullptr;
  im.UseIndex();
  im.Refresh(false);
}

void TzClientDataSetMem::Open() {
  if (Active()) return;
  if (FieldCount() == 0) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) +
                    ": não há campos definidos (CreateDataSet)");
  }
  if (impl_->cols.size() != static_cast<size_t>(FieldCount())) impl_->Reset(FieldDefs());
  impl_->UseIndex();
  impl_->PlanFilter();
  SetState(TDataSetState::dsBrowse);
  impl_->Refresh(false);
}

void TzClientDataSetMem::Close() {
  SetState(TDataSetState::dsInactive);
  impl_->buf.clear();
  impl_->hasCur = false;
}

void TzClientDataSetMem::First() {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  impl_->GoFirst();
}

void TzClientDataSetMem::Next() {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (!im.hasCur) return;
  const size_t p = im.NextVisible(im.pos + 1);
  if (p == kNoPos) {
    im.eof = true;
  } else {
    im.pos = p;
    im.bof = false;
    im.eof = false;
  }
}

void TzClientDataSetMem::Prior() {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (!im.hasCur) return;
  const size_t p = im.PriorVisible(im.pos);
  if (p == kNoPos) {
    im.bof = true;
  } else {
    im.pos = p;
    im.bof = false;
    im.eof = false;
  }
}

void TzClientDataSetMem::Last() {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  im.GoTo(im.PriorVisible(im.hi));
  im.eof = true;
  if (!im.hasCur) im.bof = true;
}

bool TzClientDataSetMem::Eof() const {
  return !impl_->hasCur || impl_->eof;
}

bool TzClientDataSetMem::Bof() const {
  return !impl_->hasCur || impl_->bof;
}

int TzClientDataSetMem::RecordCount() const {
  if (!Active()) return 0;
  if (impl_->count < 0) impl_->Count();
  return static_cast<int>(impl_->count);
}

void TzClientDataSetMem::Edit() {
  if (!Active()) NotActive(Name);
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return;
  Impl& im = *impl_;
  if (!im.hasCur) {
    Append();  // as the platform: editing an empty dataset inserts
    return;
  }
  im.editRow = im.Row(im.pos);
  im.buf.resize(im.cols.size());
  for (size_t f = 0; f < im.cols.size(); ++f) im.buf[f] = im.cols[f].Get(im.editRow);
  SetState(TDataSetState::dsEdit);
}

void TzClientDataSetMem::Append() {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  im.rowBeforeAppend = im.CurrentRow();
  im.editRow = kNoRow;
  im.buf.assign(im.cols.size(), Variant());
  SetState(TDataSetState::dsInsert);
}

void TzClientDataSetMem::Post() {
  Impl& im = *impl_;
  if (State() == TDataSetState::dsInsert) {
    const std::uint32_t r = im.AddRow(im.buf);
    im.buf.clear();
    SetState(TDataSetState::dsBrowse);
    im.DropOtherIndexes();
    const size_t p = im.PlaceOf(r);
    im.cur->perm.insert(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(p), r);
    im.cur->Changed();
    im.ComputeWindow();
    if (im.InWindow(p) && im.Visible(r)) {
      if (im.count >= 0) ++im.count;
      im.GoTo(p);
    } else {
      im.GoToRowOrFirst(im.rowBeforeAppend);
    }
    return;
  }
  if (State() != TDataSetState::dsEdit) return;
  const std::uint32_t r = im.editRow;
  const size_t oldPos = im.pos;
  // Where the cursor goes if the row leaves the view: the row after it, else the one before.
  std::uint32_t fallback = kNoRow;
  size_t q = im.NextVisible(oldPos + 1);
  if (q == kNoPos) q = im.PriorVisible(oldPos);
  if (q != kNoPos) fallback = im.Row(q);

  bool keysChanged = false;
  std::vector<bool> changed(im.cols.size(), false);
  for (size_t f = 0; f < im.cols.size(); ++f) changed[f] = !(im.cols[f].Get(r) == im.buf[f]);
  for (int f : im.cur->fields) keysChanged = keysChanged || changed[static_cast<size_t>(f)];
  if (keysChanged) {
    im.cur->perm.erase(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(oldPos));
    im.cur->Changed();
  }
  for (size_t f = 0; f < im.cols.size(); ++f) {
    if (changed[f]) im.cols[f].Set(r, im.buf[f]);
  }
  std::erase_if(im.indexes, [&](const std::unique_ptr<Index>& ix) {
    if (ix.get() == im.cur) return false;
    for (int f : ix->fields) {
      if (changed[static_cast<size_t>(f)]) return true;
    }
    return false;
  });
  size_t p = oldPos;
  if (keysChanged) {
    p = im.PlaceOf(r);
    im.cur->perm.insert(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(p), r);
  }
  im.buf.clear();
  im.editRow = kNoRow;
  SetState(TDataSetState::dsBrowse);
  im.ComputeWindow();
  if (im.InWindow(p) && im.Visible(r)) {
    im.GoTo(p);
    return;
  }
  if (im.count >= 0) --im.count;
  if (fallback == kNoRow) {
    im.GoTo(kNoPos);
  } else {
    im.GoTo(im.PlaceOf(fallback));
  }
}

void TzClientDataSetMem::Cancel() {
  Impl& im = *impl_;
  const TDataSetState st = State();
  if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) return;
  im.buf.clear();
  im.editRow = kNoRow;
  SetState(TDataSetState::dsBrowse);
  if (st == TDataSetState::dsInsert) im.GoToRowOrFirst(im.rowBeforeAppend);
}

void TzClientDataSetMem::Delete() {
  if (!Active()) NotActive(Name);
  if (State() == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (State() == TDataSetState::dsEdit) Cancel();
  Impl& im = *impl_;
  if (!im.hasCur) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) +
                    ": não há registro para excluir");
  }
  const size_t p = im.pos;
  const std::uint32_t r = im.Row(p);
  im.deleted.Set(r, true);
  ++im.ndeleted;
  if (im.count >= 0) --im.count;
  size_t q = im.NextVisible(p + 1);
  if (q == kNoPos) q = im.PriorVisible(p);
  im.GoTo(q);
  im.CompactIfWorthIt();
}

bool TzClientDataSetMem::FindKey(const std::vector<Variant>& keys) {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (im.cur->fields.empty()) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) +
                    ": busca por chave sem índice (IndexFieldNames vazio)");
  }
  const std::vector<KeyVal> k = im.ToKeys(keys, "chave", true);
  // Equal keys that the filter hides are skipped: the cost follows the matches, not the table.
  for (size_t p = im.LowerBound(k, im.lo, im.hi, true); p < im.hi; ++p) {
    const std::uint32_t r = im.Row(p);
    if (im.CmpRowKeys(r, k) != 0) break;
    if (im.Visible(r)) {
      im.GoTo(p);
      return true;
    }
  }
  return false;
}

void TzClientDataSetMem::SetRange(const std::vector<Variant>& start,
                                  const std::vector<Variant>& end) {
  if (!Active()) NotActive(Name);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (im.cur->fields.empty()) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) +
                    ": intervalo sem índice (IndexFieldNames vazio)");
  }
  std::vector<KeyVal> s = im.ToKeys(start, "intervalo");
  std::vector<KeyVal> e = im.ToKeys(end, "intervalo");
  im.rangeStart = std::move(s);
  im.rangeEnd = std::move(e);
  im.hasRange = true;
  im.Refresh(false);
}

void TzClientDataSetMem::CancelRange() {
  Impl& im = *impl_;
  im.hasRange = false;
  im.rangeStart.clear();
  im.rangeEnd.clear();
  if (Active()) {
    if (State() != TDataSetState::dsBrowse) Post();
    im.Refresh(false);
  }
}

bool TzClientDataSetMem::HasRange() const {
  return impl_->hasRange;
}

std::unique_ptr<TzClientDataSetMem> TzClientDataSetMem::Clone() const {
  auto copy = std::make_unique<TzClientDataSetMem>();
  copy->Name = Name;
  copy->CreateDataSet(FieldDefs());
  // Through the base, so that the list's text is kept as given (cheap while empty).
  copy->SetIndexFieldNames(IndexFieldNames());
  const Impl& src = *impl_;
  Impl& dst = *copy->impl_;
  if (src.ndeleted == 0) {
    dst.cols = src.cols;
    dst.nrows = src.nrows;
    for (std::uint32_t r = 0; r < src.nrows; ++r) dst.deleted.Push(false);
  } else {
    for (std::uint32_t r = 0; r < src.nrows; ++r) {
      if (src.deleted.Get(r)) continue;
      for (size_t f = 0; f < dst.cols.size(); ++f) dst.cols[f].PushFrom(src.cols[f], r);
      dst.deleted.Push(false);
      ++dst.nrows;
    }
  }
  dst.indexes.clear();
  dst.cur = nullptr;
  // Without tombstones the source's current order fits the copy's rows as it is.
  if (src.cur && src.ndeleted == 0) dst.indexes.push_back(std::make_unique<Index>(*src.cur));
  dst.UseIndex();
  dst.PlanFilter();
  dst.Refresh(false);
  return copy;
}

Variant TzClientDataSetMem::GetFieldValue(int index) const {
  const Impl& im = *impl_;
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
    return im.buf[static_cast<size_t>(index)];
  }
  if (!im.hasCur || !Active()) return Variant();
  return im.cols[static_cast<size_t>(index)].Get(im.Row(im.pos));
}

void TzClientDataSetMem::SetFieldValue(int index, const Variant& v) {
  impl_->buf[static_cast<size_t>(index)] = v;
}

void TzClientDataSetMem::FilterChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  const bool wasOn = impl_->filterOn;
  impl_->PlanFilter();
  if (!wasOn && !impl_->filterOn) return;  // text changed while filtering is off
  impl_->Refresh(false);
}

void TzClientDataSetMem::IndexChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  const std::uint32_t r = im.CurrentRow();
  im.UseIndex();
  // A range is a pair of bounds of one index: a new order ends it.
  im.hasRange = false;
  im.rangeStart.clear();
  im.rangeEnd.clear();
  im.PlanFilter();
  im.ComputeWindow();
  im.count = -1;
  im.GoToRowOrFirst(r);
}

}  // namespace zfis
