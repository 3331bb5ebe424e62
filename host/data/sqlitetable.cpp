// The SQLite table kind.
//
// Storage: one SQLite table; integers and Booleans as INTEGER, Doubles as REAL, texts as
// TEXT, dates as REAL days since 30/12/1899 (the platform's TDateTime, so a date compares
// and filters as the number the memory kind holds). Declared column types map back to
// field types on Open.
//
// View: the rows passing the filter, in a vector sorted by an order-preserving byte
// encoding of their index values, then rowid. That vector gives the index order, key
// search and ranges by binary search (a range is a slice of it), and a cursor that is a
// plain position. Deleted rows and rows edited out of the view become tombstones, so a
// delete in a large table costs no shifting; tombstones are dropped when they pile up.
// While the table is not written, the full sorted rows of the last few orders are kept:
// a change of filter then narrows by the index where its equality terms cover leading
// index fields, and finds the rows passing the other terms with one rowid query (a
// WHERE clause with bound literals); no sort is repeated.
// Row values are fetched by rowid in blocks that follow the cursor (see Impl).
//
// Null sorts first; texts compare byte-wise (case-sensitive), like the memory kind.

#include "host/data/sqlitetable.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "host/data/filter.h"
#include "host/data/filter_eval.h"
#include "host/data/sqlite.h"
#include "host/rtl/rtl.h"

namespace zfis {

using sqlite::QuoteIdent;
using sqlite::ResetGuard;
using sqlite::Statement;

// ---------------------------------------------------------------------------------------
// Connection

struct TFDConnection::Impl {
  sqlite::DbPtr db;
  // The owning table's Close, run before the handle goes: its statements must not
  // outlive the connection.
  std::function<void()> closing;
  // Told after a raw statement, which may have changed rows the table holds in memory.
  std::function<void()> changed;
};

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}
TFDConnection::~TFDConnection() = default;

namespace {
// Params keys are matched without regard to case, as the platform's connection does.
const std::string* FindParam(const std::map<std::string, std::string>& params,
                             const std::string& key) {
  for (const auto& [k, v] : params)
    if (SameText(k, key)) return &v;
  return nullptr;
}
}  // namespace

void TFDConnection::Open() {
  if (impl_->db) return;
  const std::string* path = FindParam(Params, "Database");
  if (!path || path->empty())
    throw Exception("Parâmetro 'Database' da conexão SQLite não informado");
  // A missing file is an error unless the caller asks for creation: a misspelt path must
  // not silently give an empty database.
  const std::string* mode = FindParam(Params, "OpenMode");
  int flags = SQLITE_OPEN_READWRITE;
  if (mode && (SameText(*mode, "CreateUTF8") || SameText(*mode, "CreateUTF16") ||
               SameText(*mode, "Create")))
    flags |= SQLITE_OPEN_CREATE;
  const std::string context = "Erro ao abrir o banco de dados SQLite '" + *path + "'";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path->c_str(), &raw, flags, nullptr);
  sqlite::DbPtr db(raw);
  if (rc != SQLITE_OK) sqlite::Raise(db.get(), context);
  sqlite3_extended_result_codes(db.get(), 1);
  // Opening is lazy in SQLite: read the header page now so a file that is not a database
  // fails here, with SQLite's message, and not at the first query.
  Statement(db.get(), "PRAGMA schema_version", context).Step(context);
  // These files are the provider's scratch copies; like the platform's driver, do not
  // wait for the disk on every autocommitted edit unless told otherwise.
  const std::string* sync = FindParam(Params, "Synchronous");
  const char* pragma = "PRAGMA synchronous=OFF";
  if (sync && SameText(*sync, "Full")) pragma = "PRAGMA synchronous=FULL";
  if (sync && SameText(*sync, "Normal")) pragma = "PRAGMA synchronous=NORMAL";
  if (sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite::Raise(db.get(), context);
  // The report reads these tables in index order, which is random order on disk: map
  // the file and keep a large page cache so a row fetch is a memory access.
  if (sqlite3_exec(db.get(), "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536", nullptr,
                   nullptr, nullptr) != SQLITE_OK)
    sqlite::Raise(db.get(), context);
  impl_->db = std::move(db);
}

void TFDConnection::Close() {
  if (!impl_->db) return;
  if (impl_->closing) impl_->closing();
  impl_->db.reset();
}

bool TFDConnection::Connected() const {
  return impl_->db != nullptr;
}

sqlite3* TFDConnection::Handle() const {
  return impl_->db.get();
}

void TFDConnection::ExecSQL(const std::string& sql) {
  if (!impl_->db) throw Exception("Conexão SQLite não está aberta");
  try {
    sqlite::Exec(impl_->db.get(), sql);
  } catch (...) {
    if (impl_->changed) impl_->changed();
    throw;
  }
  if (impl_->changed) impl_->changed();
}

// ---------------------------------------------------------------------------------------
// Key encoding: memcmp order of the encodings is the index order of the values.
//   null        0x00
//   number      0x01 + 8 bytes big-endian (int64 with the sign flipped; Double with the
//               usual sign-magnitude flip, -0 folded into +0)
//   text        0x01 + bytes, 0x00 escaped as 0x00 0xFF, then 0x00 0x00
// Every value is self-delimiting, so the encoding of leading key values is a prefix of
// the row's key, which is what a partial key search and range need.

namespace {

void PutU64(std::string& out, std::uint64_t u) {
  for (int i = 7; i >= 0; --i) out += static_cast<char>((u >> (i * 8)) & 0xFF);
}
void EncodeInt(std::string& out, std::int64_t v) {
  out += '\x01';
  PutU64(out, static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63));
}
void EncodeDouble(std::string& out, double d) {
  if (d == 0) d = 0;  // -0 and +0 are equal keys
  std::uint64_t u = std::bit_cast<std::uint64_t>(d);
  u = (u & (std::uint64_t{1} << 63)) ? ~u : (u | (std::uint64_t{1} << 63));
  out += '\x01';
  PutU64(out, u);
}
void EncodeText(std::string& out, const char* p, size_t n) {
  out += '\x01';
  for (size_t i = 0; i < n; ++i) {
    out += p[i];
    if (p[i] == '\0') out += '\xFF';
  }
  out += '\0';
  out += '\0';
}

// `v` is already of the field's type (ReadColumn / ConvertToFieldType).
void EncodeValue(std::string& out, const Variant& v, TFieldType t) {
  if (v.IsNull()) {
    out += '\0';
    return;
  }
  switch (t) {
    case TFieldType::ftString: {
      const std::string s = v.AsString();
      EncodeText(out, s.data(), s.size());
      return;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean:
      EncodeInt(out, v.IsBool() ? (v.AsBoolean() ? 1 : 0) : v.AsInt64());
      return;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
      EncodeDouble(out, v.IsDate() ? v.AsDateTime() : v.AsFloat());
      return;
  }
}

// Same bytes as EncodeValue(ReadColumn(...)), without building Variants for the common
// storage classes; the rebuild of a large view spends its time here.
void EncodeColumn(std::string& out, sqlite3_stmt* stmt, int col, TFieldType t) {
  const int st = sqlite3_column_type(stmt, col);
  if (st == SQLITE_NULL) {
    out += '\0';
    return;
  }
  switch (t) {
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      if (st == SQLITE_INTEGER) return EncodeInt(out, sqlite3_column_int64(stmt, col));
      break;
    case TFieldType::ftBoolean:
      if (st == SQLITE_INTEGER) return EncodeInt(out, sqlite3_column_int64(stmt, col) != 0 ? 1 : 0);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
      if (st == SQLITE_FLOAT || st == SQLITE_INTEGER)
        return EncodeDouble(out, sqlite3_column_double(stmt, col));
      break;
    case TFieldType::ftString:
      if (st == SQLITE_TEXT || st == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
        return EncodeText(out, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
      }
      break;
  }
  EncodeValue(out, sqlite::ReadColumn(stmt, col, t), t);
}

// Lexicographic comparison of byte strings (unsigned).
int CompareBytes(const char* a, size_t na, const char* b, size_t nb) {
  const size_t n = std::min(na, nb);
  if (n) {
    int c = std::memcmp(a, b, n);
    if (c) return c;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

struct Column {
  std::string name;
  TFieldType type;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Table

struct TzFDTableSQLite::Impl {
  struct Entry {
    sqlite3_int64 rowid;
    std::uint32_t off;
    std::uint32_t len;  // top bit: tombstone
  };
  static constexpr std::uint32_t kDead = 0x80000000u;

  sqlite3* db = nullptr;
  std::string table;  // quoted
  std::vector<Column> cols;
  std::string columnList;  // quoted, comma-separated

  // Index (field positions) and the filter as SQL.
  std::vector<int> indexFields;
  std::string where;  // "" when no filter applies
  std::vector<Variant> whereArgs;
  filter_detail::CompiledFilter cf;  // the filter in force, when `where` is not empty

  // Filter-passing rows, sorted by (key, rowid), tombstones included.
  std::string arena;
  std::vector<Entry> entries;
  size_t dead = 0;
  bool built = false;
  // What the rebuild puts the cursor on: that rowid when still visible, else the first.
  std::optional<sqlite3_int64> keepRowid;

  // Range as encoded bounds; lo/hi: the slice of entries it selects.
  bool hasRange = false;
  std::vector<Variant> rangeStart, rangeEnd;
  std::string startKey, endKey;
  size_t lo = 0, hi = 0;
  size_t live = 0;  // live entries in [lo, hi)

  // Cursor.
  size_t pos = 0;
  bool eof = true, bof = true;

  // Rows read ahead. Every statement pays for taking and dropping the file lock, which
  // costs more than reading a row; so rows are fetched in blocks that follow the view
  // order, four rows after a jump and doubling while the cursor keeps walking forward.
  static constexpr int kMaxBlockLog = 8;  // 256 rows
  // After a jump: the row and the next few, at about the cost of one (the statement's
  // lock dominates); a walk that reads a few rows at each place needs one fetch per place.
  static constexpr int kJumpBlockLog = 2;
  mutable std::vector<sqlite3_int64> blockIds;  // ascending
  mutable std::vector<Variant> blockValues;     // blockIds.size() rows of cols.size()
  mutable size_t blockEnd = 0;                  // view position after the block's last row
  mutable int blockLog = 0;
  mutable std::vector<std::optional<Statement>> selectBlock;  // [k]: rowid IN (2^k parameters)

  // Edit buffer.
  std::vector<Variant> buffer;
  sqlite3_int64 editRowid = -1;

  std::optional<Statement> updateRow, insertRow, deleteRow, memberRow;

  bool IsDead(size_t i) const { return entries[i].len & kDead; }
  std::string_view Key(size_t i) const {
    return {arena.data() + entries[i].off, entries[i].len & ~kDead};
  }

  void Reset() {
    arena.clear();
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

  void Finalize() {
    selectBlock.clear();
    updateRow.reset();
    insertRow.reset();
    deleteRow.reset();
    memberRow.reset();
  }

  // Encoded key of a row given as values of field type.
  std::string KeyOf(const std::vector<Variant>& row) const {
    std::string k;
    for (int f : indexFields)
      EncodeValue(k, row[static_cast<size_t>(f)], cols[static_cast<size_t>(f)].type);
    return k;
  }

  // Encoded leading key values (converted to the fields' types).
  std::string EncodeKeys(const std::vector<Variant>& keys, const char* what) const {
    if (keys.size() > indexFields.size())
      throw Exception(std::string(what) + ": mais valores (" +
                      IntToStr(static_cast<std::int64_t>(keys.size())) +
                      ") que campos no índice (" +
                      IntToStr(static_cast<std::int64_t>(indexFields.size())) + ")");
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

  // Entry i is at or after the range start.
  bool AfterStart(std::string_view k) const {
    return CompareBytes(k.data(), k.size(), startKey.data(), startKey.size()) >= 0;
  }
  // Entry i is not past the range end (a key that starts with the end bound is inside).
  bool BeforeEnd(std::string_view k) const {
    const size_t n = std::min(k.size(), endKey.size());
    return std::memcmp(k.data(), endKey.data(), n) <= 0;
  }

  void ComputeSlice() {
    if (!hasRange) {
      lo = 0;
      hi = entries.size();
    } else {
      auto first = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) {
        return !AfterStart({arena.data() + e.off, e.len & ~kDead});
      });
      auto last = std::partition_point(first, entries.end(), [&](const Entry& e) {
        return BeforeEnd({arena.data() + e.off, e.len & ~kDead});
      });
      lo = static_cast<size_t>(first - entries.begin());
      hi = static_cast<size_t>(last - entries.begin());
    }
    live = 0;
    for (size_t i = lo; i < hi; ++i)
      if (!IsDead(i)) ++live;
  }

  // First live entry at or after i inside the slice; hi when none.
  size_t NextLive(size_t i) const {
    while (i < hi && IsDead(i)) ++i;
    return i;
  }
  // Last live entry before i inside the slice; npos when none.
  size_t PriorLive(size_t i) const {
    while (i > lo) {
      --i;
      if (!IsDead(i)) return i;
    }
    return std::string::npos;
  }

  void GoFirst() {
    bof = true;
    if (live == 0) {
      eof = true;
      pos = lo;
      return;
    }
    pos = NextLive(lo);
    eof = false;
  }

  // After the entry at `i` left the view: the next visible row, else the previous one.
  void AfterRemoval(size_t i) {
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

  bool HasCurrent() const { return live > 0 && pos >= lo && pos < hi && !IsDead(pos); }

  // Every row in the order of one index, kept while the table is not written: a change
  // of filter, or a return to an earlier order, then costs no sort.
  struct FullList {
    std::vector<int> fields;
    std::string arena;
    std::vector<Entry> entries;  // no tombstones
    sqlite3_int64 minRowid = 0, maxRowid = 0;
  };
  static constexpr size_t kFullLists = 3;
  std::vector<std::unique_ptr<FullList>> fullLists;  // most recently used last

  void DropFullLists() { fullLists.clear(); }

  const FullList& Full() {
    for (size_t i = 0; i < fullLists.size(); ++i) {
      if (fullLists[i]->fields != indexFields) continue;
      std::rotate(fullLists.begin() + static_cast<std::ptrdiff_t>(i),
                  fullLists.begin() + static_cast<std::ptrdiff_t>(i) + 1, fullLists.end());
      return *fullLists.back();
    }
    auto fl = std::make_unique<FullList>();
    fl->fields = indexFields;
    std::string sql = "SELECT rowid";
    for (int f : indexFields) sql += ", " + QuoteIdent(cols[static_cast<size_t>(f)].name);
    Statement st(db, sql + " FROM " + table);
    bool sorted = true;
    auto less = [&](const Entry& a, const Entry& b) {
      const int c = CompareBytes(fl->arena.data() + a.off, a.len, fl->arena.data() + b.off, b.len);
      return c < 0 || (c == 0 && a.rowid < b.rowid);
    };
    const std::string context = "Erro ao ler a tabela " + table;
    while (st.Step(context)) {
      const size_t off = fl->arena.size();
      for (size_t i = 0; i < indexFields.size(); ++i)
        EncodeColumn(fl->arena, st.Handle(), static_cast<int>(i + 1),
                     cols[static_cast<size_t>(indexFields[i])].type);
      Entry e{st.Int(0), static_cast<std::uint32_t>(off),
              static_cast<std::uint32_t>(fl->arena.size() - off)};
      if (fl->arena.size() >= kDead)
        throw Exception("Tabela " + table + " grande demais para o índice");
      if (fl->entries.empty()) fl->minRowid = fl->maxRowid = e.rowid;
      fl->minRowid = std::min(fl->minRowid, e.rowid);
      fl->maxRowid = std::max(fl->maxRowid, e.rowid);
      if (sorted && !fl->entries.empty() && less(e, fl->entries.back())) sorted = false;
      fl->entries.push_back(e);
    }
    if (!sorted) std::sort(fl->entries.begin(), fl->entries.end(), less);
    if (fullLists.size() >= kFullLists) fullLists.erase(fullLists.begin());
    fullLists.push_back(std::move(fl));
    return *fullLists.back();
  }

  // The rowids of the rows passing the given terms of the filter.
  struct RowSet {
    std::vector<bool> bits;  // when every rowid is small and not negative
    std::unordered_set<sqlite3_int64> ids;
    bool Has(sqlite3_int64 id) const {
      if (!bits.empty() || ids.empty())
        return id >= 0 && static_cast<size_t>(id) < bits.size() && bits[static_cast<size_t>(id)];
      return ids.count(id) != 0;
    }
  };
  RowSet Passing(const std::vector<int>& conjuncts, const FullList& full);

  // The filter's equality terms on leading index fields, as an encoded key prefix; the
  // other terms are left in `residual`.
  std::string EqualityPrefix(std::vector<int>& residual) const {
    using filter_detail::ValKind;
    residual = cf.conjuncts;
    std::string prefix;
    for (int f : indexFields) {
      bool found = false;
      for (size_t r = 0; r < residual.size() && !found; ++r) {
        const filter_detail::CNode& n = cf.nodes[static_cast<size_t>(residual[r])];
        if (n.op != FilterOp::Compare || n.cmp != CompareOp::Eq || n.field != f ||
            n.cmpKind != n.read)
          continue;
        switch (n.cmpKind) {
          case ValKind::Int:
            EncodeInt(prefix, n.i);
            break;
          case ValKind::Bool:
            EncodeInt(prefix, n.i != 0 ? 1 : 0);
            break;
          case ValKind::Float:
            EncodeDouble(prefix, n.d);
            break;
          case ValKind::Str:
            EncodeText(prefix, n.s.data(), n.s.size());
            break;
        }
        residual.erase(residual.begin() + static_cast<std::ptrdiff_t>(r));
        found = true;
      }
      if (!found) break;
    }
    return prefix;
  }

  void Rebuild() {
    arena.clear();
    entries.clear();
    dead = 0;
    const FullList& full = Full();
    if (where.empty()) {
      arena = full.arena;
      entries = full.entries;
    } else {
      std::vector<int> residual;
      const std::string prefix = EqualityPrefix(residual);
      auto keyOf = [&](const Entry& e) {
        return std::string_view(full.arena.data() + e.off, e.len);
      };
      auto first =
          std::partition_point(full.entries.begin(), full.entries.end(), [&](const Entry& e) {
            const auto k = keyOf(e);
            return CompareBytes(k.data(), k.size(), prefix.data(), prefix.size()) < 0;
          });
      auto last = std::partition_point(first, full.entries.end(), [&](const Entry& e) {
        const auto k = keyOf(e);
        return k.size() >= prefix.size() &&
               std::memcmp(k.data(), prefix.data(), prefix.size()) == 0;
      });
      RowSet pass;
      if (!residual.empty()) pass = Passing(residual, full);
      for (auto it = first; it != last; ++it) {
        if (!residual.empty() && !pass.Has(it->rowid)) continue;
        const auto k = keyOf(*it);
        entries.push_back({it->rowid, static_cast<std::uint32_t>(arena.size()), it->len});
        arena.append(k.data(), k.size());
      }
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

  bool Less(const Entry& a, const Entry& b) const {
    int c =
        CompareBytes(arena.data() + a.off, a.len & ~kDead, arena.data() + b.off, b.len & ~kDead);
    return c < 0 || (c == 0 && a.rowid < b.rowid);
  }

  void EnsureBuilt() {
    if (!built) Rebuild();
  }

  // Marks entry i dead and keeps the counts.
  void Kill(size_t i) {
    entries[i].len |= kDead;
    ++dead;
    if (i >= lo && i < hi) --live;
  }

  // Inserts a live entry in sorted place; returns its index. The slice is recomputed.
  size_t Insert(const std::string& key, sqlite3_int64 rowid) {
    const size_t off = arena.size();
    arena += key;
    if (arena.size() >= kDead) throw Exception("Tabela " + table + " grande demais para o índice");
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

  // Drops tombstones once they outweigh the live rows; keeps the cursor on its row.
  void MaybeCompact() {
    if (dead < 4096 || dead < entries.size() / 2) return;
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

  sqlite3_int64 CurrentRowid() const { return entries[pos].rowid; }

  void DropBlock() const {
    blockIds.clear();
    blockValues.clear();
    blockEnd = 0;
    blockLog = 0;
  }

  // The values of the current row (cols.size() of them), from the block or read anew.
  const Variant* CurrentValues() const {
    const sqlite3_int64 rowid = entries[pos].rowid;
    auto it = std::lower_bound(blockIds.begin(), blockIds.end(), rowid);
    if (it != blockIds.end() && *it == rowid)
      return &blockValues[static_cast<size_t>(it - blockIds.begin()) * cols.size()];
    const bool walking = !blockIds.empty() && pos >= blockEnd && NextLive(blockEnd) == pos;
    blockLog = walking ? std::min(blockLog + 1, kMaxBlockLog) : kJumpBlockLog;
    std::vector<sqlite3_int64> ids;
    const size_t want = size_t{1} << blockLog;
    size_t i = pos;
    for (; i < hi && ids.size() < want; ++i)
      if (!IsDead(i)) ids.push_back(entries[i].rowid);
    blockEnd = i;

    if (selectBlock.size() <= static_cast<size_t>(blockLog)) selectBlock.resize(kMaxBlockLog + 1);
    std::optional<Statement>& st = selectBlock[static_cast<size_t>(blockLog)];
    if (!st) {
      std::string sql = "SELECT rowid, " + columnList + " FROM " + table + " WHERE rowid IN (";
      for (size_t k = 0; k < want; ++k)
        sql.append(k ? ", ?" : "?").append(IntToStr(static_cast<std::int64_t>(k + 1)));
      st.emplace(db, sql + ")");
    }
    Statement& s = *st;
    ResetGuard guard(s);
    for (size_t k = 0; k < want; ++k)  // a short block repeats its first row
      s.Bind(static_cast<int>(k + 1), k < ids.size() ? ids[k] : ids[0]);
    std::vector<std::pair<sqlite3_int64, size_t>> order;
    std::vector<Variant> values;
    values.reserve(ids.size() * cols.size());
    const std::string context = "Erro ao ler a tabela " + table;
    while (s.Step(context)) {
      order.emplace_back(s.Int(0), order.size());
      for (size_t c = 0; c < cols.size(); ++c)
        values.push_back(s.Read(static_cast<int>(c + 1), cols[c].type));
    }
    std::sort(order.begin(), order.end());
    blockIds.clear();
    blockValues.clear();
    for (const auto& [id, at] : order) {
      if (!blockIds.empty() && blockIds.back() == id) continue;
      blockIds.push_back(id);
      for (size_t c = 0; c < cols.size(); ++c)
        blockValues.push_back(std::move(values[at * cols.size() + c]));
    }
    it = std::lower_bound(blockIds.begin(), blockIds.end(), rowid);
    if (it == blockIds.end() || *it != rowid)
      throw Exception("Registro " + IntToStr(rowid) + " não encontrado na tabela " + table);
    return &blockValues[static_cast<size_t>(it - blockIds.begin()) * cols.size()];
  }

  // Whether a stored row passes the filter.
  bool PassesFilter(sqlite3_int64 rowid) {
    if (where.empty()) return true;
    if (!memberRow)
      memberRow.emplace(db, "SELECT 1 FROM " + table + " WHERE rowid = ?1 AND (" + where + ")");
    Statement& s = *memberRow;
    ResetGuard guard(s);
    s.Bind(1, rowid);
    for (size_t i = 0; i < whereArgs.size(); ++i)
      s.BindValue(static_cast<int>(i + 2), whereArgs[i]);
    return s.Step("Erro ao filtrar a tabela " + table);
  }
};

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
        args_.push_back(Variant(static_cast<long long>(n.i)));
        // A Boolean field read as an integer is 0 or 1, whatever non-zero value is stored.
        if (n.read == ValKind::Bool) lhs = Cat({"(", lhs, " <> 0)"});
        break;
      case ValKind::Float:
        args_.push_back(Variant(n.d));
        break;
      case ValKind::Str:
        args_.push_back(Variant(n.s));
        rhs += " COLLATE BINARY";
        break;
      case ValKind::Bool:
        args_.push_back(Variant(static_cast<long long>(n.i != 0 ? 1 : 0)));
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
    return QuoteIdent(cols_.at(static_cast<size_t>(field)).name);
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

TzFDTableSQLite::Impl::RowSet TzFDTableSQLite::Impl::Passing(const std::vector<int>& terms,
                                                             const FullList& full) {
  std::vector<Variant> args;
  const std::string sql =
      "SELECT rowid FROM " + table + " WHERE " + WhereBuilder(cf, cols, args, 1).Build(terms);
  Statement st(db, sql);
  for (size_t i = 0; i < args.size(); ++i) st.BindValue(static_cast<int>(i + 1), args[i]);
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

TzFDTableSQLite::TzFDTableSQLite()
    : connection_(std::make_unique<TFDConnection>()), impl_(std::make_unique<Impl>()) {
  connection_->impl_->closing = [this] { Close(); };
  connection_->impl_->changed = [this] {
    if (!Active()) return;
    impl_->DropBlock();
    impl_->DropFullLists();
    if (impl_->built && impl_->HasCurrent()) impl_->keepRowid = impl_->CurrentRowid();
    impl_->built = false;
  };
}

TzFDTableSQLite::~TzFDTableSQLite() {
  connection_->impl_->closing = nullptr;
  connection_->impl_->changed = nullptr;
  impl_->Finalize();
}

void TzFDTableSQLite::CreateTable(const std::vector<TFieldDef>& defs) {
  if (defs.empty()) throw Exception("CreateTable: nenhum campo definido");
  if (TableName.empty()) throw Exception("Nome da tabela SQLite não informado");
  for (size_t i = 0; i < defs.size(); ++i) {
    if (Trim(defs[i].Name).empty() || defs[i].Name != Trim(defs[i].Name))
      throw Exception("Nome de campo inválido: '" + defs[i].Name + "'");
    for (size_t j = 0; j < i; ++j)
      if (SameText(defs[i].Name, defs[j].Name))
        throw Exception("Campo '" + defs[i].Name + "' definido mais de uma vez");
  }
  Close();
  connection_->Open();
  std::string sql = "DROP TABLE IF EXISTS " + QuoteIdent(TableName) + "; CREATE TABLE " +
                    QuoteIdent(TableName) + " (";
  for (size_t i = 0; i < defs.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdent(defs[i].Name) + " " + sqlite::DeclaredType(defs[i].DataType);
  }
  sql += ")";
  connection_->ExecSQL(sql);
  Open();
}

void TzFDTableSQLite::AppendRecords(const std::vector<std::vector<Variant>>& rows) {
  if (!Active()) throw Exception("Tabela " + TableName + " não está aberta");
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].size() > m.cols.size())
      throw Exception("Registro " + IntToStr(static_cast<std::int64_t>(r + 1)) + " com " +
                      IntToStr(static_cast<std::int64_t>(rows[r].size())) + " valores; a tabela " +
                      TableName + " tem " + IntToStr(static_cast<std::int64_t>(m.cols.size())) +
                      " campos");
  // The view is read anew at the next move: on the first row after the rows went in, on
  // the current row when nothing did.
  m.DropBlock();
  m.DropFullLists();
  if (m.built && m.HasCurrent()) m.keepRowid = m.CurrentRowid();
  m.built = false;
  sqlite::Transaction t(m.db);
  Statement& s = *m.insertRow;
  const std::string context = "Erro ao incluir na tabela " + TableName;
  for (const auto& row : rows) {
    // Missing trailing values are nulls.
    for (size_t i = 0; i < m.cols.size(); ++i) {
      if (i >= row.size()) {
        s.BindNull(static_cast<int>(i + 1));
        continue;
      }
      try {
        s.BindValue(static_cast<int>(i + 1), ConvertToFieldType(row[i], m.cols[i].type));
      } catch (const Exception& e) {
        throw Exception("Campo '" + m.cols[i].name + "': " + e.Message());
      }
    }
    s.Run(context);
  }
  t.Commit();
  m.keepRowid.reset();
}

void TzFDTableSQLite::Open() {
  if (Active()) return;
  if (TableName.empty()) throw Exception("Nome da tabela SQLite não informado");
  connection_->Open();
  Impl& m = *impl_;
  m.Reset();
  m.Finalize();
  m.db = connection_->Handle();
  m.table = QuoteIdent(TableName);

  std::vector<Column> cols;
  {
    Statement st(m.db, "SELECT name, type FROM pragma_table_info(?1)");
    st.Bind(1, TableName);
    while (st.Step("Erro ao ler a estrutura da tabela " + TableName))
      cols.push_back({st.Text(0), sqlite::FieldTypeFromDeclared(st.Text(1))});
  }
  if (cols.empty())
    throw Exception("Tabela '" + TableName + "' não encontrada no banco de dados SQLite '" +
                    *FindParam(connection_->Params, "Database") + "'");

  std::string list, params;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) {
      list += ", ";
      params += ", ";
    }
    list += QuoteIdent(cols[i].name);
    params.append("?").append(IntToStr(static_cast<std::int64_t>(i + 1)));
  }
  m.cols = cols;
  m.columnList = list;
  m.insertRow.emplace(m.db, "INSERT INTO " + m.table + " (" + list + ") VALUES (" + params + ")");
  std::string set;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) set += ", ";
    set.append(QuoteIdent(cols[i].name))
        .append(" = ?")
        .append(IntToStr(static_cast<std::int64_t>(i + 1)));
  }
  m.updateRow.emplace(m.db, "UPDATE " + m.table + " SET " + set + " WHERE rowid = ?" +
                                IntToStr(static_cast<std::int64_t>(cols.size() + 1)));
  m.deleteRow.emplace(m.db, "DELETE FROM " + m.table + " WHERE rowid = ?1");

  // Keep the fields (and references to them) when the structure did not change.
  std::vector<TFieldDef> defs;
  for (const auto& c : cols) defs.push_back({c.name, c.type});
  const auto old = FieldDefs();
  bool same = old.size() == defs.size();
  for (size_t i = 0; same && i < defs.size(); ++i)
    same = old[i].Name == defs[i].Name && old[i].DataType == defs[i].DataType;
  if (!same) DefineFields(defs);
  SetState(TDataSetState::dsBrowse);
  try {
    IndexChanged();
    FilterChanged();
  } catch (...) {
    Close();
    throw;
  }
}

void TzFDTableSQLite::Close() {
  Impl& m = *impl_;
  m.Finalize();
  m.Reset();
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  m.db = nullptr;
  SetState(TDataSetState::dsInactive);
}

namespace {
void CheckActive(const TDataSet& ds, const std::string& name) {
  if (!ds.Active()) throw Exception("Tabela " + name + " não está aberta");
}
}  // namespace

void TzFDTableSQLite::First() {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  impl_->EnsureBuilt();
  impl_->GoFirst();
}

void TzFDTableSQLite::Next() {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (m.live == 0 || m.eof) {
    m.eof = true;
    return;
  }
  const size_t n = m.NextLive(m.pos + 1);
  if (n < m.hi) {
    m.pos = n;
    m.bof = false;
  } else {
    m.eof = true;
  }
}

void TzFDTableSQLite::Prior() {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (m.live == 0 || m.bof) {
    m.bof = true;
    return;
  }
  const size_t p = m.PriorLive(m.pos);
  if (p != std::string::npos) {
    m.pos = p;
    m.eof = false;
  } else {
    m.bof = true;
  }
}

void TzFDTableSQLite::Last() {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  m.EnsureBuilt();
  m.eof = true;
  if (m.live == 0) {
    m.bof = true;
    return;
  }
  m.pos = m.PriorLive(m.hi);
  m.bof = false;
}

bool TzFDTableSQLite::Eof() const {
  if (!Active()) return true;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return impl_->eof;
}

bool TzFDTableSQLite::Bof() const {
  if (!Active()) return true;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return impl_->bof;
}

int TzFDTableSQLite::RecordCount() const {
  if (!Active()) return 0;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return static_cast<int>(impl_->live);
}

void TzFDTableSQLite::Edit() {
  CheckActive(*this, TableName);
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return;
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (!m.HasCurrent()) {
    Append();  // as the platform: editing an empty view inserts
    return;
  }
  const Variant* row = m.CurrentValues();
  m.buffer.assign(row, row + m.cols.size());
  m.editRowid = m.CurrentRowid();
  SetState(TDataSetState::dsEdit);
}

void TzFDTableSQLite::Append() {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  m.EnsureBuilt();
  m.buffer.assign(m.cols.size(), Variant());
  m.editRowid = -1;
  SetState(TDataSetState::dsInsert);
}

void TzFDTableSQLite::Post() {
  CheckActive(*this, TableName);
  const TDataSetState st = State();
  if (st == TDataSetState::dsBrowse) return;
  Impl& m = *impl_;
  sqlite3* db = m.db;
  sqlite3_int64 rowid = m.editRowid;
  if (st == TDataSetState::dsEdit) {
    Statement& s = *m.updateRow;
    for (size_t i = 0; i < m.buffer.size(); ++i) s.BindValue(static_cast<int>(i + 1), m.buffer[i]);
    s.Bind(static_cast<int>(m.buffer.size() + 1), rowid);
    s.Run("Erro ao gravar na tabela " + TableName);
  } else {
    Statement& s = *m.insertRow;
    for (size_t i = 0; i < m.buffer.size(); ++i) s.BindValue(static_cast<int>(i + 1), m.buffer[i]);
    s.Run("Erro ao incluir na tabela " + TableName);
    rowid = sqlite3_last_insert_rowid(db);
  }
  SetState(TDataSetState::dsBrowse);
  m.DropBlock();
  m.DropFullLists();
  const std::string key = m.KeyOf(m.buffer);
  m.buffer.clear();
  if (!m.built || (st == TDataSetState::dsEdit && !(m.HasCurrent() && m.CurrentRowid() == rowid))) {
    // The view is read anew (anyway, or because the edited row is no longer where the
    // cursor is); it lands on this row if visible.
    m.built = false;
    m.keepRowid = rowid;
    return;
  }
  const bool member = m.PassesFilter(rowid);
  if (st == TDataSetState::dsEdit) {
    size_t old = m.pos;
    if (member && m.Key(old) == key) {  // same place, still visible
      m.eof = m.bof = false;
      return;
    }
    m.Kill(old);
    if (member) {
      const size_t idx = m.Insert(key, rowid);
      if (idx <= old) ++old;
      if (idx >= m.lo && idx < m.hi) {
        m.pos = idx;
        m.eof = m.bof = false;
        m.MaybeCompact();
        return;
      }
    }
    m.AfterRemoval(old);
    m.MaybeCompact();
  } else {
    const bool had = m.HasCurrent();
    size_t cur = m.pos;
    if (member) {
      const size_t idx = m.Insert(key, rowid);
      if (idx <= cur) ++cur;
      if (idx >= m.lo && idx < m.hi) {
        m.pos = idx;
        m.eof = m.bof = false;
        return;
      }
    }
    if (had) {  // the row that was current before Append, as after Cancel
      m.pos = cur;
      m.eof = m.bof = false;
    } else {
      m.GoFirst();
    }
  }
}

void TzFDTableSQLite::Cancel() {
  const TDataSetState st = State();
  if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) return;
  Impl& m = *impl_;
  m.buffer.clear();
  m.editRowid = -1;
  SetState(TDataSetState::dsBrowse);
  if (st == TDataSetState::dsInsert && m.built) {
    // Back on the row that was current before Append.
    if (m.HasCurrent()) {
      m.eof = m.bof = false;
    } else {
      m.GoFirst();
    }
  }
}

void TzFDTableSQLite::Delete() {
  CheckActive(*this, TableName);
  if (State() == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (!m.HasCurrent())
    throw Exception("Tabela " + TableName + " vazia: não há registro para excluir");
  m.deleteRow->Bind(1, m.CurrentRowid()).Run("Erro ao excluir da tabela " + TableName);
  m.DropBlock();
  m.DropFullLists();
  const size_t old = m.pos;
  m.Kill(old);
  m.AfterRemoval(old);
  m.MaybeCompact();
}

bool TzFDTableSQLite::FindKey(const std::vector<Variant>& keys) {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  if (m.indexFields.empty())
    throw Exception("FindKey: a tabela " + TableName + " não tem índice ativo");
  const std::string k = m.EncodeKeys(keys, "FindKey");
  m.EnsureBuilt();
  auto first = m.entries.begin() + static_cast<std::ptrdiff_t>(m.lo);
  auto last = m.entries.begin() + static_cast<std::ptrdiff_t>(m.hi);
  auto it = std::partition_point(first, last, [&](const Impl::Entry& e) {
    return CompareBytes(m.arena.data() + e.off, e.len & ~Impl::kDead, k.data(), k.size()) < 0;
  });
  for (size_t i = static_cast<size_t>(it - m.entries.begin()); i < m.hi; ++i) {
    const std::string_view key = m.Key(i);
    if (key.size() < k.size() || std::memcmp(key.data(), k.data(), k.size()) != 0) break;
    if (m.IsDead(i)) continue;
    m.pos = i;
    m.eof = m.bof = false;
    return true;
  }
  return false;
}

void TzFDTableSQLite::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  CheckActive(*this, TableName);
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  if (m.indexFields.empty())
    throw Exception("SetRange: a tabela " + TableName + " não tem índice ativo");
  std::string s = m.EncodeKeys(start, "SetRange");
  std::string e = m.EncodeKeys(end, "SetRange");
  m.rangeStart = start;
  m.rangeEnd = end;
  m.startKey = std::move(s);
  m.endKey = std::move(e);
  m.hasRange = true;
  if (m.built) {
    m.ComputeSlice();
    m.GoFirst();
  } else {
    m.keepRowid.reset();
    m.Rebuild();
  }
}

void TzFDTableSQLite::CancelRange() {
  Impl& m = *impl_;
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  if (m.built) {
    m.ComputeSlice();
    m.GoFirst();
  }
}

bool TzFDTableSQLite::HasRange() const {
  return impl_->hasRange;
}

Variant TzFDTableSQLite::GetFieldValue(int index) const {
  const Impl& m = *impl_;
  if (!Active()) throw Exception("Tabela " + TableName + " não está aberta");
  const auto i = static_cast<size_t>(index);
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return m.buffer.at(i);
  const_cast<Impl&>(m).EnsureBuilt();
  if (!m.HasCurrent()) return Variant();
  if (i >= m.cols.size()) throw Exception("Índice de campo fora dos limites");
  return m.CurrentValues()[i];
}

void TzFDTableSQLite::SetFieldValue(int index, const Variant& v) {
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    throw Exception("Tabela " + TableName + " não está em modo de edição");
  Impl& m = *impl_;
  const auto i = static_cast<size_t>(index);
  m.buffer.at(i) = ConvertToFieldType(v, m.cols.at(i).type);
}

void TzFDTableSQLite::FilterChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  std::string where;
  std::vector<Variant> args;
  const auto tree = FilterTree();
  if (Filtered() && tree) {
    // Literals are numbered from ?2 so one clause serves the view query and the member
    // query, which binds the rowid as ?1.
    filter_detail::CompiledFilter cf = filter_detail::CompileFilter(*tree, FieldDefs());
    where = WhereBuilder(cf, m.cols, args, 2).Build();
    m.cf = std::move(cf);
  }
  if (where.empty() && m.where.empty() && m.built) return;
  if (where.empty()) m.cf = {};
  m.where = std::move(where);
  m.whereArgs = std::move(args);
  m.memberRow.reset();
  m.built = false;
  m.keepRowid.reset();
}

void TzFDTableSQLite::IndexChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  std::vector<int> idx;
  for (const auto& name : SplitFieldList(IndexFieldNames())) {
    const int f = FieldIndex(name);
    if (f < 0)
      throw Exception("Campo '" + name + "' do índice não encontrado na tabela " + TableName);
    idx.push_back(f);
  }
  if (m.built && idx == m.indexFields) {
    // Same order: only the cursor settles as after any change of order.
    m.hasRange = false;
    m.rangeStart.clear();
    m.rangeEnd.clear();
    const bool had = m.HasCurrent();
    const size_t cur = m.pos;
    m.ComputeSlice();
    if (had) {
      m.pos = cur;
      m.eof = m.bof = false;
    } else {
      m.GoFirst();
    }
    return;
  }
  // Keep the current row current across a change of order.
  std::optional<sqlite3_int64> keep;
  if (m.built && m.HasCurrent()) keep = m.CurrentRowid();
  m.indexFields = std::move(idx);
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  m.built = false;
  m.keepRowid = keep;
}

}  // namespace zfis
