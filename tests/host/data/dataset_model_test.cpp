// Random sequences of index, range, filter, key search, edit, append and delete, run on both
// kinds and checked after every step against a plain model: the rows in a map, the visible
// ones chosen by a straight scan and ordered by a stable sort of the insertion order.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "host/data/filter.h"
#include "tests/host/data/dataset_kinds.h"

namespace zfis::test {
namespace {

// Field positions matter throughout: 0 is the ID that identifies a row in the model, and the
// filters, random values and edits address 1 to 3 by number.
const std::vector<TFieldDef> kDefs = {{"ID", TFieldType::ftInteger},
                                      {"ORIGEM", TFieldType::ftString},
                                      {"TIPO", TFieldType::ftInteger},
                                      {"VALOR", TFieldType::ftFloat}};

struct ModelRow {
  long seq;  // insertion order: ties of the index keep it
  std::vector<Variant> values;
};

// Order of Variants of one field: null first, then by value (texts by bytes).
int CmpValue(const Variant& a, const Variant& b) {
  // Two nulls are equal and a null sorts below any value, so null against 0 gives -1. Index order,
  // ranges and key search in the model all rest on this.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  // Only a is checked for text, so both values must come from the same field. Bytes decide, which
  // puts "B" before "a".
  if (a.IsString()) {
    const int c = a.AsString().compare(b.AsString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const double x = a.AsFloat(), y = b.AsFloat();
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A field's value as text or number; nothing when null.
std::optional<std::string> Text(const Variant& v) {
  if (v.IsNull()) return std::nullopt;
  return v.AsString();
}
// An empty optional compares unequal to any number and is not greater than one, so == and >
// already treat null as not true. It does count as different from 3, though, so the <> filter has
// to test for a value first.
std::optional<double> Num(const Variant& v) {
  if (v.IsNull()) return std::nullopt;
  return v.AsFloat();
}

using Predicate = bool (*)(const std::vector<Variant>& r);  // r: ID, ORIGEM, TIPO, VALOR

// The filters of the sequences, each with its meaning written out by hand, not through the
// filter code under test: a comparison with a null field is not true (SQL's logic).
struct ModelFilter {
  const char* text;
  Predicate passes;  // nullptr: no filter
};
// The random filter step draws an index below 6, the number of entries here; the two must change
// together.
const ModelFilter kFilters[] = {
    {"", nullptr},
    {"ORIGEM = 'A'", [](const std::vector<Variant>& r) { return Text(r[1]) == "A"; }},
    {"ORIGEM = 'B' and TIPO = 2",
     [](const std::vector<Variant>& r) { return Text(r[1]) == "B" && Num(r[2]) == 2.0; }},
    {"TIPO = 1 and VALOR > 0.5",
     [](const std::vector<Variant>& r) { return Num(r[2]) == 1.0 && Num(r[3]) > 0.5; }},
    {"not (VALOR < 1) or ORIGEM is null",
     [](const std::vector<Variant>& r) { return (Num(r[3]) && *Num(r[3]) >= 1) || r[1].IsNull(); }},
    {"TIPO <> 3 and ORIGEM = 'A' and VALOR is not null",
     [](const std::vector<Variant>& r) {
       return Num(r[2]) && *Num(r[2]) != 3 && Text(r[1]) == "A" && !r[3].IsNull();
     }},
};

class Model {
 public:
  std::map<int, ModelRow> rows;
  std::vector<int> index;  // field positions
  bool hasRange = false;
  std::vector<Variant> rangeStart, rangeEnd;
  Predicate filter = nullptr;

  // Compares only as many index fields as there are keys, so a short key matches by prefix and an
  // empty one matches any row. There may not be more keys than index fields.
  int CmpKeys(const ModelRow& r, const std::vector<Variant>& keys) const {
    for (size_t k = 0; k < keys.size(); ++k) {
      const int c = CmpValue(r.values[static_cast<size_t>(index[k])], keys[k]);
      if (c) return c;
    }
    return 0;
  }
  bool Visible(const ModelRow& r) const {
    // Both ends are inclusive. With index TIPO;VALOR, start {1, 0.5} and end {2}, the row (2, 1.5)
    // is in because the end looks at TIPO alone, while (1, null) is out because null sorts below
    // 0.5.
    if (hasRange && (CmpKeys(r, rangeStart) < 0 || CmpKeys(r, rangeEnd) > 0)) return false;
    return !filter || filter(r.values);
  }
  std::vector<int> Walk() const {
    std::vector<const ModelRow*> v;
    for (const auto& [id, r] : rows) {
      if (Visible(r)) v.push_back(&r);
    }
    std::sort(v.begin(), v.end(), [&](const ModelRow* a, const ModelRow* b) {
      for (int f : index) {
        const int c =
            CmpValue(a->values[static_cast<size_t>(f)], b->values[static_cast<size_t>(f)]);
        if (c) return c < 0;
      }
      // std::sort doesn't keep the order of equal elements, so the insertion number settles ties.
      // It is unique, which leaves one possible walk to compare with.
      return a->seq < b->seq;
    });
    std::vector<int> ids;
    for (const ModelRow* r : v) ids.push_back(static_cast<int>(r->values[0].AsInt64()));
    return ids;
  }
};

// Leaves the cursor at the end of the dataset, so a step that needs a certain row has to position
// itself first.
std::vector<int> WalkIds(TDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.Fields(0).AsInteger());
  return out;
}

template <class Kind>
class DataSetModel : public ::testing::Test {};
TYPED_TEST_SUITE(DataSetModel, DataSetKinds, DataSetKindNames);

TYPED_TEST(DataSetModel, RandomOperationsMatchTheModel) {
  TypeParam kind;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* origens[] = {"A", "B", "a"};
    auto randomValue = [&](int field) -> Variant {
      if (pick(8) == 0) return Variant();
      switch (field) {
        case 1:
          return origens[pick(3)];
        case 2:
          return pick(5) - 1;  // a negative value too: orders offset integers by their span
        default:
          return pick(5) * 0.5;
      }
    };
    Model model;
    Rows rows;
    long seq = 0;
    int nextId = 1;
    for (int i = 0; i < 40; ++i) {
      std::vector<Variant> r = {nextId++, randomValue(1), randomValue(2), randomValue(3)};
      model.rows[static_cast<int>(r[0].AsInt64())] = {seq++, r};
      rows.push_back(r);
    }
    auto ds = kind.Make(kDefs, rows);
    const char* lists[] = {"",     "ORIGEM", "TIPO;VALOR", "ORIGEM;TIPO;", "VALOR;ORIGEM;TIPO",
                           "VALOR"};
    for (int step = 0; step < 150; ++step) {
      const int op = pick(10);
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (op == 0) {
        const char* l = lists[pick(6)];
        const bool same = ds->IndexFieldNames() == l;  // the same list again changes nothing
        ds->SetIndexFieldNames(l);
        model.index.clear();
        for (const auto& n : SplitFieldList(l)) model.index.push_back(ds->FieldByName(n).Index());
        if (!same) model.hasRange = false;
        what += " index " + std::string(l);
      } else if (op == 1 && !model.index.empty()) {
        std::vector<Variant> s, e;
        const size_t n = 1 + static_cast<size_t>(pick(static_cast<int>(model.index.size())));
        for (size_t k = 0; k < n; ++k) {
          Variant a = randomValue(model.index[k]), b = randomValue(model.index[k]);
          if (CmpValue(a, b) > 0) std::swap(a, b);
          s.push_back(a);
          e.push_back(b);
        }
        if (pick(3) == 0) e.pop_back();  // a shorter end bounds fewer fields
        ds->SetRange(s, e);
        model.hasRange = true;
        model.rangeStart = s;
        model.rangeEnd = e;
        what += " range";
      } else if (op == 2) {
        ds->CancelRange();
        model.hasRange = false;
      } else if (op == 3) {
        const ModelFilter& f = kFilters[pick(6)];
        ds->SetFilter(f.text);
        ds->SetFiltered(f.passes != nullptr);
        model.filter = f.passes;
        what += " filter " + std::string(f.text);
      } else if (op == 4 && !model.index.empty()) {
        std::vector<Variant> key;
        const size_t n = 1 + static_cast<size_t>(pick(static_cast<int>(model.index.size())));
        for (size_t k = 0; k < n; ++k) key.push_back(randomValue(model.index[k]));
        int expected = 0;
        for (int id : model.Walk()) {
          if (model.CmpKeys(model.rows.at(id), key) == 0) {
            expected = id;
            break;
          }
        }
        const bool found = ds->FindKey(key);
        ASSERT_EQ(found, expected != 0) << what << " findkey";
        if (found) {
          ASSERT_EQ(ds->Fields(0).AsInteger(), expected) << what << " findkey";
        }
      } else if (op == 5 || op == 6) {
        // Edit or delete the n-th visible row; the cursor must land where the model says.
        const std::vector<int> before = model.Walk();
        if (before.empty()) continue;
        const size_t at = static_cast<size_t>(pick(static_cast<int>(before.size())));
        ds->First();
        for (size_t i = 0; i < at; ++i) ds->Next();
        const int id = before[at];
        ASSERT_EQ(ds->Fields(0).AsInteger(), id) << what;
        int expectCur = 0;
        if (op == 5) {
          ds->Delete();
          model.rows.erase(id);
          what += " delete " + std::to_string(id);
        } else {
          ModelRow& mr = model.rows.at(id);
          ds->Edit();
          for (int f = 1; f <= 3; ++f) {
            if (pick(2) == 0) continue;
            const Variant v = randomValue(f);
            ds->Fields(f).SetValue(v);
            mr.values[static_cast<size_t>(f)] = v;
          }
          ds->Post();
          what += " edit " + std::to_string(id);
        }
        const std::vector<int> after = model.Walk();
        if (std::find(after.begin(), after.end(), id) != after.end()) {
          expectCur = id;
        } else {
          // The next row of the old walk that is still visible, else the one before.
          for (size_t i = at + 1; i < before.size() && !expectCur; ++i) {
            if (std::find(after.begin(), after.end(), before[i]) != after.end()) {
              expectCur = before[i];
            }
          }
          for (size_t i = at; i > 0 && !expectCur; --i) {
            if (std::find(after.begin(), after.end(), before[i - 1]) != after.end()) {
              expectCur = before[i - 1];
            }
          }
        }
        if (expectCur) {
          ASSERT_FALSE(ds->Eof()) << what;
          ASSERT_EQ(ds->Fields(0).AsInteger(), expectCur) << what;
        } else {
          ASSERT_TRUE(ds->IsEmpty()) << what;
        }
      } else if (op == 7) {
        std::vector<Variant> r = {nextId++, randomValue(1), randomValue(2), randomValue(3)};
        ds->AppendRecord(r);
        model.rows[static_cast<int>(r[0].AsInt64())] = {seq++, r};
        what += " append";
      }
      const std::vector<int> expected = model.Walk();
      ASSERT_EQ(ds->RecordCount(), static_cast<int>(expected.size())) << what;
      ASSERT_EQ(WalkIds(*ds), expected) << what;
      // A jump lands where as many Next calls would, and its row reads as the model's.
      const int n = static_cast<int>(expected.size());
      const int jump = pick(n + 3);
      ds->First();
      ASSERT_EQ(ds->MoveBy(jump), n == 0 ? 0 : std::min(jump, n)) << what << " jump " << jump;
      ASSERT_EQ(ds->Eof(), n == 0 || jump >= n) << what << " jump " << jump;
      if (n > 0) {
        const std::vector<Variant>& v =
            model.rows.at(expected[static_cast<size_t>(std::min(jump, n - 1))]).values;
        ASSERT_EQ(ds->Fields(0).AsInteger(), v[0].AsInteger()) << what << " jump " << jump;
        ASSERT_EQ(ds->Fields(1).AsString(), v[1].AsString()) << what << " jump " << jump;
        ASSERT_EQ(ds->Fields(2).IsNull(), v[2].IsNull()) << what << " jump " << jump;
        ASSERT_EQ(ds->Fields(2).AsInteger(), v[2].IsNull() ? 0 : v[2].AsInteger()) << what;
        ASSERT_EQ(ds->Fields(3).AsFloat(), v[3].IsNull() ? 0.0 : v[3].AsFloat()) << what;
      }
    }
  }
}

}  // namespace
}  // namespace zfis::test
