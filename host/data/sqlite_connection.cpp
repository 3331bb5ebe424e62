// The SQLite table kind's connection: one file, opened on demand, with the pragmas of a
// scratch file read in index order.

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "host/data/sqlitetable_impl.h"
#include "host/rtl/rtl.h"

namespace zfis {

using sqlite::Statement;

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}
TFDConnection::~TFDConnection() {
  if (impl_->db) impl_->Unregister();  // the handle's close drops a read still held
}

namespace sqlite_table {
const std::string* FindParam(const std::map<std::string, std::string>& params,
                             const std::string& key) {
  for (const auto& [k, v] : params)
    if (SameText(k, key)) return &v;
  return nullptr;
}
}  // namespace sqlite_table

using sqlite_table::FindParam;

// Never destroyed: a table may close during the exit's static destructors.
std::mutex& TFDConnection::Impl::RegistryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::multimap<std::string, TFDConnection::Impl*>& TFDConnection::Impl::Registry() {
  static auto* r = new std::multimap<std::string, Impl*>;
  return *r;
}

void TFDConnection::Impl::BeginRead() {
  if (reading || !db || !sqlite3_get_autocommit(db.get())) return;
  sqlite::Exec(db.get(), "BEGIN");
  reading = true;
}

void TFDConnection::Impl::EndRead() {
  if (!db) return;
  // A statement left on a row holds the shared lock too.
  for (sqlite3_stmt* st = sqlite3_next_stmt(db.get(), nullptr); st;
       st = sqlite3_next_stmt(db.get(), st))
    if (sqlite3_stmt_busy(st) && sqlite3_stmt_readonly(st)) sqlite3_reset(st);
  if (!reading) return;
  reading = false;
  // A deferred transaction that only read: COMMIT drops the shared lock and cannot lose data.
  if (!sqlite3_get_autocommit(db.get())) sqlite::Exec(db.get(), "COMMIT");
}

void TFDConnection::Impl::BeforeWrite() {
  std::lock_guard lock(RegistryMutex());
  auto [first, last] = Registry().equal_range(file);
  for (auto it = first; it != last; ++it) {
    if (it->second != this && it->second->wait) it->second->wait();
    it->second->EndRead();
  }
  EndRead();
}

void TFDConnection::Impl::Register() {
  const char* name = sqlite3_db_filename(db.get(), "main");
  file = name ? name : "";
  std::lock_guard lock(RegistryMutex());
  Registry().emplace(file, this);
}

void TFDConnection::Impl::Unregister() {
  std::lock_guard lock(RegistryMutex());
  auto [first, last] = Registry().equal_range(file);
  for (auto it = first; it != last; ++it)
    if (it->second == this) {
      Registry().erase(it);
      break;
    }
}

void TFDConnection::Open() {
  if (impl_->db) return;
  const std::string* path = FindParam(Params, "Database");
  if (!path || path->empty())
    throw Exception("Parâmetro 'Database' da conexão SQLite não informado");
  // A missing file is an error unless the caller asks for creation: a misspelt path must
  // not silently give an empty database.
  const std::string* mode = FindParam(Params, "OpenMode");
  // No mutex of SQLite's per call: a table and its connection are used by one thread at a
  // time, and the lock and unlock around every column read cost more than the read.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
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
  // the file so a row fetch is a memory access. Mapped pages are read in place, so the
  // page cache only holds what is being written (the provider's batches): a small one.
  if (sqlite3_exec(db.get(), "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-2048", nullptr,
                   nullptr, nullptr) != SQLITE_OK)
    sqlite::Raise(db.get(), context);
  impl_->db = std::move(db);
  impl_->Register();
}

void TFDConnection::Close() {
  if (!impl_->db) return;
  // The table's Close raises the failure of rows still going in, once it has closed.
  std::exception_ptr failed;
  try {
    if (impl_->closing) impl_->closing();
  } catch (...) {
    failed = std::current_exception();
  }
  if (impl_->wait) impl_->wait();
  impl_->Unregister();
  try {
    impl_->EndRead();
  } catch (...) {
    impl_->db.reset();
    throw;
  }
  impl_->db.reset();
  if (failed) std::rethrow_exception(failed);
}

bool TFDConnection::Connected() const {
  return impl_->db != nullptr;
}

sqlite3* TFDConnection::Handle() const {
  return impl_->db.get();
}

void TFDConnection::ExecSQL(const std::string& sql) {
  if (!impl_->db) throw Exception("Conexão SQLite não está aberta");
  if (impl_->wait) impl_->wait();
  try {
    impl_->BeforeWrite();
    sqlite::Exec(impl_->db.get(), sql);
  } catch (...) {
    if (impl_->changed) impl_->changed();
    throw;
  }
  if (impl_->changed) impl_->changed();
}

}  // namespace zfis
