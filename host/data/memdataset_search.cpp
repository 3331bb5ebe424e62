// The memory dataset's key search: a binary search over every kSampleStride-th entry of
// the index, held with its key values side by side, then over one stride of the columns.

#include <algorithm>
#include <cstring>

#include "host/data/memdataset_impl.h"

namespace zfis {

using mem_detail::kSampleStride;

namespace {

// The range of the index that a search must still look through: a binary search over the
// n sample entries for the first one not before the keys (beforeEntry(m) says whether
// entry m is), narrowed to the stride that ends there.
template <class BeforeEntry>
void NarrowBySample(size_t n, BeforeEntry beforeEntry, size_t& first, size_t& last) {
  size_t a = 0, b = n;
  while (a < b) {
    const size_t m = a + (b - a) / 2;
    if (beforeEntry(m)) {
      a = m + 1;
    } else {
      b = m;
    }
  }
  first = a == 0 ? 0 : (a - 1) * kSampleStride + 1;
  last = std::min(last, a * kSampleStride);
}

}  // namespace

void TzClientDataSetMem::Impl::BuildSample(Index& ix) const {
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

int TzClientDataSetMem::Impl::CmpSampleKeys(size_t e, const std::vector<KeyVal>& keys) const {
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

// Bound for one Double value on an index of one float or date field (documents by launch
// key): the comparisons of the general path, on the values read straight.
size_t TzClientDataSetMem::Impl::BoundOneDouble(double key, bool upper) const {
  const Index& ix = *cur;
  const Column& c = cols[static_cast<size_t>(ix.fields[0])];
  // A null field sorts before every value.
  auto before = [key, upper](bool null, double d) {
    if (null) return true;
    const int x = filter_detail::Cmp3(d, key);
    return upper ? x <= 0 : x < 0;
  };
  size_t first = 0, last = ix.perm.size();
  if (ix.sampleValid) {
    const std::uint64_t* sample = ix.sample.data();
    NarrowBySample(
        ix.sampleEntries,
        [&](size_t m) {
          double d = 0;
          std::memcpy(&d, &sample[2 * m + 1], sizeof d);
          return before((sample[2 * m] & 1u) != 0, d);
        },
        first, last);
  }
  auto it = std::partition_point(ix.perm.begin() + static_cast<std::ptrdiff_t>(first),
                                 ix.perm.begin() + static_cast<std::ptrdiff_t>(last),
                                 [&](std::uint32_t r) { return before(c.IsNull(r), c.dbls[r]); });
  return static_cast<size_t>(it - ix.perm.begin());
}

size_t TzClientDataSetMem::Impl::Bound(const std::vector<KeyVal>& keys, bool upper,
                                       bool search) const {
  Index& ix = *cur;
  auto before = [upper](int c) { return upper ? c <= 0 : c < 0; };
  size_t first = 0, last = ix.perm.size();
  if (!ix.sampleValid && search && ++ix.searchesSinceChange >= 8) BuildSample(ix);
  if (keys.size() == 1 && !keys[0].null && ix.fields.size() == 1 &&
      cols[static_cast<size_t>(ix.fields[0])].kind == ValKind::Float) {
    return BoundOneDouble(keys[0].d, upper);
  }
  if (ix.sampleValid) {
    NarrowBySample(
        ix.sampleEntries, [&](size_t m) { return before(CmpSampleKeys(m, keys)); }, first, last);
    // The search inside the stride compares every key field: skipping the leading
    // fields that the two entries around it share gave wrong rows in optimised builds
    // (a null beside a value in a shared field; see memdataset_findkey_test).
  }
  auto it = std::partition_point(ix.perm.begin() + static_cast<std::ptrdiff_t>(first),
                                 ix.perm.begin() + static_cast<std::ptrdiff_t>(last),
                                 [&](std::uint32_t r) { return before(CmpRowKeys(r, keys)); });
  return static_cast<size_t>(it - ix.perm.begin());
}

}  // namespace zfis
