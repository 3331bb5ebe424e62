// The dataset base: fields by name, filter text and index list bookkeeping, and the field
// conversions, which follow the platform's rules (host/rtl/variant.h).

#include "host/data/dataset.h"

#include "host/data/filter.h"
#include "host/data/filter_eval.h"

namespace zfis {

const char* FieldTypeName(TFieldType t) {
  switch (t) {
    case TFieldType::ftString:
      return "string";
    case TFieldType::ftInteger:
      return "integer";
    case TFieldType::ftSmallint:
      return "smallint";
    case TFieldType::ftFloat:
      return "float";
    case TFieldType::ftDate:
      return "date";
    case TFieldType::ftBoolean:
      return "boolean";
  }
  return "unknown";
}

Variant ConvertToFieldType(const Variant& v, TFieldType t) {
  if (v.IsNull()) return v;
  switch (t) {
    case TFieldType::ftString:
      return v.IsString() ? v : Variant(v.AsString());
    case TFieldType::ftInteger:
      return Variant(v.AsInteger());
    case TFieldType::ftSmallint: {
      const int i = v.AsInteger();
      if (i < -32768 || i > 32767) {
        throw Exception("Valor " + std::to_string(i) + " fora dos limites de um campo smallint");
      }
      return Variant(i);
    }
    case TFieldType::ftFloat:
      return Variant(v.AsFloat());
    case TFieldType::ftDate:
      return Variant::Date(v.AsDateTime());
    case TFieldType::ftBoolean:
      return Variant(v.AsBoolean());
  }
  return v;
}

// ---- TField ----

bool TField::IsNull() const {
  TDataSet::NumberRead n;
  if (owner_.GetFieldNumber(index_, n)) return n.null;
  return owner_.GetFieldValue(index_).IsNull();
}

Variant TField::Value() const {
  return owner_.GetFieldValue(index_);
}

std::string TField::AsString() const {
  std::string s;
  if (owner_.GetFieldText(index_, s)) return s;
  return owner_.GetFieldValue(index_).AsString();
}

int TField::AsInteger() const {
  TDataSet::NumberRead n;
  // A Double's conversion (rounding, its overflow message) is the Variant's.
  if (owner_.GetFieldNumber(index_, n) && (n.null || n.isInteger)) {
    return n.null ? 0 : static_cast<int>(n.integer);
  }
  const Variant v = owner_.GetFieldValue(index_);
  return v.IsNull() ? 0 : v.AsInteger();
}

double TField::AsFloat() const {
  TDataSet::NumberRead n;
  if (owner_.GetFieldNumber(index_, n)) {
    return n.null ? 0.0 : (n.isInteger ? static_cast<double>(n.integer) : n.number);
  }
  const Variant v = owner_.GetFieldValue(index_);
  return v.IsNull() ? 0.0 : v.AsFloat();
}

TDateTime TField::AsDateTime() const {
  TDataSet::NumberRead n;
  if (owner_.GetFieldNumber(index_, n)) {
    return n.null ? 0.0 : (n.isInteger ? static_cast<TDateTime>(n.integer) : n.number);
  }
  const Variant v = owner_.GetFieldValue(index_);
  return v.IsNull() ? 0.0 : v.AsDateTime();
}

bool TField::AsBoolean() const {
  const Variant v = owner_.GetFieldValue(index_);
  return v.IsNull() ? false : v.AsBoolean();
}

void TField::SetValue(const Variant& v) {
  const TDataSetState st = owner_.State();
  if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) {
    throw Exception((owner_.Name.empty() ? std::string("Dataset") : owner_.Name) +
                    ": não está em modo de edição ou inserção");
  }
  Variant converted;
  try {
    converted = ConvertToFieldType(v, def_.DataType);
  } catch (const Exception& e) {
    throw Exception("Campo '" + def_.Name + "': " + e.Message());
  }
  owner_.SetFieldValue(index_, converted);
}

void TField::SetAsString(const std::string& s) {
  // As the platform: an empty text clears a field that is not a text field.
  if (s.empty() && def_.DataType != TFieldType::ftString) {
    SetValue(Variant());
    return;
  }
  SetValue(Variant(s));
}

void TField::SetAsInteger(int v) {
  SetValue(Variant(v));
}

void TField::SetAsFloat(double v) {
  SetValue(Variant(v));
}

void TField::SetAsDateTime(TDateTime v) {
  SetValue(Variant::Date(v));
}

void TField::Clear() {
  SetValue(Variant());
}

// ---- TDataSet ----

TDataSet::~TDataSet() = default;

int TDataSet::MoveBy(int distance) {
  int made = 0;
  for (; distance > 0 && !Eof(); --distance, ++made) Next();
  for (; distance < 0 && !Bof(); ++distance, ++made) Prior();
  return made;
}

bool TDataSet::GetFieldNumber(int, NumberRead&) const {
  return false;
}

bool TDataSet::GetFieldText(int, std::string&) const {
  return false;
}

namespace {
std::string Nome(const TDataSet& ds) {
  return ds.Name.empty() ? std::string("Dataset") : ds.Name;
}
}  // namespace

void TDataSet::RaiseClosed() const {
  throw Exception(Nome(*this) + ": o dataset está fechado");
}

void TDataSet::RaiseNoIndex(const char* what) const {
  throw Exception(Nome(*this) + ": " + what + " sem índice (IndexFieldNames vazio)");
}

void TDataSet::RaiseTooManyKeys(const char* what, size_t given, size_t fields) const {
  throw Exception(Nome(*this) + ": " + what + " com " + std::to_string(given) +
                  " valores para um índice de " + std::to_string(fields) + " campos");
}

void TDataSet::RaiseNoRowToDelete() const {
  throw Exception(Nome(*this) + ": não há registro para excluir");
}

TField& TDataSet::Fields(int i) {
  if (i < 0 || i >= FieldCount()) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) + ": índice de campo " +
                    std::to_string(i) + " fora dos limites");
  }
  return *fields_[static_cast<size_t>(i)];
}

TField& TDataSet::FieldByName(const std::string& name) {
  TField* f = FindField(name);
  if (!f) {
    throw Exception((Name.empty() ? std::string() : Name + ": ") + "Field '" + name +
                    "' not found");
  }
  return *f;
}

TField* TDataSet::FindField(const std::string& name) {
  const int i = FieldIndex(name);
  return i < 0 ? nullptr : fields_[static_cast<size_t>(i)].get();
}

int TDataSet::FieldIndex(const std::string& name) const {
  const std::string n = Trim(name);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (SameText(fields_[i]->FieldName(), n)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<TFieldDef> TDataSet::FieldDefs() const {
  std::vector<TFieldDef> defs;
  defs.reserve(fields_.size());
  for (const auto& f : fields_) defs.push_back({f->FieldName(), f->DataType()});
  return defs;
}

void TDataSet::DefineFields(const std::vector<TFieldDef>& defs) {
  fields_.clear();
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string name = Trim(defs[i].Name);
    if (name.empty()) throw Exception("Nome de campo vazio na definição do dataset " + Name);
    for (size_t j = 0; j < i; ++j) {
      if (SameText(Trim(defs[j].Name), name)) {
        throw Exception("Campo '" + name + "' definido mais de uma vez no dataset " + Name);
      }
    }
    fields_.push_back(
        std::make_unique<TField>(*this, static_cast<int>(i), TFieldDef{name, defs[i].DataType}));
  }
}

void TDataSet::ClearFields() {
  fields_.clear();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  if (static_cast<int>(values.size()) > FieldCount()) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) + ": " +
                    std::to_string(values.size()) + " valores para " +
                    std::to_string(FieldCount()) + " campos");
  }
  Append();
  try {
    for (size_t i = 0; i < values.size(); ++i) Fields(static_cast<int>(i)).SetValue(values[i]);
    Post();
  } catch (...) {
    if (State() == TDataSetState::dsInsert) Cancel();
    throw;
  }
}

void TDataSet::SetFilter(const std::string& text) {
  std::shared_ptr<const FilterNode> tree = ParseFilter(text);
  // Checked against the fields now, so a bad name fails where it was written; a dataset
  // without fields yet is checked when its kind compiles the filter.
  if (tree && FieldCount() > 0) (void)filter_detail::CompileFilter(*tree, FieldDefs());
  filterText_ = text;
  filterTree_ = std::move(tree);
  FilterChanged();
}

void TDataSet::SetFiltered(bool on) {
  // As the platform: switching to the state it is in already leaves the cursor alone.
  if (filtered_ == on) return;
  filtered_ = on;
  FilterChanged();
}

void TDataSet::SetIndexFieldNames(const std::string& list) {
  if (FieldCount() > 0) {
    for (const std::string& name : SplitFieldList(list)) (void)FieldByName(name);
  }
  // The same list again keeps the order, the range and the cursor.
  if (list == indexFieldNames_) return;
  indexFieldNames_ = list;
  IndexChanged();
}

}  // namespace zfis
