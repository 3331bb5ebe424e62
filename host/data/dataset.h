#pragma once
// The platform's dataset and field: one abstract cursor over rows with named, typed
// fields, and two kinds under it (host/data/memdataset.h, host/data/sqlitetable.h)
// that behave alike. Field names match without regard to case everywhere.
//
// Visibility: only rows inside the current range AND passing the filter (when
// Filtered() is true) are visible. First/Next/Eof, RecordCount, FindKey all see
// visible rows only.
//
// The cursor is on a current row (whose values the fields read) or on none, when no row
// is visible; Eof() and Bof() are true when there is none. A cursor call, key search or
// range on a closed dataset raises; Eof(), Bof() and RecordCount() answer true, true and 0.
// Both kinds raise the same texts for the same misuse (RaiseClosed and the others below).

#include <cstdint>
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

  // Cursor over visible rows. A pending edit or insert is posted first.
  // First: on the first visible row; Bof() true, Eof() true only when no row is visible.
  // Next: on the next visible row; from the last one the row stays current and Eof()
  //   becomes true (Bof() false). With Eof() true, Next changes nothing.
  // Prior: the mirror of Next: from the first row the row stays current and Bof() becomes
  //   true. Prior after Eof moves back from the current row.
  // Last: on the last visible row, with Eof() TRUE (as the platform has it) and Bof()
  //   false: a walk `while (!Eof())` after Last reads nothing; Prior goes on backwards.
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  // As `distance` calls of Next that stop at Eof (Prior for a negative distance); the calls
  // made. A kind may move there without visiting the rows between.
  virtual int MoveBy(int distance);
  bool IsEmpty() const { return RecordCount() == 0; }
  virtual int RecordCount() const = 0;  // visible rows; 0 when closed

  // Editing. Post of an edited indexed field moves the row to its sorted place and it
  // stays current; a row edited out of the filter or range drops out of view and the
  // cursor goes to the next visible row. Delete makes the next visible row current, or
  // the previous one when the last was deleted (Eof() then false unless now empty).
  // Edit with no current row starts an insert. Delete during an insert cancels it, during
  // an edit cancels the edit and deletes the row; with no current row it raises
  // (RaiseNoRowToDelete). Cancel of an insert goes back to the row current before it.
  virtual void Edit() = 0;
  virtual void Append() = 0;  // a new empty row in insert state
  virtual void Post() = 0;    // in browse state, nothing
  virtual void Cancel() = 0;
  virtual void Delete() = 0;
  void AppendRecord(const std::vector<Variant>& values);  // Append, set all fields, Post

  // Filtering. The text is parsed when set (raises on bad text); it applies while
  // Filtered() is true. A change that applies (a text set while filtering, the switch
  // turned) puts the cursor on the first visible row; the switch set to the state it is in
  // changes nothing. The range stays.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);

  // Order: ";"-separated field names (trimmed, case-insensitive, trailing ";" allowed).
  // The text is kept as given. Raises when a name is not a field (the order then stays).
  // The same text again changes nothing. Another text ends the range (a range bounds one
  // index) and keeps the current row current when it is still visible, else goes to the
  // first visible row.
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& list);

  // Key search on the current index: fewer values than index fields match the leading
  // fields; lands on the first visible match in index order (Eof() and Bof() false).
  // False when none, the cursor left where it was. Values are converted to the fields'
  // types. Raises without an index list (RaiseNoIndex) and with more values than index
  // fields (RaiseTooManyKeys).
  virtual bool FindKey(const std::vector<Variant>& keys) = 0;

  // Inclusive range on the current index (fewer values bound the leading fields only; an
  // end key that is a prefix takes every row that starts with it). Replaces a range in
  // force, and puts the cursor on the first visible row of the range (Eof() true when it
  // is empty). Raises like FindKey. CancelRange makes every row that passes the filter
  // visible again and puts the cursor on the first; on a closed dataset it only forgets
  // the range.
  virtual void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) = 0;
  virtual void CancelRange() = 0;
  virtual bool HasRange() const = 0;

 protected:
  // Kinds implement value access of the current row (or the row being edited/inserted).
  friend class TField;
  virtual Variant GetFieldValue(int index) const = 0;
  virtual void SetFieldValue(int index, const Variant& v) = 0;
  // Reads of the current row without a Variant, for the kinds that keep values typed. True
  // when the kind answers: a number field (`integer` set for an integer field, else `number`
  // for a float or date field), or a text field's text; false sends the read to
  // GetFieldValue.
  struct NumberRead {
    bool null = false;
    bool isInteger = false;
    std::int64_t integer = 0;
    double number = 0;
  };
  virtual bool GetFieldNumber(int index, NumberRead& out) const;
  virtual bool GetFieldText(int index, std::string& out) const;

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

  // The misuses both kinds refuse, one text each, led by Name ("Dataset" without one).
  // `what` names the call: "busca por chave" (FindKey) or "intervalo" (SetRange).
  [[noreturn]] void RaiseClosed() const;                   // a call that needs the dataset open
  [[noreturn]] void RaiseNoIndex(const char* what) const;  // FindKey/SetRange, no index list
  [[noreturn]] void RaiseTooManyKeys(const char* what, size_t given, size_t fields) const;
  [[noreturn]] void RaiseNoRowToDelete() const;  // Delete with no current row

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
