// The SQLite table kind: the dataset's calls on the view (sqlitetable_impl.h).

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <utility>

#include "host/data/filter.h"
#include "host/data/sqlitetable_impl.h"
#include "host/rtl/rtl.h"

namespace zfis {

using namespace sqlite_table;
using sqlite::QuoteIdent;
using sqlite::Statement;

TzFDTableSQLite::TzFDTableSQLite()
    : connection_(std::make_unique<TFDConnection>()), impl_(std::make_unique<Impl>()) {
  connection_->impl_->closing = [this] { Close(); };
  connection_->impl_->wait = [this] { impl_->Wait(); };
  connection_->impl_->changed = [this] {
    if (!Active()) return;
    impl_->Settle();
    impl_->DropBlock();
    impl_->DropFullLists();
    if (auto current = impl_->CurrentIfAny()) impl_->keepRowid = current;
    impl_->lazyFirst = false;
    impl_->built = false;
  };
}

TzFDTableSQLite::~TzFDTableSQLite() {
  impl_->Wait();
  connection_->impl_->closing = nullptr;
  connection_->impl_->changed = nullptr;
  connection_->impl_->wait = nullptr;
  impl_->Finalize();
}

void TzFDTableSQLite::CreateTable(const std::vector<TFieldDef>& defs) {
  impl_->Settle();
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

namespace {

// Binds a value for a field of type t as ConvertToFieldType makes it. A value already of
// the field's kind is bound as it is, a text in place (the caller clears the binds before
// the value goes).
void BindField(Statement& s, int at, const Variant& v, TFieldType t) {
  sqlite3_stmt* h = s.Handle();
  const auto& x = v.storage();
  int rc = SQLITE_MISUSE;
  bool bound = true;
  switch (t) {
    case TFieldType::ftString:
      if (const auto* p = std::get_if<std::string>(&x); p && p->size() < 0x7fffffffu) {
        rc = sqlite3_bind_text(h, at, p->data(), static_cast<int>(p->size()), SQLITE_STATIC);
      } else {
        bound = false;
      }
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint: {
      const std::int64_t lo = t == TFieldType::ftSmallint ? -32768 : INT32_MIN;
      const std::int64_t hi = t == TFieldType::ftSmallint ? 32767 : INT32_MAX;
      if (const auto* p = std::get_if<std::int64_t>(&x); p && *p >= lo && *p <= hi) {
        rc = sqlite3_bind_int64(h, at, *p);
      } else {
        bound = false;
      }
      break;
    }
    case TFieldType::ftFloat:
      if (const auto* p = std::get_if<double>(&x)) {
        rc = sqlite3_bind_double(h, at, *p);
      } else {
        bound = false;
      }
      break;
    case TFieldType::ftDate:
      if (const auto* p = std::get_if<TDateValue>(&x)) {
        rc = sqlite3_bind_double(h, at, p->value);
      } else {
        bound = false;
      }
      break;
    case TFieldType::ftBoolean:
      if (const auto* p = std::get_if<bool>(&x)) {
        rc = sqlite3_bind_int(h, at, *p ? 1 : 0);
      } else {
        bound = false;
      }
      break;
  }
  if (!bound) {
    s.BindValue(at, ConvertToFieldType(v, t));
    return;
  }
  if (rc != SQLITE_OK) sqlite::Raise(s.Db(), "Erro ao associar parâmetro no SQLite");
}

}  // namespace

namespace {

void CheckWidths(const std::vector<std::vector<Variant>>& rows, size_t fields,
                 const std::string& table) {
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].size() > fields)
      throw Exception("Registro " + IntToStr(static_cast<std::int64_t>(r + 1)) + " com " +
                      IntToStr(static_cast<std::int64_t>(rows[r].size())) + " valores; a tabela " +
                      table + " tem " + IntToStr(static_cast<std::int64_t>(fields)) + " campos");
}

}  // namespace

template <class RowAt>
void TzFDTableSQLite::Impl::InsertRows(size_t count, RowAt row, const std::string& context) {
  sqlite::Transaction t(db);
  const size_t n = cols.size();
  // Rows go in by many at a time: one statement's run per row costs more than its values.
  const auto limit = static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  const size_t many = std::min<size_t>(kRowsPerInsert, limit / n);
  if (many > 1 && !insertMany) {
    std::string sql = "INSERT INTO " + table + " (" + columnList + ") VALUES ";
    for (size_t r = 0; r < many; ++r) {
      sql += r ? ", (" : "(";
      for (size_t i = 0; i < n; ++i)
        sql.append(i ? ", ?" : "?").append(IntToStr(static_cast<std::int64_t>(r * n + i + 1)));
      sql += ")";
    }
    insertMany.emplace(db, sql);
  }
  // Clears the texts bound in place before the rows can go.
  struct Unbind {
    std::optional<Statement>& s;
    ~Unbind() {
      if (s) sqlite3_clear_bindings(s->Handle());
    }
  } unbind{insertMany}, unbindOne{insertRow};
  auto bindRow = [&](Statement& s, size_t r, size_t first) {
    size_t width = 0;
    const Variant* values = row(r, width);
    for (size_t i = 0; i < n; ++i) {
      const int at = static_cast<int>(first + i + 1);
      if (i >= width) {  // missing trailing values are nulls
        s.BindNull(at);
        continue;
      }
      try {
        BindField(s, at, values[i], cols[i].type);
      } catch (const Exception& e) {
        throw Exception("Campo '" + cols[i].name + "': " + e.Message());
      }
    }
  };
  size_t r = 0;
  if (many > 1) {
    for (; count - r >= many; r += many) {
      for (size_t k = 0; k < many; ++k) bindRow(*insertMany, r + k, k * n);
      insertMany->Run(context);
    }
  }
  for (; r < count; ++r) {
    bindRow(*insertRow, r, 0);
    insertRow->Run(context);
  }
  t.Commit();
}

void TzFDTableSQLite::Impl::StartQueue(const std::string& tableName) {
  queue = std::make_unique<Queue>();
  Queue& q = *queue;
  q.thread = std::thread([this, &q, context = "Erro ao incluir na tabela " + tableName] {
    const size_t n = cols.size();
    std::unique_lock lock(q.mutex);
    while (true) {
      q.cv.wait(lock, [&] { return q.work || q.stop; });
      if (!q.work) return;
      lock.unlock();
      if (!q.error) {
        try {
          InsertRows(
              q.handedRows,
              [&](size_t r, size_t& width) {
                width = n;
                return q.handed.data() + r * n;
              },
              context);
        } catch (...) {
          q.error = std::current_exception();
        }
      }
      lock.lock();
      q.work = false;
      q.cv.notify_all();
    }
  });
}

void TzFDTableSQLite::Impl::HandOver() {
  Queue& q = *queue;
  std::unique_lock lock(q.mutex);
  q.cv.wait(lock, [&] { return !q.work; });
  if (q.error) return;
  std::swap(q.filling, q.handed);
  q.handedRows = q.fillingRows;
  q.fillingRows = 0;
  q.work = true;
  q.cv.notify_all();
}

void TzFDTableSQLite::Impl::Wait() noexcept {
  if (!queue || !queue->thread.joinable()) return;
  Queue& q = *queue;
  if (q.fillingRows > 0) HandOver();
  {
    std::lock_guard lock(q.mutex);
    q.stop = true;
  }
  q.cv.notify_all();
  q.thread.join();
  q.filling = {};
  q.handed = {};
}

void TzFDTableSQLite::Impl::Settle() {
  if (!queue) return;
  Wait();
  const std::exception_ptr failed = queue->error;
  queue.reset();
  if (failed) std::rethrow_exception(failed);
  keepRowid.reset();  // the rows went in: the next move reads the view anew, from its first row
}

// The view lets go of the table before rows go in: it is read anew at the next move, on
// the first row after the rows went in, on the current row when nothing did.
void TzFDTableSQLite::BeforeAppend() {
  Impl& m = *impl_;
  if (State() != TDataSetState::dsBrowse) Post();
  if (auto current = m.CurrentIfAny()) m.keepRowid = current;
  m.lazyFirst = false;
  m.DropBlock();
  m.DropFullLists();
  m.built = false;
  m.conn->BeforeWrite();
}

void TzFDTableSQLite::AppendRecords(const std::vector<std::vector<Variant>>& rows) {
  if (!Active()) RaiseClosed();
  Impl& m = *impl_;
  m.Settle();
  CheckWidths(rows, m.cols.size(), TableName);
  BeforeAppend();
  m.InsertRows(
      rows.size(),
      [&](size_t r, size_t& width) {
        width = rows[r].size();
        return rows[r].data();
      },
      "Erro ao incluir na tabela " + TableName);
  m.keepRowid.reset();
}

void TzFDTableSQLite::AppendQueued(const std::vector<Variant>& row) {
  if (!Active()) RaiseClosed();
  Impl& m = *impl_;
  const size_t n = m.cols.size();
  if (row.size() > n)
    throw Exception("Registro com " + IntToStr(static_cast<std::int64_t>(row.size())) +
                    " valores; a tabela " + TableName + " tem " +
                    IntToStr(static_cast<std::int64_t>(n)) + " campos");
  // A queue whose thread was ended by another use of the handle (Wait) is settled first.
  if (m.queue && !m.queue->thread.joinable()) m.Settle();
  if (!m.queue) {
    BeforeAppend();
    m.StartQueue(TableName);
  }
  Impl::Queue& q = *m.queue;
  if (q.error) m.Settle();  // raises: the rows before stay, these are not taken
  const size_t base = q.fillingRows * n;
  if (q.filling.size() < base + n) q.filling.resize(base + n);
  for (size_t i = 0; i < n; ++i) {
    if (i < row.size()) {
      q.filling[base + i] = row[i];
    } else {
      q.filling[base + i] = Variant();
    }
  }
  if (++q.fillingRows == Impl::kQueuedRows) m.HandOver();
}

void TzFDTableSQLite::WaitForQueued() {
  impl_->Settle();
}

void TzFDTableSQLite::Open() {
  impl_->Settle();
  if (Active()) return;
  if (TableName.empty()) throw Exception("Nome da tabela SQLite não informado");
  connection_->Open();
  Impl& m = *impl_;
  m.Reset();
  m.Finalize();
  m.db = connection_->Handle();
  m.conn = connection_->impl_.get();
  m.table = QuoteIdent(TableName);
  m.readContext = "Erro ao ler a tabela " + m.table;

  std::vector<Column> cols;
  {
    Statement st(m.db, "SELECT name, type FROM pragma_table_info(?1)");
    st.Bind(1, TableName);
    while (st.Step("Erro ao ler a estrutura da tabela " + TableName)) {
      // SQLite's affinity rules, in their order.
      const std::string d = UpperCase(st.Text(1));
      auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
      const bool signedZero = !has("INT") && (has("CHAR") || has("CLOB") || has("TEXT") ||
                                              has("BLOB") || Trim(d).empty());
      cols.push_back({st.Text(0), sqlite::FieldTypeFromDeclared(st.Text(1)), signedZero});
    }
  }
  if (cols.empty())
    throw Exception("Tabela '" + TableName + "' não encontrada no banco de dados SQLite '" +
                    *sqlite_table::FindParam(connection_->Params, "Database") + "'");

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
  // Closed all the same when the rows in flight failed, which is raised after.
  std::exception_ptr failed;
  try {
    m.Settle();
  } catch (...) {
    failed = std::current_exception();
  }
  m.Finalize();
  m.Reset();
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  m.db = nullptr;
  m.conn = nullptr;
  SetState(TDataSetState::dsInactive);
  if (failed) std::rethrow_exception(failed);
}

void TzFDTableSQLite::First() {
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  if (!m.built && m.indexFields.empty() && m.where.empty() && !m.hasRange) {
    m.keepRowid.reset();
    m.lazyFirst = true;
    return;
  }
  m.EnsureBuilt();
  m.GoFirst();
}

void TzFDTableSQLite::Next() {
  impl_->Settle();
  if (!Active()) RaiseClosed();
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
  impl_->Settle();
  if (!Active()) RaiseClosed();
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
  impl_->Settle();
  if (!Active()) RaiseClosed();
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

int TzFDTableSQLite::MoveBy(int distance) {
  impl_->Settle();
  Impl& m = *impl_;
  if (distance <= 0 || !Active() || State() != TDataSetState::dsBrowse)
    return TDataSet::MoveBy(distance);
  m.EnsureBuilt();
  // Without tombstones every entry of the slice is a visible row: the place is known
  // without a look at the rows between.
  if (m.live == 0 || m.eof || m.dead != 0 || !m.HasCurrent()) return TDataSet::MoveBy(distance);
  const size_t left = m.hi - 1 - m.pos;  // rows after the current one
  const auto d = static_cast<size_t>(distance);
  if (left > 0) m.bof = false;
  if (d <= left) {
    m.pos += d;
    return distance;
  }
  m.pos = m.hi - 1;
  m.eof = true;
  return static_cast<int>(left) + 1;
}

bool TzFDTableSQLite::Eof() const {
  impl_->Settle();
  if (!Active()) return true;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return impl_->eof;
}

bool TzFDTableSQLite::Bof() const {
  impl_->Settle();
  if (!Active()) return true;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return impl_->bof;
}

int TzFDTableSQLite::RecordCount() const {
  impl_->Settle();
  if (!Active()) return 0;
  const_cast<Impl&>(*impl_).EnsureBuilt();
  return static_cast<int>(impl_->live);
}

void TzFDTableSQLite::Edit() {
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return;
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (!m.HasCurrent()) {
    Append();  // as the platform: editing an empty view inserts
    return;
  }
  m.buffer.clear();
  for (size_t i = 0; i < m.cols.size(); ++i) m.Select(i);
  for (size_t i = 0; i < m.cols.size(); ++i) m.buffer.push_back(m.Value(i));
  m.editRowid = m.CurrentRowid();
  SetState(TDataSetState::dsEdit);
}

void TzFDTableSQLite::Append() {
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  m.EnsureBuilt();
  m.buffer.assign(m.cols.size(), Variant());
  m.editRowid = -1;
  SetState(TDataSetState::dsInsert);
}

void TzFDTableSQLite::Post() {
  impl_->Settle();
  if (!Active()) RaiseClosed();
  const TDataSetState st = State();
  if (st == TDataSetState::dsBrowse) return;
  Impl& m = *impl_;
  sqlite3* db = m.db;
  sqlite3_int64 rowid = m.editRowid;
  m.conn->BeforeWrite();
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
  impl_->Settle();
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
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  Impl& m = *impl_;
  m.EnsureBuilt();
  if (!m.HasCurrent()) RaiseNoRowToDelete();
  m.conn->BeforeWrite();
  m.deleteRow->Bind(1, m.CurrentRowid()).Run("Erro ao excluir da tabela " + TableName);
  m.DropBlock();
  m.DropFullLists();
  const size_t old = m.pos;
  m.Kill(old);
  m.AfterRemoval(old);
  m.MaybeCompact();
}

bool TzFDTableSQLite::FindKey(const std::vector<Variant>& keys) {
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  if (m.indexFields.empty()) RaiseNoIndex("busca por chave");
  if (keys.size() > m.indexFields.size())
    RaiseTooManyKeys("busca por chave", keys.size(), m.indexFields.size());
  const std::string k = m.EncodeKeys(keys);
  m.EnsureBuilt();
  auto first = m.entries.begin() + static_cast<std::ptrdiff_t>(m.lo);
  auto last = m.entries.begin() + static_cast<std::ptrdiff_t>(m.hi);
  auto it = std::partition_point(first, last, [&](const Impl::Entry& e) {
    return CompareBytes(m.arena->data() + e.off, e.len & ~Impl::kDead, k.data(), k.size()) < 0;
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
  impl_->Settle();
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& m = *impl_;
  if (m.indexFields.empty()) RaiseNoIndex("intervalo");
  for (const auto* keys : {&start, &end})
    if (keys->size() > m.indexFields.size())
      RaiseTooManyKeys("intervalo", keys->size(), m.indexFields.size());
  std::string s = m.EncodeKeys(start);
  std::string e = m.EncodeKeys(end);
  m.rangeStart = start;
  m.rangeEnd = end;
  m.startKey = std::move(s);
  m.endKey = std::move(e);
  m.hasRange = true;
  if (m.built && !m.partial) {
    m.ComputeSlice();
    m.GoFirst();
  } else {
    m.keepRowid.reset();
    m.Rebuild();
  }
}

void TzFDTableSQLite::CancelRange() {
  impl_->Settle();
  Impl& m = *impl_;
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  if (m.built && m.partial) {
    m.built = false;  // the rows of the range only: every row is read at the next move
    m.keepRowid.reset();
  } else if (m.built) {
    m.ComputeSlice();
    m.GoFirst();
  }
}

bool TzFDTableSQLite::HasRange() const {
  return impl_->hasRange;
}

Variant TzFDTableSQLite::GetFieldValue(int index) const {
  impl_->Settle();
  const Impl& m = *impl_;
  if (!Active()) RaiseClosed();
  const auto i = static_cast<size_t>(index);
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return m.buffer.at(i);
  const_cast<Impl&>(m).EnsureBuilt();
  if (!m.HasCurrent()) return Variant();
  if (i >= m.cols.size()) throw Exception("Índice de campo fora dos limites");
  Variant v;
  if (m.FromKey(i, v)) return v;
  return m.Value(i);
}

bool TzFDTableSQLite::GetFieldNumber(int index, NumberRead& out) const {
  Impl& m = *impl_;
  if (!Active() || State() != TDataSetState::dsBrowse) return false;
  m.Settle();
  m.EnsureBuilt();
  const auto i = static_cast<size_t>(index);
  if (!m.HasCurrent() || i >= m.cols.size()) return false;
  const Column& c = m.cols[i];
  const bool integer = c.type == TFieldType::ftInteger || c.type == TFieldType::ftSmallint;
  if (!integer && c.type != TFieldType::ftFloat && c.type != TFieldType::ftDate) return false;
  out.isInteger = integer;
  if (const int place = m.keyPlace[i]; place >= 0) {
    const std::string_view k = m.Key(m.pos);
    const size_t at = m.KeyOffset(static_cast<size_t>(place));
    out.null = k.at(at) == '\0';
    if (out.null) return true;
    if (integer) {
      out.integer = DecodeInt(k, at);
      return true;
    }
    out.number = DecodeDouble(k, at);
    // The key folds -0 into +0: a column that may hold -0 is read from the row.
    if (out.number != 0 || !c.signedZero) return true;
  }
  sqlite3_stmt* h = m.RowFor(i);
  const int col = m.slot[i];
  const int st = sqlite3_column_type(h, col);
  out.null = st == SQLITE_NULL;
  if (out.null) return true;
  if (integer) {
    if (st != SQLITE_INTEGER) return false;  // converted as GetFieldValue converts it
    out.integer = sqlite3_column_int64(h, col);
    return true;
  }
  if (st != SQLITE_FLOAT && st != SQLITE_INTEGER) return false;
  out.number = sqlite3_column_double(h, col);
  return true;
}

bool TzFDTableSQLite::GetFieldText(int index, std::string& out) const {
  Impl& m = *impl_;
  if (!Active() || State() != TDataSetState::dsBrowse) return false;
  m.Settle();
  m.EnsureBuilt();
  const auto i = static_cast<size_t>(index);
  if (!m.HasCurrent() || i >= m.cols.size() || m.cols[i].type != TFieldType::ftString) return false;
  if (const int place = m.keyPlace[i]; place >= 0) {
    DecodeText(m.Key(m.pos), m.KeyOffset(static_cast<size_t>(place)), out);
    return true;
  }
  sqlite3_stmt* h = m.RowFor(i);
  const int col = m.slot[i];
  const int st = sqlite3_column_type(h, col);
  if (st == SQLITE_NULL) {
    out.clear();
    return true;
  }
  if (st != SQLITE_TEXT && st != SQLITE_BLOB) return false;
  const auto* p = static_cast<const char*>(sqlite3_column_blob(h, col));
  out.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(h, col)));
  return true;
}

void TzFDTableSQLite::SetFieldValue(int index, const Variant& v) {
  impl_->Settle();
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    throw Exception("Tabela " + TableName + " não está em modo de edição");
  Impl& m = *impl_;
  const auto i = static_cast<size_t>(index);
  m.buffer.at(i) = ConvertToFieldType(v, m.cols.at(i).type);
}

void TzFDTableSQLite::FilterChanged() {
  impl_->Settle();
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
    where = WhereClause(cf, m.cols, cf.conjuncts, args, 2);
    m.cf = std::move(cf);
  }
  if (where.empty() && m.where.empty() && m.built) return;
  m.lazyFirst = false;
  if (where.empty()) m.cf = {};
  m.where = std::move(where);
  m.whereArgs = std::move(args);
  m.memberRow.reset();
  m.built = false;
  m.keepRowid.reset();
}

void TzFDTableSQLite::IndexChanged() {
  impl_->Settle();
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
  if (m.built && idx == m.indexFields && !m.partial) {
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
  const std::optional<sqlite3_int64> keep = m.CurrentIfAny();
  m.lazyFirst = false;
  m.indexFields = std::move(idx);
  m.hasRange = false;
  m.rangeStart.clear();
  m.rangeEnd.clear();
  m.built = false;
  m.keepRowid = keep;
}

}  // namespace zfis
