#pragma once
// TzClientDataSetMem: the host's memory dataset. Rows are kept in columns; an index is a
// sorted permutation of row numbers (stable: equal keys keep insertion order); key search
// is a binary search; a range is a pair of bounds on the index; a filter whose equality
// terms cover a prefix of the index narrows by the index instead of scanning.

#include <functional>
#include <memory>

#include "host/data/dataset.h"

namespace zfis {

class ZFIS_EXPORT TzClientDataSetMem : public TDataSet {
 public:
  TzClientDataSetMem();
  ~TzClientDataSetMem() override;

  // Defines the fields and opens the dataset empty (drops rows and structure before).
  void CreateDataSet(const std::vector<TFieldDef>& defs);
  void EmptyDataSet();  // removes all rows, keeps fields, index, filter; clears the range
  // Appends many rows at once (values in field order, missing trailing values null) and
  // sorts the index once; the cursor goes to the first visible row.
  void AppendRecords(const std::vector<std::vector<Variant>>& rows);
  // Appends the stored rows of another memory dataset of the same fields (names and types,
  // in order), from its row `from` on, in their order, as AppendRecords would; its columns
  // are copied whole, without a value at a time. Raises for other fields.
  void AppendStoredRows(const TzClientDataSetMem& other, int from = 0);
  // Gives back the room the columns grew into beyond their rows (appends double it), for a
  // dataset that is complete and will now be read.
  void ShrinkToFit();

  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Eof() const override;
  bool Bof() const override;
  int MoveBy(int distance) override;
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

  // A new memory dataset with the same fields and rows (all stored rows, whatever the
  // range and filter), index field list copied; owned by the caller.
  std::unique_ptr<TzClientDataSetMem> Clone() const;
  // The rows Clone would hold, in their order, one at a time (`row` is reused), without
  // copying them; the cursor, range and filter are left alone.
  void ForEachStoredRow(const std::function<void(const std::vector<Variant>& row)>& row) const;

 protected:
  Variant GetFieldValue(int index) const override;
  bool GetFieldNumber(int index, NumberRead& out) const override;
  bool GetFieldText(int index, std::string& out) const override;
  void SetFieldValue(int index, const Variant& v) override;
  void FilterChanged() override;
  void IndexChanged() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zfis
