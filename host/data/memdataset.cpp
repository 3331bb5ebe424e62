// The memory dataset: the dataset's calls on its state (memdataset_impl.h).

#include "host/data/filter.h"
#include "host/data/memdataset_impl.h"

namespace zfis {

TzClientDataSetMem::TzClientDataSetMem() : impl_(std::make_unique<Impl>(*this)) {}
TzClientDataSetMem::~TzClientDataSetMem() = default;

void TzClientDataSetMem::CreateDataSet(const std::vector<TFieldDef>& defs) {
  SetState(TDataSetState::dsInactive);
  impl_->Reset({});
  ClearFields();
  DefineFields(defs);
  impl_->Reset(FieldDefs());
  impl_->buf.clear();
  Open();
}

void TzClientDataSetMem::EmptyDataSet() {
  if (!Active()) RaiseClosed();
  SetState(TDataSetState::dsBrowse);
  impl_->ClearRows();
  impl_->UseIndex();
  impl_->PlanFilter();
  impl_->Refresh(false);
}

void TzClientDataSetMem::AppendRecords(const std::vector<std::vector<Variant>>& rows) {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  std::vector<Variant> values(static_cast<size_t>(FieldCount()));
  const std::vector<TFieldDef> defs = FieldDefs();
  const std::uint32_t before = im.nrows;
  // A bad row leaves the dataset as it was: the rows of the batch added so far go again.
  struct Undo {
    Impl& im;
    std::uint32_t n;
    bool done = false;
    ~Undo() {
      if (done) return;
      for (Column& c : im.cols) c.Truncate(n);
      im.deleted.Truncate(n);
      im.nrows = n;
    }
  } undo{im, before};
  for (const auto& row : rows) {
    if (row.size() > values.size()) {
      throw Exception((Name.empty() ? std::string("Dataset") : Name) + ": " +
                      std::to_string(row.size()) + " valores para " +
                      std::to_string(values.size()) + " campos");
    }
    for (size_t f = 0; f < values.size(); ++f) {
      if (f >= row.size()) {
        values[f] = Variant();
        continue;
      }
      try {
        values[f] = ConvertToFieldType(row[f], defs[f].DataType);
      } catch (const Exception& e) {
        throw Exception("Campo '" + defs[f].Name + "': " + e.Message());
      }
    }
    im.AddRow(values);
  }
  undo.done = true;
  // One sort for the whole batch instead of one insertion per row.
  im.indexes.clear();
  im.cur = nullptr;
  im.UseIndex();
  im.Refresh(false);
}

void TzClientDataSetMem::AppendStoredRows(const TzClientDataSetMem& other, int from) {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  const Impl& src = *other.impl_;
  const std::vector<TFieldDef> defs = FieldDefs(), outros = other.FieldDefs();
  bool iguais = defs.size() == outros.size() && src.cols.size() == im.cols.size();
  for (size_t f = 0; iguais && f < defs.size(); ++f) {
    iguais = SameText(defs[f].Name, outros[f].Name) && defs[f].DataType == outros[f].DataType;
  }
  if (!iguais) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) + ": os campos de '" +
                    other.Name + "' não são os seus");
  }
  const std::uint32_t inicio = static_cast<std::uint32_t>(std::max(from, 0));
  if (inicio >= src.nrows) return;
  if (static_cast<std::uint64_t>(im.nrows) + (src.nrows - inicio) >= kNoRow - 1) {
    throw Exception("Dataset " + Name + ": número máximo de linhas");
  }
  if (src.ndeleted == 0) {
    for (size_t f = 0; f < im.cols.size(); ++f)
      im.cols[f].AppendFrom(src.cols[f], inicio, src.nrows);
    for (std::uint32_t r = inicio; r < src.nrows; ++r) im.deleted.Push(false);
    im.nrows += src.nrows - inicio;
  } else {
    for (std::uint32_t r = inicio; r < src.nrows; ++r) {
      if (src.deleted.Get(r)) continue;
      for (size_t f = 0; f < im.cols.size(); ++f) im.cols[f].PushFrom(src.cols[f], r);
      im.deleted.Push(false);
      ++im.nrows;
    }
  }
  if (im.cur && im.cur->fields.empty() && im.ndeleted == 0) {
    // The order of insertion stays that: the new rows go at its end, without a rebuild.
    im.DropOtherIndexes();
    for (std::uint32_t r = static_cast<std::uint32_t>(im.cur->perm.size()); r < im.nrows; ++r) {
      im.cur->perm.push_back(r);
    }
    im.cur->Changed();
  } else {
    im.indexes.clear();
    im.cur = nullptr;
    im.UseIndex();
  }
  im.Refresh(false);
}

void TzClientDataSetMem::ShrinkToFit() {
  Impl& im = *impl_;
  for (Column& c : im.cols) c.ShrinkToFit();
  im.deleted.ShrinkToFit();
}

void TzClientDataSetMem::Open() {
  if (Active()) return;
  if (FieldCount() == 0) {
    throw Exception((Name.empty() ? std::string("Dataset") : Name) +
                    ": não há campos definidos (CreateDataSet)");
  }
  if (impl_->cols.size() != static_cast<size_t>(FieldCount())) impl_->Reset(FieldDefs());
  impl_->UseIndex();
  impl_->PlanFilter();
  SetState(TDataSetState::dsBrowse);
  impl_->Refresh(false);
}

void TzClientDataSetMem::Close() {
  SetState(TDataSetState::dsInactive);
  impl_->buf.clear();
  impl_->hasCur = false;
}

void TzClientDataSetMem::First() {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  impl_->GoFirst();
}

void TzClientDataSetMem::Next() {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (!im.hasCur) return;
  const size_t p = im.NextVisible(im.pos + 1);
  if (p == kNoPos) {
    im.eof = true;
  } else {
    im.pos = p;
    im.bof = false;
    im.eof = false;
    im.PrefetchOnArrival(true);
  }
}

int TzClientDataSetMem::MoveBy(int distance) {
  Impl& im = *impl_;
  // Every row of the window is visible: the place is known without a look at the rows.
  if (distance <= 0 || !Active() || State() != TDataSetState::dsBrowse || !im.hasCur || im.eof ||
      !im.residual.empty() || im.filterEmpty || im.ndeleted != 0) {
    return TDataSet::MoveBy(distance);
  }
  const size_t left = im.hi - 1 - im.pos;  // rows after the current one
  const auto d = static_cast<size_t>(distance);
  if (left > 0) im.bof = false;
  if (d <= left) {
    im.pos += d;
    im.PrefetchOnArrival(false);
    return distance;
  }
  im.pos = im.hi - 1;
  im.eof = true;
  return static_cast<int>(left) + 1;
}

void TzClientDataSetMem::Prior() {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (!im.hasCur) return;
  const size_t p = im.PriorVisible(im.pos);
  if (p == kNoPos) {
    im.bof = true;
  } else {
    im.pos = p;
    im.bof = false;
    im.eof = false;
  }
}

void TzClientDataSetMem::Last() {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  im.GoTo(im.PriorVisible(im.hi));
  im.eof = true;
  if (!im.hasCur) im.bof = true;
}

bool TzClientDataSetMem::Eof() const {
  return !impl_->hasCur || impl_->eof;
}

bool TzClientDataSetMem::Bof() const {
  return !impl_->hasCur || impl_->bof;
}

int TzClientDataSetMem::RecordCount() const {
  if (!Active()) return 0;
  if (impl_->count < 0) impl_->Count();
  return static_cast<int>(impl_->count);
}

void TzClientDataSetMem::Edit() {
  if (!Active()) RaiseClosed();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return;
  Impl& im = *impl_;
  if (!im.hasCur) {
    Append();  // as the platform: editing an empty dataset inserts
    return;
  }
  im.editRow = im.Row(im.pos);
  im.buf.resize(im.cols.size());
  for (size_t f = 0; f < im.cols.size(); ++f) im.buf[f] = im.cols[f].Get(im.editRow);
  SetState(TDataSetState::dsEdit);
}

void TzClientDataSetMem::Append() {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  im.rowBeforeAppend = im.CurrentRow();
  im.editRow = kNoRow;
  im.buf.assign(im.cols.size(), Variant());
  SetState(TDataSetState::dsInsert);
}

void TzClientDataSetMem::Post() {
  Impl& im = *impl_;
  if (State() == TDataSetState::dsInsert) {
    const std::uint32_t r = im.AddRow(im.buf);
    im.buf.clear();
    SetState(TDataSetState::dsBrowse);
    im.DropOtherIndexes();
    const size_t p = im.PlaceOf(r);
    im.cur->perm.insert(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(p), r);
    im.cur->Changed();
    im.ComputeWindow();
    if (im.InWindow(p) && im.Visible(r)) {
      if (im.count >= 0) ++im.count;
      im.GoTo(p);
    } else {
      im.GoToRowOrFirst(im.rowBeforeAppend);
    }
    return;
  }
  if (State() != TDataSetState::dsEdit) return;
  const std::uint32_t r = im.editRow;
  const size_t oldPos = im.pos;
  // Where the cursor goes if the row leaves the view: the row after it, else the one before.
  std::uint32_t fallback = kNoRow;
  size_t q = im.NextVisible(oldPos + 1);
  if (q == kNoPos) q = im.PriorVisible(oldPos);
  if (q != kNoPos) fallback = im.Row(q);

  bool keysChanged = false;
  std::vector<bool> changed(im.cols.size(), false);
  for (size_t f = 0; f < im.cols.size(); ++f) changed[f] = !(im.cols[f].Get(r) == im.buf[f]);
  for (int f : im.cur->fields) keysChanged = keysChanged || changed[static_cast<size_t>(f)];
  if (keysChanged) {
    im.cur->perm.erase(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(oldPos));
    im.cur->Changed();
  }
  for (size_t f = 0; f < im.cols.size(); ++f) {
    if (changed[f]) im.cols[f].Set(r, im.buf[f]);
  }
  std::erase_if(im.indexes, [&](const std::unique_ptr<Index>& ix) {
    if (ix.get() == im.cur) return false;
    for (int f : ix->fields) {
      if (changed[static_cast<size_t>(f)]) return true;
    }
    return false;
  });
  size_t p = oldPos;
  if (keysChanged) {
    p = im.PlaceOf(r);
    im.cur->perm.insert(im.cur->perm.begin() + static_cast<std::ptrdiff_t>(p), r);
  }
  im.buf.clear();
  im.editRow = kNoRow;
  SetState(TDataSetState::dsBrowse);
  im.ComputeWindow();
  if (im.InWindow(p) && im.Visible(r)) {
    im.GoTo(p);
    return;
  }
  if (im.count >= 0) --im.count;
  if (fallback == kNoRow) {
    im.GoTo(kNoPos);
  } else {
    im.GoTo(im.PlaceOf(fallback));
  }
}

void TzClientDataSetMem::Cancel() {
  Impl& im = *impl_;
  const TDataSetState st = State();
  if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) return;
  im.buf.clear();
  im.editRow = kNoRow;
  SetState(TDataSetState::dsBrowse);
  if (st == TDataSetState::dsInsert) im.GoToRowOrFirst(im.rowBeforeAppend);
}

void TzClientDataSetMem::Delete() {
  if (!Active()) RaiseClosed();
  if (State() == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (State() == TDataSetState::dsEdit) Cancel();
  Impl& im = *impl_;
  if (!im.hasCur) RaiseNoRowToDelete();
  const size_t p = im.pos;
  const std::uint32_t r = im.Row(p);
  im.deleted.Set(r, true);
  ++im.ndeleted;
  if (im.count >= 0) --im.count;
  size_t q = im.NextVisible(p + 1);
  if (q == kNoPos) q = im.PriorVisible(p);
  im.GoTo(q);
  im.CompactIfWorthIt();
}

bool TzClientDataSetMem::FindKey(const std::vector<Variant>& keys) {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (im.cur->fields.empty()) RaiseNoIndex("busca por chave");
  std::vector<KeyVal>& k = im.searchKeys;
  im.ToKeys(keys, "busca por chave", true, k);
  // Equal keys that the filter hides are skipped: the cost follows the matches, not the table.
  for (size_t p = im.LowerBound(k, im.lo, im.hi, true); p < im.hi; ++p) {
    const std::uint32_t r = im.Row(p);
    if (im.CmpRowKeys(r, k) != 0) break;
    // A search lands far from the last row: the fields read there are fetched side by side.
    im.PrefetchFields(r, im.readFields);
    if (im.Visible(r)) {
      im.GoTo(p);
      return true;
    }
  }
  return false;
}

void TzClientDataSetMem::SetRange(const std::vector<Variant>& start,
                                  const std::vector<Variant>& end) {
  if (!Active()) RaiseClosed();
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  if (im.cur->fields.empty()) RaiseNoIndex("intervalo");
  std::vector<KeyVal> s = im.ToKeys(start, "intervalo");
  std::vector<KeyVal> e = im.ToKeys(end, "intervalo");
  im.rangeStart = std::move(s);
  im.rangeEnd = std::move(e);
  im.hasRange = true;
  im.Refresh(false);
}

void TzClientDataSetMem::CancelRange() {
  Impl& im = *impl_;
  im.hasRange = false;
  im.rangeStart.clear();
  im.rangeEnd.clear();
  if (Active()) {
    if (State() != TDataSetState::dsBrowse) Post();
    im.Refresh(false);
  }
}

bool TzClientDataSetMem::HasRange() const {
  return impl_->hasRange;
}

std::unique_ptr<TzClientDataSetMem> TzClientDataSetMem::Clone() const {
  auto copy = std::make_unique<TzClientDataSetMem>();
  copy->Name = Name;
  copy->CreateDataSet(FieldDefs());
  // Through the base, so that the list's text is kept as given (cheap while empty).
  copy->SetIndexFieldNames(IndexFieldNames());
  const Impl& src = *impl_;
  Impl& dst = *copy->impl_;
  if (src.ndeleted == 0) {
    dst.cols = src.cols;
    dst.nrows = src.nrows;
    for (std::uint32_t r = 0; r < src.nrows; ++r) dst.deleted.Push(false);
  } else {
    for (std::uint32_t r = 0; r < src.nrows; ++r) {
      if (src.deleted.Get(r)) continue;
      for (size_t f = 0; f < dst.cols.size(); ++f) dst.cols[f].PushFrom(src.cols[f], r);
      dst.deleted.Push(false);
      ++dst.nrows;
    }
  }
  dst.indexes.clear();
  dst.cur = nullptr;
  // Without tombstones the source's current order fits the copy's rows as it is.
  if (src.cur && src.ndeleted == 0) dst.indexes.push_back(std::make_unique<Index>(*src.cur));
  dst.UseIndex();
  dst.PlanFilter();
  dst.Refresh(false);
  return copy;
}

void TzClientDataSetMem::ForEachStoredRow(
    const std::function<void(const std::vector<Variant>& row)>& row) const {
  const Impl& im = *impl_;
  std::vector<Variant> valores(im.cols.size());
  for (std::uint32_t r = 0; r < im.nrows; ++r) {
    if (im.ndeleted != 0 && im.deleted.Get(r)) continue;
    for (size_t f = 0; f < im.cols.size(); ++f) valores[f] = im.cols[f].Get(r);
    row(valores);
  }
}

Variant TzClientDataSetMem::GetFieldValue(int index) const {
  const Impl& im = *impl_;
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
    return im.buf[static_cast<size_t>(index)];
  }
  if (!im.hasCur || !Active()) return Variant();
  im.NoteRead(index);
  return im.cols[static_cast<size_t>(index)].Get(im.Row(im.pos));
}

bool TzClientDataSetMem::GetFieldNumber(int index, NumberRead& out) const {
  const Impl& im = *impl_;
  if (State() != TDataSetState::dsBrowse || !im.hasCur) return false;
  const Column& c = im.cols[static_cast<size_t>(index)];
  if (c.kind != ValKind::Int && c.kind != ValKind::Float) return false;
  im.NoteRead(index);
  const std::uint32_t r = im.Row(im.pos);
  out.null = c.IsNull(r);
  out.isInteger = c.kind == ValKind::Int;
  if (out.isInteger) {
    out.integer = c.ints[r];
  } else {
    out.number = c.dbls[r];
  }
  return true;
}

bool TzClientDataSetMem::GetFieldText(int index, std::string& out) const {
  const Impl& im = *impl_;
  if (State() != TDataSetState::dsBrowse || !im.hasCur) return false;
  const Column& c = im.cols[static_cast<size_t>(index)];
  if (c.kind != ValKind::Str) return false;
  im.NoteRead(index);
  const std::uint32_t r = im.Row(im.pos);
  if (c.IsNull(r)) {
    out.clear();
  } else {
    out.assign(c.Str(r));
  }
  return true;
}

void TzClientDataSetMem::SetFieldValue(int index, const Variant& v) {
  impl_->buf[static_cast<size_t>(index)] = v;
}

void TzClientDataSetMem::FilterChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  const bool wasOn = impl_->filterOn;
  impl_->PlanFilter();
  if (!wasOn && !impl_->filterOn) return;  // text changed while filtering is off
  impl_->Refresh(false);
}

void TzClientDataSetMem::IndexChanged() {
  if (!Active()) return;
  if (State() != TDataSetState::dsBrowse) Post();
  Impl& im = *impl_;
  const std::uint32_t r = im.CurrentRow();
  im.UseIndex();
  // A range is a pair of bounds of one index: a new order ends it.
  im.hasRange = false;
  im.rangeStart.clear();
  im.rangeEnd.clear();
  im.PlanFilter();
  im.ComputeWindow();
  im.count = -1;
  im.GoToRowOrFirst(r);
}

}  // namespace zfis
