#pragma once
// The platform's dataset and field: one abstract cursor over rows with named, typed
// fields, and two kinds under it (host/data/memdataset.h, host/data/sqlitetable.h)
// that behave alike. Field names match without regard to case everywhere.
//
// Visibility: only rows inside the current range AND passing the filter (when
// Filtered() is true) are visible. First/Next/Eof, RecordCount, FindKey all see
// visible rows only.

#include <memory>
#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

enum class TFieldType { ftString, ftInteger, ftSmallint, ftFloat, ftDate, ftBoolean };

ZFIS_EXPORT const char* FieldTypeName(TFieldType t);  // "string", "integer", ...

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
};

class TDataSet;

// A field of a dataset: reads and writes the value of the current row. Owned by its
// dataset; stays valid while the dataset keeps its structure.
class ZFIS_EXPORT TField {
 public:
  TField(TDataSet& owner, int index, TFieldDef def)
      : owner_(owner), index_(index), def_(std::move(def)) {}

  const std::string& FieldName() const { return def_.Name; }
  TFieldType DataType() const { return def_.DataType; }
  int Index() const { return index_; }
  TDataSet& DataSet() const { return owner_; }

  bool IsNull() const;
  Variant Value() const;         // the stored value, typed by the field's type; null when null
  std::string AsString() const;  // null gives ""
  int AsInteger() const;         // null gives 0
  double AsFloat() const;        // null gives 0
  TDateTime AsDateTime() const;  // null gives 0
  bool AsBoolean() const;

  // Writes need the dataset in edit or insert state (raises otherwise).
  void SetValue(const Variant& v);  // converted to the field's type; raises when impossible
  void SetAsString(const std::string& s);
  void SetAsInteger(int v);
  void SetAsFloat(double v);
  void SetAsDateTime(TDateTime v);
  void Clear();  // sets null

 private:
  TDataSet& owner_;
  int index_;
  TFieldDef def_;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class ZFIS_EXPORT TDataSet {
 public:
  TDataSet() = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  virtual ~TDataSet();

  std::string Name;  // component name ("cdsTotal")

  // Structure.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i);                         // by position; raises out of range
  TField& FieldByName(const std::string& name);  // raises "Field 'NAME' not found"
  TField* FindField(const std::string& name);    // nullptr when absent
  std::vector<TFieldDef> FieldDefs() const;

  // Life.
  virtual void Open() = 0;
  virtual void Close() = 0;
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }

  // Cursor over visible rows. After First the cursor is on the first visible row, or
  // Eof() is true when there is none.
  virtual void First() = 0;
  virtual void Next() = 0;  // past the last visible row: Eof() becomes true
  virtual void Prior() = 0;
  virtual void Last() = 0;
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  bool IsEmpty() const { return RecordCount() == 0; }
  virtual int RecordCount() const = 0;  // visible rows

  // Editing. Post of an edited indexed field moves the row to its sorted place and it
  // stays current; a row edited out of the filter or range drops out of view and the
  // cursor goes to the next visible row. Delete makes the next visible row current, or
  // the previous one when the last was deleted (Eof() then false unless now empty).
  virtual void Edit() = 0;
  virtual void Append() = 0;  // a new empty row in insert state
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;
  void AppendRecord(const std::vector<Variant>& values);  // Append, set all fields, Post

  // Filtering. The text is parsed when set (raises on bad text); it applies while
  // Filtered() is true.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);

  // Order: ";"-separated field names (trimmed, case-insensitive, trailing ";" allowed).
  // The text is kept as given. Raises when a name is not a field.
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& list);

  // Key search on the current index: fewer values than index fields match the leading
  // fields; lands on the first visible match in index order. False when none (cursor
  // position then unspecified). Values are converted to the fields' types.
  virtual bool FindKey(const std::vector<Variant>& keys) = 0;

  // Inclusive range on the current index (fewer values bound the leading fields only).
  // Moves the cursor to the first row of the range.
  virtual void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) = 0;
  virtual void CancelRange() = 0;
  virtual bool HasRange() const = 0;

 protected:
  // Kinds implement value access of the current row (or the row being edited/inserted).
  friend class TField;
  virtual Variant GetFieldValue(int index) const = 0;
  virtual void SetFieldValue(int index, const Variant& v) = 0;

  // Called by SetFilter/SetFiltered/SetIndexFieldNames after the base stored the new value.
  virtual void FilterChanged() = 0;
  virtual void IndexChanged() = 0;

  // Structure helpers for the kinds.
  void DefineFields(const std::vector<TFieldDef>& defs);
  void ClearFields();
  int FieldIndex(const std::string& name) const;  // -1 when absent
  void SetState(TDataSetState s) { state_ = s; }

  // Parsed filter of the current text (nullptr when empty); see host/data/filter.h.
  std::shared_ptr<const struct FilterNode> FilterTree() const { return filterTree_; }

 private:
  std::vector<std::unique_ptr<TField>> fields_;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::string filterText_;
  bool filtered_ = false;
  std::shared_ptr<const FilterNode> filterTree_;
  std::string indexFieldNames_;
};

// Converts v to a value of type t, as a field stores it (raises Exception when impossible).
ZFIS_EXPORT Variant ConvertToFieldType(const Variant& v, TFieldType t);

}  // namespace zfis
