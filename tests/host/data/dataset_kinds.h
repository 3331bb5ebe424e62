#pragma once
// Factories for the two dataset kinds, so one behaviour suite runs unchanged on both.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/data/dataset.h"
#include "host/data/hostdata.h"
#include "host/data/memdataset.h"
#include "host/data/sqlitetable.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis::test {

using Rows = std::vector<std::vector<Variant>>;

class DataSetKind {
 public:
  virtual ~DataSetKind() = default;
  // An open dataset with these fields and rows, in this order.
  virtual std::unique_ptr<TDataSet> Make(const std::vector<TFieldDef>& defs, const Rows& rows) = 0;
  // A snapshot of the dataset, as the report's temporary copy makes it.
  virtual std::unique_ptr<TDataSet> Copy(TDataSet& ds) = 0;
};

class MemoryKind : public DataSetKind {
 public:
  std::unique_ptr<TDataSet> Make(const std::vector<TFieldDef>& defs, const Rows& rows) override {
    auto ds = std::make_unique<TzClientDataSetMem>();
    ds->Name = "cdsTeste";
    ds->CreateDataSet(defs);
    // Row by row, so that posting into the natural order is what builds the table.
    for (const auto& r : rows) ds->AppendRecord(r);
    ds->First();
    return ds;
  }
  std::unique_ptr<TDataSet> Copy(TDataSet& ds) override { return CloneCDS(CDSM(&ds)); }
};

class SQLiteKind : public DataSetKind {
 public:
  std::unique_ptr<TDataSet> Make(const std::vector<TFieldDef>& defs, const Rows& rows) override {
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Name = "cdsTeste";
    t->Connection().Params["Database"] = dir_.Arquivo("temp" + std::to_string(++files_) + ".db");
    t->Connection().Params["OpenMode"] = "CreateUTF8";
    t->Connection().Open();
    t->TableName = "Imposto";
    t->CreateTable(defs);
    t->AppendRecords(rows);
    t->First();
    return t;
  }
  std::unique_ptr<TDataSet> Copy(TDataSet& ds) override {
    TzFDTableSQLite& src = FDTSQLite(&ds);
    const std::string from = src.Connection().Params["Database"];
    const std::string to = StringReplaceAll(from, "temp", "temp_Copia");
    CopyFile(from, to, true);
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Connection().Params["Database"] = to;
    t->TableName = src.TableName;
    t->SetIndexFieldNames(src.IndexFieldNames());
    t->Connection().Open();
    t->Open();
    return t;
  }

 private:
  test::PastaTemporaria dir_;
  int files_ = 0;
};

// Both kinds, for typed suites: TYPED_TEST_SUITE(Suite, DataSetKinds, DataSetKindNames).
using DataSetKinds = ::testing::Types<MemoryKind, SQLiteKind>;
class DataSetKindNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, MemoryKind> ? "Memory" : "SQLite";
  }
};

}  // namespace zfis::test
