// The sort of a view's keys (sqlite_sort.h).

#include "host/data/sqlite_sort.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "host/data/sqlite_key.h"

namespace zfis::sqlite_table {

namespace {

class Sorter {
 public:
  Sorter(std::vector<Entry>& e, const char* arena, const std::vector<TFieldType>& types)
      : e_(e), arena_(arena), types_(types) {}

  void Run() {
    if (e_.size() < 2) return;
    Sort(0, e_.size(), 0, 0);
  }

 private:
  // Groups of a field beyond this share of the rows are put in order by comparison.
  static constexpr size_t kShare = 4;
  static constexpr size_t kSmall = 32;  // rows sorted by comparison anyway

  std::string_view Key(const Entry& x) const { return {arena_ + x.off, x.len}; }

  static int Compare(std::string_view a, std::string_view b) {
    return CompareBytes(a.data(), a.size(), b.data(), b.size());
  }

  // Sorts [a, b), whose keys agree (byte for byte) on the fields before `d`, which take
  // their first `off` bytes, and which are in rowid order where those agree further.
  void Sort(size_t a, size_t b, size_t d, size_t off) {
    if (b - a < 2 || d == types_.size()) return;
    auto rest = [&](size_t i) { return Key(e_[i]).substr(off); };
    size_t i = a + 1;
    while (i < b && Compare(rest(i - 1), rest(i)) <= 0) ++i;
    if (i == b) return;  // in order already: equal keys are in rowid order
    if (b - a <= kSmall) return ByComparison(a, b, off);

    // The field's distinct values and each row's.
    const size_t limit = (b - a) / kShare;
    values_.clear();
    groups_.clear();
    group_.resize(b - a);
    for (size_t j = a; j < b; ++j) {
      const std::string_view k = Key(e_[j]);
      const std::string_view v = k.substr(off, SkipEncoded(k, off, types_[d]) - off);
      auto [it, added] = groups_.try_emplace(v, static_cast<std::uint32_t>(values_.size()));
      if (added) {
        if (values_.size() == limit) return ByComparison(a, b, off);
        values_.push_back(v);
      }
      group_[j - a] = it->second;
    }
    // The groups in the field's order, and where each begins.
    const size_t n = values_.size();
    std::vector<std::uint32_t> order(n);
    for (size_t g = 0; g < n; ++g) order[g] = static_cast<std::uint32_t>(g);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      return Compare(values_[x], values_[y]) < 0;
    });
    std::vector<size_t> count(n, 0);
    for (size_t j = 0; j < b - a; ++j) ++count[group_[j]];
    std::vector<size_t> place(n);   // by group: where its next row goes
    std::vector<size_t> first(n);   // by rank: where the group begins
    std::vector<size_t> length(n);  // by rank: the bytes of its value
    for (size_t r = 0, at = 0; r < n; ++r) {
      const std::uint32_t g = order[r];
      first[r] = place[g] = at;
      length[r] = values_[g].size();
      at += count[g];
    }
    // Counted into place, keeping the rows' order within a group.
    spare_.resize(b - a);
    for (size_t j = a; j < b; ++j) spare_[place[group_[j - a]]++] = e_[j];
    std::copy(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(b - a),
              e_.begin() + static_cast<std::ptrdiff_t>(a));
    for (size_t r = 0; r < n; ++r) {
      const size_t end = r + 1 < n ? first[r + 1] : b - a;
      Sort(a + first[r], a + end, d + 1, off + length[r]);
    }
  }

  void ByComparison(size_t a, size_t b, size_t off) {
    std::sort(e_.begin() + static_cast<std::ptrdiff_t>(a),
              e_.begin() + static_cast<std::ptrdiff_t>(b), [&](const Entry& x, const Entry& y) {
                const int c = Compare(Key(x).substr(off), Key(y).substr(off));
                return c < 0 || (c == 0 && x.rowid < y.rowid);
              });
  }

  std::vector<Entry>& e_;
  const char* arena_;
  const std::vector<TFieldType>& types_;
  // Scratch of one level, reused by the next.
  std::vector<std::string_view> values_;
  std::unordered_map<std::string_view, std::uint32_t> groups_;
  std::vector<std::uint32_t> group_;
  std::vector<Entry> spare_;
};

}  // namespace

void SortByKey(std::vector<Entry>& entries, const char* arena,
               const std::vector<TFieldType>& types) {
  Sorter(entries, arena, types).Run();
}

}  // namespace zfis::sqlite_table
