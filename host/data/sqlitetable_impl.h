#pragma once
// The SQLite table kind's insides, shared by its files: the connection's state, and the view
// (sqlite_view.cpp) that the dataset (sqlitetable.cpp) moves over. Private to host/data.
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
// index fields, finds the rows of its other equality terms in a list kept sorted by their
// fields, and the rows passing the remaining terms with one rowid query (a WHERE clause
// with bound literals); no sort is repeated. Views share the keys of the full list they
// come from, and the last few views left (by order, filter) are kept for a return to them.
// Index fields are decoded from the view's keys; other values are read from one statement
// left on the last row read, under a read transaction the connection holds between writes
// (see Impl and TFDConnection::Impl).
//
// Null sorts first; texts compare byte-wise (case-sensitive), like the memory kind.

#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host/data/filter_eval.h"
#include "host/data/sqlite.h"
#include "host/data/sqlite_key.h"
#include "host/data/sqlite_sort.h"
#include "host/data/sqlite_where.h"
#include "host/data/sqlitetable.h"

namespace zfis {

struct TFDConnection::Impl {
  sqlite::DbPtr db;
  // A read transaction held from the first read to the next write or close: without it
  // every statement takes and drops the file's lock and looks for a hot journal, which
  // costs more than reading a row. A write by any connection of this process to the same
  // file ends it first (a held shared lock would make that write fail as busy).
  bool reading = false;
  std::string file;  // SQLite's full name of the main file, the key of the registry

  void BeginRead();
  void EndRead();
  // Ends the reads of every connection of this process to this file, this one included.
  void BeforeWrite();
  void Register();
  void Unregister();
  // The open connections of this process, by file.
  static std::mutex& RegistryMutex();
  static std::multimap<std::string, Impl*>& Registry();
  // The owning table's Close, run before the handle goes: its statements must not
  // outlive the connection.
  std::function<void()> closing;
  // Told after a raw statement, which may have changed rows the table holds in memory.
  std::function<void()> changed;
  // Waits for the owning table's rows going in on its own thread (never raises: their
  // failure is the table's to raise), before another thread's use of the handle.
  std::function<void()> wait;
};

namespace sqlite_table {
// Params keys are matched without regard to case, as the platform's connection does.
const std::string* FindParam(const std::map<std::string, std::string>& params,
                             const std::string& key);
}  // namespace sqlite_table

struct TzFDTableSQLite::Impl {
  using Entry = sqlite_table::Entry;
  static constexpr std::uint32_t kDead = 0x80000000u;

  sqlite3* db = nullptr;
  TFDConnection::Impl* conn = nullptr;
  std::string table;  // quoted
  std::vector<sqlite_table::Column> cols;
  std::string columnList;  // quoted, comma-separated

  // Index (field positions) and the filter as SQL.
  std::vector<int> indexFields;
  std::string where;  // "" when no filter applies
  std::vector<Variant> whereArgs;
  filter_detail::CompiledFilter cf;  // the filter in force, when `where` is not empty

  // Filter-passing rows, sorted by (key, rowid), tombstones included. The keys may be
  // shared with a full list and kept views: a write copies them before adding one.
  std::shared_ptr<std::string> arena = std::make_shared<std::string>();
  std::vector<Entry> entries;
  size_t dead = 0;
  bool built = false;
  // What the rebuild puts the cursor on: that rowid when still visible, else the first.
  std::optional<sqlite3_int64> keepRowid;
  // First on a view not built, in the rows' own order (no index, filter or range): the
  // cursor is on the row of the smallest rowid, where the rebuild would put it, and the
  // view is built at the first move or read. The provider positions its tables so before
  // the report orders them, which then reads no list in the rows' own order.
  bool lazyFirst = false;
  // The rowid of the current row, when there is one: as the view holds it, or as a lazy
  // First left it (one look-up).
  std::optional<sqlite3_int64> CurrentIfAny();

  // Range as encoded bounds; lo/hi: the slice of entries it selects.
  bool hasRange = false;
  std::vector<Variant> rangeStart, rangeEnd;
  std::string startKey, endKey;
  size_t lo = 0, hi = 0;
  size_t live = 0;  // live entries in [lo, hi)

  // Cursor.
  size_t pos = 0;
  bool eof = true, bof = true;

  // The current row: one statement, "rowid >= ?", left on the last row read. Under the
  // connection's read transaction a seek costs about a microsecond; a row a few rowids on
  // (a view in the order the rows went in) is reached by stepping. Only the columns asked
  // for are read, and only they are selected: a column first asked for joins the
  // statement for good (at most once per column), since every selected column is decoded
  // at each step. Valid while the statement is busy: a write, or the end of the read
  // transaction, resets it.
  static constexpr int kSteps = 4;  // steps forward tried before a new seek
  mutable std::optional<sqlite::Statement> selectRow;
  mutable sqlite3_int64 rowOn = 0;    // the rowid selectRow is on
  mutable std::vector<int> slot;      // each column's place in selectRow; -1: not selected
  mutable std::vector<int> selected;  // the columns selectRow reads, in its order
  std::string readContext;            // the message of a failed read

  // Edit buffer.
  std::vector<Variant> buffer;
  sqlite3_int64 editRowid = -1;

  std::optional<sqlite::Statement> updateRow, insertRow, deleteRow, memberRow;

  static constexpr size_t kRowsPerInsert = 64;
  std::optional<sqlite::Statement> insertMany;  // kRowsPerInsert rows (or fewer if the
                                                // parameters run short), made when first used

  // Rows appended one at a time (AppendQueued), written a batch at a time by a thread of
  // their own while the caller reads the next: `filling` takes rows until full, then goes
  // to the thread as `handed`, whose buffer comes back to be filled again (its values
  // assigned over, which reuses their texts' room). While the thread writes, the handle
  // and the insert statements are its alone.
  static constexpr size_t kQueuedRows = 2048;
  struct Queue {
    std::vector<Variant> filling, handed;  // rows of cols.size() values
    size_t fillingRows = 0, handedRows = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool work = false;  // `handed` waits for the thread, or is being written
    bool stop = false;
    std::exception_ptr error;  // the writing's failure; the batches after it are dropped
    std::thread thread;
  };
  std::unique_ptr<Queue> queue;  // from the first queued row until Settle
  void StartQueue(const std::string& tableName);
  void HandOver();  // waits for the thread to be free and gives it `filling`
  // Hands over the rows left, waits for the thread and ends it; never raises (the failure
  // waits for Settle). For the connection, before another use of the handle.
  void Wait() noexcept;
  // Wait, then raises the writing's failure once, or settles the view after the rows.
  void Settle();
  // Binds and inserts `count` rows in one transaction, row r's values from row(r, width)
  // (a missing trailing value is a null): what an append does once the view let go.
  template <class RowAt>
  void InsertRows(size_t count, RowAt row, const std::string& context);

  bool IsDead(size_t i) const { return entries[i].len & kDead; }
  std::string_view Key(size_t i) const {
    return {arena->data() + entries[i].off, entries[i].len & ~kDead};
  }

  void Reset();

  void Finalize() {
    selectRow.reset();
    slot.clear();
    selected.clear();
    updateRow.reset();
    insertRow.reset();
    insertMany.reset();
    deleteRow.reset();
    memberRow.reset();
  }

  // Encoded key of a row given as values of field type.
  std::string KeyOf(const std::vector<Variant>& row) const {
    std::string k;
    for (int f : indexFields)
      sqlite_table::EncodeValue(k, row[static_cast<size_t>(f)], cols[static_cast<size_t>(f)].type);
    return k;
  }

  // Encoded leading key values (converted to the fields' types); no more than the index's.
  std::string EncodeKeys(const std::vector<Variant>& keys) const;

  // Entry i is at or after the range start.
  bool AfterStart(std::string_view k) const {
    return sqlite_table::CompareBytes(k.data(), k.size(), startKey.data(), startKey.size()) >= 0;
  }
  // Entry i is not past the range end (a key that starts with the end bound is inside).
  bool BeforeEnd(std::string_view k) const {
    const size_t n = std::min(k.size(), endKey.size());
    return std::memcmp(k.data(), endKey.data(), n) <= 0;
  }

  void ComputeSlice();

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

  void GoFirst();

  // After the entry at `i` left the view: the next visible row, else the previous one.
  void AfterRemoval(size_t i);

  bool HasCurrent() const { return live > 0 && pos >= lo && pos < hi && !IsDead(pos); }

  // Every row in the order of one index, kept while the table is not written: a change
  // of filter, or a return to an earlier order, then costs no sort.
  struct FullList {
    std::vector<int> fields;
    std::shared_ptr<std::string> arena;  // not written while shared
    std::vector<Entry> entries;          // no tombstones
    sqlite3_int64 minRowid = 0, maxRowid = 0;
    bool Dense() const {
      return minRowid >= 0 && static_cast<std::uint64_t>(maxRowid) < 4 * entries.size() + 1024;
    }
    // Position of each rowid in entries (dense rowids only), made when first asked for.
    std::vector<std::uint32_t> placeOf;
    const std::vector<std::uint32_t>& Places();
    // The slice of entries whose keys start with `prefix`.
    std::pair<size_t, size_t> Slice(const std::string& prefix) const;
  };
  static constexpr size_t kFullLists = 4;
  std::vector<std::shared_ptr<FullList>> fullLists;  // most recently used last

  // A view left by a change of order or filter, as built and not written since.
  struct ViewKey {
    std::vector<int> fields;
    std::string where;
    std::vector<Variant> args;
    bool operator==(const ViewKey&) const = default;
  };
  struct KeptView {
    ViewKey key;
    std::shared_ptr<std::string> arena;
    std::vector<Entry> entries;
  };
  static constexpr size_t kKeptViews = 4;
  std::optional<ViewKey> viewKey;   // the current view's, while it is as built
  std::vector<KeptView> keptViews;  // most recently left last

  void DropFullLists() {
    fullLists.clear();
    keptViews.clear();
    viewKey.reset();
  }

  // The full list in the order of these fields, read if it is not kept (null then, when
  // `onlyKept`).
  std::shared_ptr<FullList> Full(const std::vector<int>& fields, bool onlyKept = false);
  // Reads the rows' keys in the order of these fields into `out`, sorted; when `inRange`,
  // only the rows of the range.
  void ScanKeys(const std::vector<int>& fields, bool inRange, FullList& out);
  // The view holds only the rows of the range (read for it alone): a change of range, or
  // its end, reads the view anew.
  bool partial = false;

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
  std::string EqualityPrefix(std::vector<int>& residual) const;
  // Of `residual`, the equality terms that a sorted list can answer: their fields
  // (ascending, each once) and their values encoded in that order; the rest stay.
  std::string EqualityTerms(std::vector<int>& residual, std::vector<int>& fields) const;

  void Rebuild();

  bool Less(const Entry& a, const Entry& b) const {
    int c = sqlite_table::CompareBytes(arena->data() + a.off, a.len & ~kDead, arena->data() + b.off,
                                       b.len & ~kDead);
    return c < 0 || (c == 0 && a.rowid < b.rowid);
  }

  void EnsureBuilt() {
    if (!built) Rebuild();
  }

  // Marks entry i dead and keeps the counts.
  void Kill(size_t i) {
    viewKey.reset();
    entries[i].len |= kDead;
    ++dead;
    if (i >= lo && i < hi) --live;
  }

  // Inserts a live entry in sorted place; returns its index. The slice is recomputed.
  size_t Insert(const std::string& key, sqlite3_int64 rowid);

  // Drops tombstones once they outweigh the live rows; keeps the cursor on its row.
  void MaybeCompact();

  sqlite3_int64 CurrentRowid() const { return entries[pos].rowid; }

  void DropBlock() const {
    if (selectRow) selectRow->Reset();
  }

  // Where each field is in the index (-1: not an index field), for the view as built.
  std::vector<int> keyPlace;
  // The value of field i of the current row from its key, when the key tells it exactly:
  // a walk that reads only index fields reads no row. A Double's zero is read from the
  // row where the column may hold -0, which the key folds into +0.
  bool FromKey(size_t i, Variant& out) const;
  // Where the value of index field `place` (its place in the index) begins in the key of
  // the current row.
  size_t KeyOffset(size_t place) const;
  // Where each index field begins in the key of entry `offsetsOf` (npos: not known), so
  // that the fields of one row are found in its key once. Forgotten when entries move.
  mutable size_t offsetsOf = std::string::npos;
  mutable std::vector<std::uint32_t> offsets;
  void ForgetOffsets() { offsetsOf = std::string::npos; }

  // The statement on the current row (its columns: rowid, then cols).
  sqlite3_stmt* Row() const;
  void Select(size_t i) const;  // column i joins selectRow
  Variant Value(size_t i) const {
    sqlite3_stmt* h = RowFor(i);
    return sqlite::ReadColumn(h, slot[i], cols[i].type);
  }
  // The statement on the current row, column i among its columns (at slot[i]).
  sqlite3_stmt* RowFor(size_t i) const {
    if (slot.size() != cols.size() || slot[i] < 0) Select(i);
    return Row();
  }

  // Whether a stored row passes the filter.
  bool PassesFilter(sqlite3_int64 rowid);
};

}  // namespace zfis
