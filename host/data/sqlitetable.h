#pragma once
// TzFDTableSQLite: the host's SQLite table, with a connection of its own to a real SQLite
// file. Orders by the index list, maps FindKey and SetRange to indexed queries, filters
// through a WHERE clause with bound parameters, writes edits and deletes through to the
// file. SQLite's headers stay out of this header.

#include <map>
#include <memory>
#include <string>

#include "host/data/dataset.h"

struct sqlite3;

namespace zfis {

class ZFIS_EXPORT TFDConnection {
 public:
  TFDConnection();
  ~TFDConnection();
  // "Database" is the path of the SQLite file. "OpenMode" = "CreateUTF8" lets Open create
  // a missing file (by default a missing file is an error). "Synchronous" = "Off"
  // (default, these are scratch files) | "Normal" | "Full". Keys match without regard to
  // case; other keys are kept but unused.
  std::map<std::string, std::string> Params;
  void Open();  // raises with SQLite's own message when the file is missing or corrupt
  void Close();
  bool Connected() const;
  // The open connection (null when closed). Its tables hold a read transaction on it from
  // their first read to their next write; write through ExecSQL, which ends it first.
  sqlite3* Handle() const;
  void ExecSQL(const std::string& sql);  // raw statement without parameters (schema work)

 private:
  friend class TzFDTableSQLite;  // closing the connection closes its table first
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ZFIS_EXPORT TzFDTableSQLite : public TDataSet {
 public:
  TzFDTableSQLite();  // closed, with its own closed connection
  ~TzFDTableSQLite() override;

  TFDConnection& Connection() { return *connection_; }
  std::string TableName;

  // Creates (replacing) the table TableName in the open connection's file with these
  // fields, then opens it empty. Names are checked and quoted.
  void CreateTable(const std::vector<TFieldDef>& defs);
  // Appends many rows in one transaction (values in field order).
  void AppendRecords(const std::vector<std::vector<Variant>>& rows);
  // Appends one row (values in field order, as AppendRecords), written many at a time by
  // a thread of the table's own while the caller reads its next rows. The values are copied
  // at once; the row is in the table when the next other call on the table or on its
  // connection begins, and that call raises what the writing raised (rows written before
  // the failing batch stay). A row of too many values raises here.
  void AppendQueued(const std::vector<Variant>& row);
  // Returns once the queued rows are in the table; raises what their writing raised.
  void WaitForQueued();

  void Open() override;  // opens the connection when needed, reads the table's columns
  void Close() override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  int MoveBy(int distance) override;
  bool Eof() const override;
  bool Bof() const override;
  int RecordCount() const override;
  void Edit() override;
  void Append() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;
  bool FindKey(const std::vector<Variant>& keys) override;
  void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) override;
  void CancelRange() override;
  bool HasRange() const override;

 protected:
  Variant GetFieldValue(int index) const override;
  bool GetFieldNumber(int index, NumberRead& out) const override;
  bool GetFieldText(int index, std::string& out) const override;
  void SetFieldValue(int index, const Variant& v) override;
  void FilterChanged() override;
  void IndexChanged() override;

 private:
  void BeforeAppend();
  std::unique_ptr<TFDConnection> connection_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zfis
