#pragma once
// The memory dataset's storage: null bitmaps, the interned texts of a column, and the typed
// columns. Private to host/data/memdataset*.cpp.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/dataset.h"
#include "host/data/filter_eval.h"

namespace zfis::mem_detail {

using filter_detail::ValKind;

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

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
  void ShrinkToFit() { w_.shrink_to_fit(); }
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
  void ShrinkToFit() {
    bytes_.shrink_to_fit();
    off_.shrink_to_fit();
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
  // One column at a time, so that only one column is ever held twice.
  void ShrinkToFit() {
    ints.shrink_to_fit();
    dbls.shrink_to_fit();
    nulls.ShrinkToFit();
    dict.ShrinkToFit();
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
  // Appends rows [from, to) of another column of the same type, its texts interned here.
  void AppendFrom(const Column& o, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t r = from; r < to; ++r) {
      const bool null = o.IsNull(r);
      nulls.Push(null);
      nullCount += null ? 1 : 0;
    }
    if (kind == ValKind::Float) {
      dbls.insert(dbls.end(), o.dbls.begin() + from, o.dbls.begin() + to);
    } else if (kind == ValKind::Str) {
      std::vector<std::int32_t> id(o.dict.Size());
      for (std::uint32_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::int32_t>(dict.Intern(o.dict.Get(i)));
      }
      for (std::uint32_t r = from; r < to; ++r) {
        ints.push_back(o.IsNull(r) ? 0 : id[static_cast<std::uint32_t>(o.ints[r])]);
      }
    } else {
      ints.insert(ints.end(), o.ints.begin() + from, o.ints.begin() + to);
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

}  // namespace zfis::mem_detail
