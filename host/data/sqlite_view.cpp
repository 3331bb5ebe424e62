// The SQLite table kind's view: the sorted entries, their slice under a range, the cached
// full orders and kept views, and the statement on the current row.

#include <thread>

#include "host/data/sqlitetable_impl.h"
#include "host/rtl/rtl.h"

namespace zfis {

using namespace sqlite_table;
using sqlite::QuoteIdent;
using sqlite::ResetGuard;
using sqlite::Statement;

std::optional<sqlite3_int64> TzFDTableSQLite::Impl::CurrentIfAny() {
  if (built) {
    if (HasCurrent()) return CurrentRowid();
    return std::nullopt;
  }
  if (!lazyFirst) return std::nullopt;
  conn->BeginRead();
  Statement st(db, "SELECT rowid FROM " + table + " ORDER BY rowid LIMIT 1");
  if (!st.Step(readContext)) return std::nullopt;
  return st.Int(0);
}

void TzFDTableSQLite::Impl::Reset() {
  ForgetOffsets();
  lazyFirst = false;
  arena = std::make_shared<std::string>();
  entries.clear();
  dead = 0;
  built = false;
  keepRowid.reset();
  lo = hi = live = pos = 0;
  eof = bof = true;
  DropBlock();
  DropFullLists();
  buffer.clear();
  editRowid = -1;
}

std::string TzFDTableSQLite::Impl::EncodeKeys(const std::vector<Variant>& keys) const {
  std::string k;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Column& c = cols[static_cast<size_t>(indexFields[i])];
    Variant v;
    try {
      v = ConvertToFieldType(keys[i], c.type);
    } catch (const Exception& e) {
      throw Exception("Valor de chave inválido para o campo '" + c.name + "': " + e.Message());
    }
    EncodeValue(k, v, c.type);
  }
  return k;
}

void TzFDTableSQLite::Impl::ComputeSlice() {
  if (!hasRange) {
    lo = 0;
    hi = entries.size();
  } else {
    auto first = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) {
      return !AfterStart({arena->data() + e.off, e.len & ~kDead});
    });
    auto last = std::partition_point(first, entries.end(), [&](const Entry& e) {
      return BeforeEnd({arena->data() + e.off, e.len & ~kDead});
    });
    lo = static_cast<size_t>(first - entries.begin());
    hi = static_cast<size_t>(last - entries.begin());
  }
  live = 0;
  for (size_t i = lo; i < hi; ++i)
    if (!IsDead(i)) ++live;
}

void TzFDTableSQLite::Impl::GoFirst() {
  bof = true;
  if (live == 0) {
    eof = true;
    pos = lo;
    return;
  }
  pos = NextLive(lo);
  eof = false;
}

void TzFDTableSQLite::Impl::AfterRemoval(size_t i) {
  bof = false;
  eof = false;
  if (live == 0) {
    eof = bof = true;
    pos = lo;
    return;
  }
  size_t n = NextLive(std::max(i + 1, lo));
  if (n < hi) {
    pos = n;
    return;
  }
  pos = PriorLive(std::min(i, hi));
}

namespace {

// The keys of one run of rowids, read by one connection.
struct KeyRun {
  std::string arena;
  std::vector<Entry> entries;
  bool sorted = true, ascending = true;  // by key (then rowid); by rowid
  std::exception_ptr error;
};

// Rows of this many rowids and more are read by several connections side by side.
constexpr sqlite3_int64 kRowidsForThreads = 131072;
constexpr unsigned kMostThreads = 4;

}  // namespace

void TzFDTableSQLite::Impl::ScanKeys(const std::vector<int>& fields, bool inRange, FullList& out) {
  std::string sql = "SELECT rowid";
  for (int f : fields) sql += ", " + QuoteIdent(cols[static_cast<size_t>(f)].name);
  sql += " FROM " + table;
  conn->BeginRead();
  // The runs of rowids, each read by a connection of its own (the first by this one) when
  // the table is large and its file can be opened again.
  std::vector<std::pair<sqlite3_int64, sqlite3_int64>> spans;
  {
    Statement ends(db, "SELECT min(rowid), max(rowid) FROM " + table);
    const unsigned threads = std::min(kMostThreads, std::thread::hardware_concurrency());
    if (ends.Step(readContext) && !ends.IsNull(0) && threads > 1 && !conn->file.empty()) {
      const sqlite3_int64 least = ends.Int(0), most = ends.Int(1);
      if (most - least >= kRowidsForThreads) {
        const sqlite3_int64 step = (most - least) / threads + 1;
        for (sqlite3_int64 at = least; at <= most; at += step)
          spans.emplace_back(at, std::min(most, at + step - 1));
      }
    }
  }
  auto read = [&](sqlite3* h, const std::string& query,
                  std::optional<std::pair<sqlite3_int64, sqlite3_int64>> span, KeyRun& run) {
    std::string& ka = run.arena;
    Statement st(h, query);
    if (span) st.Bind(1, span->first).Bind(2, span->second);
    auto less = [&](const Entry& x, const Entry& y) {
      const int c = CompareBytes(ka.data() + x.off, x.len, ka.data() + y.off, y.len);
      return c < 0 || (c == 0 && x.rowid < y.rowid);
    };
    while (st.Step(readContext)) {
      const size_t off = ka.size();
      for (size_t i = 0; i < fields.size(); ++i)
        EncodeColumn(ka, st.Handle(), static_cast<int>(i + 1),
                     cols[static_cast<size_t>(fields[i])].type);
      if (inRange) {
        const std::string_view k(ka.data() + off, ka.size() - off);
        if (!AfterStart(k) || !BeforeEnd(k)) {
          ka.resize(off);
          continue;
        }
      }
      Entry e{st.Int(0), static_cast<std::uint32_t>(off),
              static_cast<std::uint32_t>(ka.size() - off)};
      if (ka.size() >= kDead) throw Exception("Tabela " + table + " grande demais para o índice");
      if (!run.entries.empty()) {
        if (run.sorted && less(e, run.entries.back())) run.sorted = false;
        if (e.rowid <= run.entries.back().rowid) run.ascending = false;
      }
      run.entries.push_back(e);
    }
  };
  std::vector<KeyRun> runs(std::max<size_t>(1, spans.size()));
  if (!spans.empty()) {
    // The runs' room taken here, by this thread, at about the size they will have: what
    // another thread allocates stays with its own heap once freed, in the process's memory.
    size_t perRow = 0;
    for (int f : fields)
      perRow += cols[static_cast<size_t>(f)].type == TFieldType::ftString ? 8 : 9;
    for (size_t r = 0; r < spans.size(); ++r) {
      const auto rows = static_cast<size_t>(spans[r].second - spans[r].first + 1);
      runs[r].entries.reserve(rows);
      runs[r].arena.reserve(rows * perRow);
    }
  }
  if (spans.empty()) {
    read(db, sql, std::nullopt, runs[0]);
  } else {
    const std::string query = sql + " WHERE rowid >= ?1 AND rowid <= ?2";
    std::vector<std::thread> helpers;
    for (size_t r = 1; r < spans.size(); ++r) {
      helpers.emplace_back([&, r] {
        try {
          // Read through a small page cache, not a map: the helper's pages would count
          // twice in the process's memory, once in its map and once in the table's.
          sqlite3* raw = nullptr;
          const int rc = sqlite3_open_v2(conn->file.c_str(), &raw,
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
          sqlite::DbPtr h(raw);
          if (rc != SQLITE_OK) sqlite::Raise(h.get(), readContext);
          // A scan in rowid order needs few pages at a time.
          sqlite::Exec(h.get(), "PRAGMA cache_size=-256");
          read(h.get(), query, spans[r], runs[r]);
        } catch (...) {
          runs[r].error = std::current_exception();
        }
      });
    }
    try {
      read(db, query, spans[0], runs[0]);
    } catch (...) {
      runs[0].error = std::current_exception();
    }
    for (std::thread& t : helpers) t.join();
    for (const KeyRun& run : runs)
      if (run.error) std::rethrow_exception(run.error);
  }
  // The runs one after the other, in rowid order, in room of their size: the room left by
  // growing them would stay with the list.
  size_t bytes = 0, rows = 0;
  for (const KeyRun& run : runs) {
    bytes += run.arena.size();
    rows += run.entries.size();
  }
  if (bytes >= kDead) throw Exception("Tabela " + table + " grande demais para o índice");
  auto keys = std::make_shared<std::string>();
  std::string& ka = *keys;
  ka.reserve(bytes);
  ka += runs[0].arena;
  runs[0].arena = {};
  out.entries.reserve(rows);
  out.entries.insert(out.entries.end(), runs[0].entries.begin(), runs[0].entries.end());
  runs[0].entries = {};
  bool sorted = runs[0].sorted, ascending = runs[0].ascending;
  auto less = [&](const Entry& x, const Entry& y) {
    const int c = CompareBytes(ka.data() + x.off, x.len, ka.data() + y.off, y.len);
    return c < 0 || (c == 0 && x.rowid < y.rowid);
  };
  for (size_t r = 1; r < runs.size(); ++r) {
    KeyRun& run = runs[r];
    const size_t base = ka.size();
    ka += run.arena;
    run.arena = {};
    sorted = sorted && run.sorted;
    ascending = ascending && run.ascending;
    for (size_t i = 0; i < run.entries.size(); ++i) {
      Entry e = run.entries[i];
      e.off += static_cast<std::uint32_t>(base);
      if (i == 0 && !out.entries.empty()) {
        if (sorted && less(e, out.entries.back())) sorted = false;
        if (e.rowid <= out.entries.back().rowid) ascending = false;
      }
      out.entries.push_back(e);
    }
    run.entries = {};
  }
  if (!out.entries.empty()) {
    out.minRowid = out.maxRowid = out.entries.front().rowid;
    for (const Entry& e : out.entries) {
      out.minRowid = std::min(out.minRowid, e.rowid);
      out.maxRowid = std::max(out.maxRowid, e.rowid);
    }
  }
  if (!sorted && !ascending) {
    std::sort(out.entries.begin(), out.entries.end(), less);
  } else if (!sorted) {
    std::vector<TFieldType> types;
    for (int f : fields) types.push_back(cols[static_cast<size_t>(f)].type);
    SortByKey(out.entries, ka.data(), types);
  }
  out.fields = fields;
  out.arena = std::move(keys);
}

std::shared_ptr<TzFDTableSQLite::Impl::FullList> TzFDTableSQLite::Impl::Full(
    const std::vector<int>& fields, bool onlyKept) {
  for (size_t i = 0; i < fullLists.size(); ++i) {
    if (fullLists[i]->fields != fields) continue;
    std::rotate(fullLists.begin() + static_cast<std::ptrdiff_t>(i),
                fullLists.begin() + static_cast<std::ptrdiff_t>(i) + 1, fullLists.end());
    return fullLists.back();
  }
  if (onlyKept) return nullptr;
  auto fl = std::make_shared<FullList>();
  ScanKeys(fields, false, *fl);
  if (fullLists.size() >= kFullLists) fullLists.erase(fullLists.begin());
  fullLists.push_back(fl);
  return fl;
}

const std::vector<std::uint32_t>& TzFDTableSQLite::Impl::FullList::Places() {
  if (placeOf.empty() && !entries.empty()) {
    placeOf.assign(static_cast<size_t>(maxRowid) + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i)
      placeOf[static_cast<size_t>(entries[i].rowid)] = static_cast<std::uint32_t>(i);
  }
  return placeOf;
}

std::pair<size_t, size_t> TzFDTableSQLite::Impl::FullList::Slice(const std::string& prefix) const {
  auto keyOf = [&](const Entry& e) { return std::string_view(arena->data() + e.off, e.len); };
  auto first = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) {
    const auto k = keyOf(e);
    return CompareBytes(k.data(), k.size(), prefix.data(), prefix.size()) < 0;
  });
  auto last = std::partition_point(first, entries.end(), [&](const Entry& e) {
    const auto k = keyOf(e);
    return k.size() >= prefix.size() && std::memcmp(k.data(), prefix.data(), prefix.size()) == 0;
  });
  return {static_cast<size_t>(first - entries.begin()),
          static_cast<size_t>(last - entries.begin())};
}

namespace {

// An equality term whose literal has the kind the field is read as: it holds exactly for
// the rows whose key encoding of the field is the literal's.
bool KeyEquality(const filter_detail::CNode& n) {
  return n.op == FilterOp::Compare && n.cmp == CompareOp::Eq && n.field >= 0 && n.cmpKind == n.read;
}

void EncodeLiteral(std::string& out, const filter_detail::CNode& n) {
  using filter_detail::ValKind;
  switch (n.cmpKind) {
    case ValKind::Int:
      EncodeInt(out, n.i);
      break;
    case ValKind::Bool:
      EncodeInt(out, n.i != 0 ? 1 : 0);
      break;
    case ValKind::Float:
      EncodeDouble(out, n.d);
      break;
    case ValKind::Str:
      EncodeText(out, n.s.data(), n.s.size());
      break;
  }
}

}  // namespace

std::string TzFDTableSQLite::Impl::EqualityPrefix(std::vector<int>& residual) const {
  residual = cf.conjuncts;
  std::string prefix;
  for (int f : indexFields) {
    bool found = false;
    for (size_t r = 0; r < residual.size() && !found; ++r) {
      const filter_detail::CNode& n = cf.nodes[static_cast<size_t>(residual[r])];
      if (!KeyEquality(n) || n.field != f) continue;
      EncodeLiteral(prefix, n);
      residual.erase(residual.begin() + static_cast<std::ptrdiff_t>(r));
      found = true;
    }
    if (!found) break;
  }
  return prefix;
}

std::string TzFDTableSQLite::Impl::EqualityTerms(std::vector<int>& residual,
                                                 std::vector<int>& fields) const {
  std::vector<std::pair<int, int>> terms;  // (field, node)
  std::vector<int> rest;
  for (int r : residual) {
    const filter_detail::CNode& n = cf.nodes[static_cast<size_t>(r)];
    const bool taken =
        KeyEquality(n) &&
        std::none_of(terms.begin(), terms.end(), [&](const auto& t) { return t.first == n.field; });
    if (taken) {
      terms.emplace_back(n.field, r);
    } else {
      rest.push_back(r);
    }
  }
  std::sort(terms.begin(), terms.end());
  std::string key;
  fields.clear();
  for (const auto& [f, r] : terms) {
    fields.push_back(f);
    EncodeLiteral(key, cf.nodes[static_cast<size_t>(r)]);
  }
  residual = std::move(rest);
  return key;
}

void TzFDTableSQLite::Impl::Rebuild() {
  ForgetOffsets();
  lazyFirst = false;
  ViewKey key{indexFields, where, whereArgs};
  // The view left goes to the kept ones, unless it was written since it was built.
  if (viewKey && !(*viewKey == key)) {
    if (keptViews.size() >= kKeptViews) keptViews.erase(keptViews.begin());
    keptViews.push_back({std::move(*viewKey), std::move(arena), std::move(entries)});
  }
  viewKey.reset();
  arena.reset();
  entries.clear();
  dead = 0;
  partial = false;
  auto kept = std::find_if(keptViews.begin(), keptViews.end(),
                           [&](const KeptView& v) { return v.key == key; });
  if (kept != keptViews.end()) {
    arena = std::move(kept->arena);
    entries = std::move(kept->entries);
    keptViews.erase(kept);
  } else if (std::shared_ptr<FullList> had;
             hasRange && where.empty() && !(had = Full(indexFields, true))) {
    // A range on an order read for the first time: only its rows are read and sorted (a
    // look for rows that are seldom there costs no sort of all of them). The view is not
    // kept: another range, or none, reads it anew.
    FullList rows;
    ScanKeys(indexFields, true, rows);
    arena = std::move(rows.arena);
    entries = std::move(rows.entries);
    partial = true;
  } else {
    const std::shared_ptr<FullList> full = Full(indexFields);
    // The keys stay those of the full list: no copy.
    arena = full->arena;
    if (where.empty()) {
      entries = full->entries;
    } else {
      std::vector<int> residual;
      const auto [first, last] = full->Slice(EqualityPrefix(residual));
      // With dense rowids, the other equality terms come from a list sorted by their fields.
      std::vector<int> eqFields;
      std::string eqKey;
      if (full->Dense()) eqKey = EqualityTerms(residual, eqFields);
      RowSet pass;
      if (!residual.empty()) pass = Passing(residual, *full);
      if (!eqFields.empty()) {
        // Their rows, put in index order by their places in the full list.
        const std::shared_ptr<FullList> byTerms = Full(eqFields);
        const auto [a, b] = byTerms->Slice(eqKey);
        const auto& places = full->Places();
        std::vector<std::uint32_t> at;
        at.reserve(b - a);
        for (size_t i = a; i < b; ++i) {
          const sqlite3_int64 id = byTerms->entries[i].rowid;
          if (id < 0 || static_cast<std::uint64_t>(id) >= places.size()) continue;
          const std::uint32_t p = places[static_cast<size_t>(id)];
          if (p < first || p >= last || full->entries[p].rowid != id) continue;
          if (!residual.empty() && !pass.Has(id)) continue;
          at.push_back(p);
        }
        std::sort(at.begin(), at.end());
        entries.reserve(at.size());
        for (std::uint32_t p : at) entries.push_back(full->entries[p]);
      } else {
        for (size_t i = first; i < last; ++i) {
          const Entry& e = full->entries[i];
          if (!residual.empty() && !pass.Has(e.rowid)) continue;
          entries.push_back(e);
        }
      }
    }
  }
  if (!partial) viewKey = std::move(key);
  keyPlace.assign(cols.size(), -1);
  for (size_t k = 0; k < indexFields.size(); ++k) {
    int& place = keyPlace[static_cast<size_t>(indexFields[k])];
    if (place < 0) place = static_cast<int>(k);
  }
  built = true;
  ComputeSlice();
  GoFirst();
  if (keepRowid) {
    for (size_t i = lo; i < hi; ++i)
      if (entries[i].rowid == *keepRowid) {
        pos = i;
        bof = eof = false;
        break;
      }
    keepRowid.reset();
  }
}

size_t TzFDTableSQLite::Impl::Insert(const std::string& key, sqlite3_int64 rowid) {
  // The keys may be shared with a full list or a kept view, which a write drops anyway.
  ForgetOffsets();
  if (arena.use_count() > 1) arena = std::make_shared<std::string>(*arena);
  viewKey.reset();
  const size_t off = arena->size();
  *arena += key;
  if (arena->size() >= kDead) throw Exception("Tabela " + table + " grande demais para o índice");
  Entry e{rowid, static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(key.size())};
  auto it = std::upper_bound(entries.begin(), entries.end(), e,
                             [&](const Entry& a, const Entry& b) { return Less(a, b); });
  const size_t idx = static_cast<size_t>(it - entries.begin());
  entries.insert(it, e);
  // Without a range the view is every entry; with one, its bounds are found anew.
  if (!hasRange) {
    lo = 0;
    hi = entries.size();
    ++live;
  } else {
    ComputeSlice();
  }
  return idx;
}

void TzFDTableSQLite::Impl::MaybeCompact() {
  if (dead < 4096 || dead < entries.size() / 2) return;
  ForgetOffsets();
  const bool had = HasCurrent();
  size_t newPos = 0, w = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (IsDead(i)) continue;
    if (had && i == pos) newPos = w;
    entries[w++] = entries[i];
  }
  entries.resize(w);
  dead = 0;
  ComputeSlice();
  if (had) pos = newPos;
}

size_t TzFDTableSQLite::Impl::KeyOffset(size_t place) const {
  if (offsetsOf != pos) {
    const std::string_view k = Key(pos);
    offsets.resize(indexFields.size());
    size_t at = 0;
    for (size_t j = 0; j < indexFields.size(); ++j) {
      offsets[j] = static_cast<std::uint32_t>(at);
      if (j + 1 < indexFields.size())
        at = SkipEncoded(k, at, cols[static_cast<size_t>(indexFields[j])].type);
    }
    offsetsOf = pos;
  }
  return offsets[place];
}

bool TzFDTableSQLite::Impl::FromKey(size_t i, Variant& out) const {
  const int place = i < keyPlace.size() ? keyPlace[i] : -1;
  if (place < 0) return false;
  DecodeEncoded(Key(pos), KeyOffset(static_cast<size_t>(place)), cols[i].type, out);
  if (!cols[i].signedZero || (!out.IsFloat() && !out.IsDate())) return true;
  return (out.IsFloat() ? out.AsFloat() : out.AsDateTime()) != 0;
}

void TzFDTableSQLite::Impl::Select(size_t i) const {
  if (slot.size() != cols.size()) {
    slot.assign(cols.size(), -1);
    selected.clear();
  }
  if (slot[i] >= 0) return;
  selected.push_back(static_cast<int>(i));
  slot[i] = static_cast<int>(selected.size());  // column 0 is the rowid
  std::string sql = "SELECT rowid";
  for (int c : selected) sql += ", " + QuoteIdent(cols[static_cast<size_t>(c)].name);
  selectRow.reset();
  selectRow.emplace(db, sql + " FROM " + table + " WHERE rowid >= ?1");
}

sqlite3_stmt* TzFDTableSQLite::Impl::Row() const {
  const sqlite3_int64 rowid = entries[pos].rowid;
  Statement& s = *selectRow;
  sqlite3_stmt* h = s.Handle();
  if (sqlite3_stmt_busy(h)) {
    if (rowOn == rowid) return h;
    // Each step passes at least one rowid: a row further on is a seek.
    for (int k = 0; k < kSteps && rowOn < rowid && rowid - rowOn <= kSteps; ++k) {
      if (!s.Step(readContext)) break;
      rowOn = sqlite3_column_int64(h, 0);
      if (rowOn == rowid) return h;
    }
  }
  s.Reset();
  conn->BeginRead();
  s.Bind(1, rowid);
  if (!s.Step(readContext) || (rowOn = sqlite3_column_int64(h, 0)) != rowid) {
    s.Reset();
    throw Exception("Registro " + IntToStr(rowid) + " não encontrado na tabela " + table);
  }
  return h;
}

bool TzFDTableSQLite::Impl::PassesFilter(sqlite3_int64 rowid) {
  if (where.empty()) return true;
  if (!memberRow)
    memberRow.emplace(db, "SELECT 1 FROM " + table + " WHERE rowid = ?1 AND (" + where + ")");
  conn->BeginRead();
  Statement& s = *memberRow;
  ResetGuard guard(s);
  s.Bind(1, rowid);
  for (size_t i = 0; i < whereArgs.size(); ++i) s.BindValue(static_cast<int>(i + 2), whereArgs[i]);
  return s.Step("Erro ao filtrar a tabela " + table);
}

TzFDTableSQLite::Impl::RowSet TzFDTableSQLite::Impl::Passing(const std::vector<int>& terms,
                                                             const FullList& full) {
  std::vector<Variant> args;
  const std::string sql =
      "SELECT rowid FROM " + table + " WHERE " + WhereClause(cf, cols, terms, args, 1);
  Statement st(db, sql);
  for (size_t i = 0; i < args.size(); ++i) st.BindValue(static_cast<int>(i + 1), args[i]);
  conn->BeginRead();
  RowSet set;
  const bool dense = full.minRowid >= 0 &&
                     static_cast<std::uint64_t>(full.maxRowid) < 4 * full.entries.size() + 1024;
  if (dense) set.bits.assign(static_cast<size_t>(full.maxRowid) + 1, false);
  const std::string context = "Erro ao filtrar a tabela " + table;
  while (st.Step(context)) {
    const sqlite3_int64 id = st.Int(0);
    if (!dense) {
      set.ids.insert(id);
    } else if (id >= 0 && id <= full.maxRowid) {
      set.bits[static_cast<size_t>(id)] = true;
    }
  }
  return set;
}

}  // namespace zfis
