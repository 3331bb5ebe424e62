// The SQLite table kind's connection: one file, opened on demand, with the pragmas of a
// scratch file read in index order.

#include <sqlite3.h>

#include "host/data/sqlitetable_impl.h"
#include "host/rtl/rtl.h"

namespace zfis {

using sqlite::Statement;

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}
TFDConnection::~TFDConnection() = default;

namespace sqlite_table {
const std::string* FindParam(const std::map<std::string, std::string>& params,
                             const std::string& key) {
  for (const auto& [k, v] : params)
    if (SameText(k, key)) return &v;
  return nullptr;
}
}  // namespace sqlite_table

using sqlite_table::FindParam;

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

}  // namespace zfis
