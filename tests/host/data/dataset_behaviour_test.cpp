// One behaviour suite for both dataset kinds: the memory dataset and the SQLite table must
// answer every case alike (order, key search, ranges, filters, cursor after edits).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/host/data/dataset_kinds.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

using ::testing::HasSubstr;

const std::vector<TFieldDef> kDefs = {
    {"CHAVE", TFieldType::ftFloat},  {"ORIGEM", TFieldType::ftString},
    {"TIPO", TFieldType::ftInteger}, {"CFOP", TFieldType::ftInteger},
    {"VALOR", TFieldType::ftFloat},  {"UF", TFieldType::ftString},
    {"DATA", TFieldType::ftDate},
};

// 45000 is 15/03/2023.
Rows SampleRows() {
  auto d = [](double v) { return Variant::Date(v); };
  return {
      {101.0, "A", 1, 5102, 10.0, "SP", d(45000)},
      {102.0, "B", 13, 6102, 20.5, "RJ", d(45001)},
      {103.0, "A", 13, 5102, 30.0, "SP", d(45002)},
      {104.0, "A", 1, 5405, Variant(), "MG", Variant()},
      {105.0, "B", 1, 5102, 5.25, "EX", d(45000)},
      {106.0, "A", 13, 5405, 30.0, "sp", d(45003)},
      {107.0, "B", 13, 5102, 0.0, Variant(), d(45004)},
      {108.0, "A", 1, 5102, 12.0, "SP", d(45000)},
  };
}

int Chave(TDataSet& ds) {
  return static_cast<int>(ds.FieldByName("CHAVE").AsFloat());
}

// The keys of the visible rows, walking from the first.
std::vector<int> Keys(TDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(Chave(ds));
  return out;
}

template <class Kind>
class DataSetBehaviour : public ::testing::Test {
 protected:
  std::unique_ptr<TDataSet> Make(const Rows& rows = SampleRows()) {
    return kind_.Make(kDefs, rows);
  }
  Kind kind_;
};

TYPED_TEST_SUITE(DataSetBehaviour, DataSetKinds, DataSetKindNames);

TYPED_TEST(DataSetBehaviour, NaturalOrderAndCursorEnds) {
  auto ds = this->Make();
  EXPECT_EQ(Keys(*ds), (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108}));
  EXPECT_EQ(ds->RecordCount(), 8);
  ds->First();
  EXPECT_TRUE(ds->Bof());
  ds->Prior();
  EXPECT_EQ(Chave(*ds), 101);
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Chave(*ds), 108);
  ds->Prior();
  EXPECT_EQ(Chave(*ds), 107);
  EXPECT_FALSE(ds->Eof());

  auto empty = this->Make({});
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->Bof());
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_TRUE(empty->FieldByName("ORIGEM").IsNull());
  EXPECT_EQ(empty->FieldByName("ORIGEM").AsString(), "");
}

// What the cursor calls leave behind, as dataset.h states it.
TYPED_TEST(DataSetBehaviour, CursorCallsKeepTheirContract) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("CHAVE");
  ds->Last();
  ds->Next();  // Eof already: nothing moves
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(Chave(*ds), 108);
  ASSERT_TRUE(ds->FindKey({108}));
  ds->Next();  // from the last row: Eof, the row stays current
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Chave(*ds), 108);
  ASSERT_TRUE(ds->FindKey({103}));
  EXPECT_FALSE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  EXPECT_FALSE(ds->FindKey({103.5}));  // a miss leaves the cursor where it was
  EXPECT_EQ(Chave(*ds), 103);
  ds->First();
  ds->Prior();  // from the first row: Bof, the row stays current
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Chave(*ds), 101);

  // A filter that applies goes to the first visible row and keeps the range.
  ds->SetRange({103}, {107});
  ASSERT_TRUE(ds->FindKey({106}));
  ds->SetFilter("ORIGEM = 'B'");
  ds->SetFiltered(true);
  EXPECT_TRUE(ds->HasRange());
  EXPECT_EQ(Keys(*ds), (std::vector<int>{105, 107}));
  ds->Last();
  ds->CancelRange();  // every row of the filter, from the first
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(Chave(*ds), 102);
  ds->SetFiltered(false);

  ds->Close();
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->CancelRange();  // forgets a range; no error
  EXPECT_FALSE(ds->HasRange());
}

// The misuses both kinds refuse raise one text, the same in both.
TYPED_TEST(DataSetBehaviour, MisusesRaiseTheSameTextInBothKinds) {
  const std::string fechado = "cdsTeste: o dataset está fechado";
  struct Case {
    const char* what;
    const char* index;  // index list set before the call
    bool close;
    std::function<void(TDataSet&)> call;
    std::string text;
  } const cases[] = {
      {"First closed", "", true, [](TDataSet& d) { d.First(); }, fechado},
      {"Next closed", "", true, [](TDataSet& d) { d.Next(); }, fechado},
      {"Prior closed", "", true, [](TDataSet& d) { d.Prior(); }, fechado},
      {"Last closed", "", true, [](TDataSet& d) { d.Last(); }, fechado},
      {"Edit closed", "", true, [](TDataSet& d) { d.Edit(); }, fechado},
      {"Append closed", "", true, [](TDataSet& d) { d.Append(); }, fechado},
      {"Delete closed", "", true, [](TDataSet& d) { d.Delete(); }, fechado},
      {"FindKey closed", "CHAVE", true, [](TDataSet& d) { d.FindKey({101}); }, fechado},
      {"SetRange closed", "CHAVE", true, [](TDataSet& d) { d.SetRange({101}, {102}); }, fechado},
      {"FindKey without index", "", false, [](TDataSet& d) { d.FindKey({101}); },
       "cdsTeste: busca por chave sem índice (IndexFieldNames vazio)"},
      {"SetRange without index", "", false, [](TDataSet& d) { d.SetRange({101}, {102}); },
       "cdsTeste: intervalo sem índice (IndexFieldNames vazio)"},
      {"FindKey with too many values", "TIPO;CFOP", false,
       [](TDataSet& d) {
         d.FindKey({1, 5102, 101});
       },
       "cdsTeste: busca por chave com 3 valores para um índice de 2 campos"},
      {"SetRange with too many values", "TIPO;CFOP", false,
       [](TDataSet& d) {
         d.SetRange({1}, {1, 5102, 101});
       },
       "cdsTeste: intervalo com 3 valores para um índice de 2 campos"},
      {"Delete with no row", "", false,
       [](TDataSet& d) {
         d.SetFilter("TIPO = 2");
         d.SetFiltered(true);
         d.Delete();
       },
       "cdsTeste: não há registro para excluir"},
  };
  for (const Case& c : cases) {
    auto ds = this->Make();
    ds->SetIndexFieldNames(c.index);
    if (c.close) ds->Close();
    EXPECT_EQ(test::MensagemDe([&] { c.call(*ds); }), c.text) << c.what;
  }
}

TYPED_TEST(DataSetBehaviour, IndexListsWithAndWithoutTrailingSeparator) {
  auto ds = this->Make();
  const std::vector<int> byTipoCfop = {101, 105, 108, 104, 103, 107, 106, 102};
  for (const char* list : {"TIPO;CFOP", "TIPO;CFOP;", " tipo ; Cfop ;", "Tipo;CFOP;;"}) {
    ds->SetIndexFieldNames(list);
    EXPECT_EQ(ds->IndexFieldNames(), list);
    EXPECT_EQ(Keys(*ds), byTipoCfop) << list;
  }
  // Null sorts before any value; texts sort by bytes ("SP" before "sp").
  ds->SetIndexFieldNames("ORIGEM;UF");
  EXPECT_EQ(Keys(*ds), (std::vector<int>{104, 101, 103, 108, 106, 107, 105, 102}));
  ds->SetIndexFieldNames("");
  EXPECT_EQ(Keys(*ds), (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108}));
}

TYPED_TEST(DataSetBehaviour, KeySearchOnLeadingFieldsAndKeyConversion) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP;CHAVE");
  struct Case {
    std::vector<Variant> key;
    int found;  // 0: not found
  } const cases[] = {
      {{13}, 103},              // first match in index order, not in storage order
      {{13, 5405}, 106},        //
      {{1, 5102, 105}, 105},    // full key
      {{1, 5102, 105.0}, 105},  //
      {{13, 9999}, 0},          //
      {{"13", "5405"}, 106},    // texts converted to the integer fields
      {{13.0}, 103},            // a Double for an integer field
      {{2}, 0},                 //
  };
  for (const Case& c : cases) {
    const bool ok = ds->FindKey(c.key);
    EXPECT_EQ(ok, c.found != 0) << ::testing::PrintToString(c.found);
    if (ok && c.found) {
      EXPECT_EQ(Chave(*ds), c.found);
    }
  }
  // After a successful search the walk goes on in index order.
  ASSERT_TRUE(ds->FindKey({13}));
  ds->Next();
  EXPECT_EQ(Chave(*ds), 107);

  EXPECT_THROW(ds->FindKey({"abc"}), Exception);
  EXPECT_THROW(ds->FindKey({1, 2, 3, 4}), Exception);

  ds->SetIndexFieldNames("CHAVE");
  EXPECT_TRUE(ds->FindKey({104}));  // an integer for a Double field
  EXPECT_EQ(Chave(*ds), 104);
}

TYPED_TEST(DataSetBehaviour, RangesWithPartialKeys) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  struct Case {
    std::vector<Variant> start, end;
    std::vector<int> keys;
  } const cases[] = {
      {{1}, {1}, {101, 105, 108, 104}},
      {{1, 5102}, {13, 5102}, {101, 105, 108, 104, 103, 107}},
      {{13, 5405}, {13}, {106, 102}},
      {{1, 5405}, {1, 5405}, {104}},
      {{2}, {12}, {}},
      {{13}, {1}, {}},
  };
  for (const Case& c : cases) {
    ds->SetRange(c.start, c.end);
    EXPECT_TRUE(ds->HasRange());
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.keys.size()));
    // The cursor is on the first row of the range right after SetRange.
    if (c.keys.empty()) {
      EXPECT_TRUE(ds->Eof());
    } else {
      EXPECT_EQ(Chave(*ds), c.keys.front());
    }
    EXPECT_EQ(Keys(*ds), c.keys);
  }
  ds->CancelRange();
  EXPECT_FALSE(ds->HasRange());
  EXPECT_EQ(ds->RecordCount(), 8);
}

TYPED_TEST(DataSetBehaviour, KeySearchSeesOnlyRowsInsideRangeAndFilter) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  ds->SetRange({13}, {13});
  ds->SetFilter("ORIGEM = 'A'");
  ds->SetFiltered(true);
  EXPECT_EQ(Keys(*ds), (std::vector<int>{103, 106}));
  EXPECT_EQ(ds->RecordCount(), 2);

  EXPECT_TRUE(ds->FindKey({13, 5102}));  // 103 visible; 107 (B) hidden
  EXPECT_EQ(Chave(*ds), 103);
  EXPECT_FALSE(ds->FindKey({13, 6102}));  // only 102, hidden by the filter
  EXPECT_FALSE(ds->FindKey({1}));         // outside the range
  ds->SetFiltered(false);
  EXPECT_TRUE(ds->FindKey({13, 6102}));
  EXPECT_EQ(Chave(*ds), 102);

  // A hidden first match is skipped for the next visible one with the same key.
  ds->CancelRange();
  ds->SetFilter("CHAVE > 101");
  ds->SetFiltered(true);
  EXPECT_TRUE(ds->FindKey({1, 5102}));
  EXPECT_EQ(Chave(*ds), 105);
}

// A range set on an order not read before (the SQLite kind then reads only the range's
// rows): another range, edits and rows appended inside and outside it, the same order set
// again and the range's end all show what they show on an order read whole.
TYPED_TEST(DataSetBehaviour, RangeOnAFreshOrderThenAnotherAndItsEnd) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  ds->SetRange({13, 5102}, {13, 5405});
  EXPECT_EQ(Keys(*ds), (std::vector<int>{103, 107, 106}));
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_TRUE(ds->FindKey({13, 5405}));
  EXPECT_EQ(Chave(*ds), 106);
  ds->SetRange({1}, {1});
  EXPECT_EQ(Keys(*ds), (std::vector<int>{101, 105, 108, 104}));
  ds->First();
  ds->Edit();
  ds->FieldByName("CFOP").SetAsInteger(5999);  // stays in the range, moves in it
  ds->Post();
  EXPECT_EQ(Chave(*ds), 101);
  ds->AppendRecord({109.0, "A", 2, 5102, 1.0, "SP", Variant()});  // outside the range
  ds->AppendRecord({110.0, "A", 1, 5000, 1.0, "SP", Variant()});  // inside
  EXPECT_EQ(Keys(*ds), (std::vector<int>{110, 105, 108, 104, 101}));
  ds->SetIndexFieldNames("TIPO;CFOP");  // the same order: the range stays
  EXPECT_TRUE(ds->HasRange());
  EXPECT_EQ(ds->RecordCount(), 5);
  ds->SetIndexFieldNames("CHAVE");
  ds->SetIndexFieldNames("TIPO;CFOP");  // another order and back: no range
  EXPECT_EQ(ds->RecordCount(), 10);
  ds->SetRange({13}, {13});
  EXPECT_EQ(ds->RecordCount(), 4);
  ds->CancelRange();
  EXPECT_EQ(Keys(*ds), (std::vector<int>{110, 105, 108, 104, 101, 109, 103, 107, 106, 102}));
}

TYPED_TEST(DataSetBehaviour, SettingTheSameOrderOrFilterSwitchAgainKeepsTheState) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  ds->SetRange({13}, {13});
  ds->SetFilter("ORIGEM = 'A'");
  ds->SetFiltered(true);
  ds->Next();
  ASSERT_EQ(Chave(*ds), 106);
  ds->SetIndexFieldNames("TIPO;CFOP");
  ds->SetFiltered(true);
  EXPECT_TRUE(ds->HasRange());
  EXPECT_EQ(Chave(*ds), 106);
  EXPECT_EQ(ds->RecordCount(), 2);
  // Another spelling of the list is another order: the range ends, the row stays current.
  ds->SetIndexFieldNames("TIPO;CFOP;");
  EXPECT_FALSE(ds->HasRange());
  EXPECT_EQ(Chave(*ds), 106);
}

TYPED_TEST(DataSetBehaviour, FilterTermsCoveringTheIndexPrefix) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("ORIGEM;TIPO");
  struct Case {
    const char* filter;
    std::vector<int> keys;
  } const cases[] = {
      {"ORIGEM = 'A' and TIPO = 13", {103, 106}},
      {"TIPO = 13 and ORIGEM = 'A' and VALOR > 0", {103, 106}},
      {"ORIGEM = 'B' and VALOR >= 5.25", {105, 102}},
      {"TIPO = 13", {103, 106, 102, 107}},
      {"ORIGEM = 'A' and TIPO = 13 and TIPO = 1", {}},
      {"ORIGEM = 'C'", {}},
  };
  for (const Case& c : cases) {
    ds->SetFilter(c.filter);
    ds->SetFiltered(true);
    EXPECT_EQ(Keys(*ds), c.keys) << c.filter;
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.keys.size())) << c.filter;
  }
}

TYPED_TEST(DataSetBehaviour, FilterLanguageSemantics) {
  auto ds = this->Make();
  struct Case {
    const char* filter;
    std::vector<int> keys;
  } const cases[] = {
      {"ORIGEM = 'A'", {101, 103, 104, 106, 108}},
      {"origem = 'A' AND tipo = 13", {103, 106}},  // keywords and names in any case
      {"ORIGEM = 'a'", {}},                        // texts compare case-sensitively
      {"UF = 'SP'", {101, 103, 108}},
      {"UF > 'Z'", {106}},  // byte order: "sp" after "Z", "SP" before
      {"VALOR > 10", {102, 103, 106, 108}},
      {"VALOR >= 10.5 and VALOR < 30", {102, 108}},
      {"TIPO < 1.5", {101, 104, 105, 108}},   // integer field, decimal literal
      {"TIPO = '13'", {102, 103, 106, 107}},  // number written as text
      {"CFOP <> 5102 and TIPO = 1", {104}},
      {"VALOR is null", {104}},
      {"VALOR is not null and VALOR = 0", {107}},
      {"not (VALOR > 10)", {101, 105, 107}},  // a null value is neither > 10 nor not
      {"UF <> 'SP'", {102, 104, 105, 106}},   // nor different from 'SP'
      {"UF = null", {107}},
      {"TIPO = 1 or CFOP = 6102", {101, 102, 104, 105, 108}},
      {"(TIPO = 1 or TIPO = 13) and not ORIGEM = 'B'", {101, 103, 104, 106, 108}},
      {"DATA = '15/03/2023'", {101, 105, 108}},
      {"DATA > '15/03/2023' and DATA <= '17/03/2023'", {102, 103}},
      {"CHAVE = 101.0", {101}},
      {"CHAVE = -1", {}},
  };
  for (const Case& c : cases) {
    ds->SetFilter(c.filter);
    ds->SetFiltered(true);
    EXPECT_EQ(Keys(*ds), c.keys) << c.filter;
  }
  // The text stays while filtering is off.
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 8);
  EXPECT_EQ(ds->Filter(), "CHAVE = -1");
}

TYPED_TEST(DataSetBehaviour, FilterValuesAreTextNeverCode) {
  Rows rows;
  const std::vector<std::string> texts = {
      "O'Brien", "x' or '1'='1", "-- comentário", "; drop table Imposto", "'", "''", "a\"b"};
  double key = 1;
  for (const auto& t : texts) rows.push_back({key++, "A", 1, 1, 1.0, t, Variant()});
  rows.push_back({key, "A", 1, 1, 1.0, "1", Variant()});
  auto ds = this->Make(rows);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string term = "UF = " + ValorParaFiltro(Variant(texts[i]), TFieldType::ftString);
    ds->SetFilter(term);
    ds->SetFiltered(true);
    EXPECT_EQ(Keys(*ds), std::vector<int>{static_cast<int>(i + 1)}) << term;
  }
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), static_cast<int>(rows.size()));
}

TYPED_TEST(DataSetBehaviour, DeleteLeavesTheCursorOnTheNextRow) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("CHAVE");
  ASSERT_TRUE(ds->FindKey({103}));
  ds->Delete();
  EXPECT_EQ(Chave(*ds), 104);
  EXPECT_EQ(ds->RecordCount(), 7);
  ds->Last();
  ds->Delete();  // the last: the previous becomes current, and the walk is not at its end
  EXPECT_EQ(Chave(*ds), 107);
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 6);

  // The loop that deletes while walking visits every row once.
  auto ds2 = this->Make();
  ds2->First();
  while (!ds2->Eof()) {
    if (ds2->FieldByName("TIPO").AsInteger() == 13) {
      ds2->Delete();
    } else {
      ds2->Next();
    }
  }
  EXPECT_EQ(Keys(*ds2), (std::vector<int>{101, 104, 105, 108}));

  // Under a filter the next visible row becomes current.
  auto ds3 = this->Make();
  ds3->SetFilter("TIPO = 13");
  ds3->SetFiltered(true);
  ds3->First();
  ds3->Next();  // 103
  ds3->Delete();
  EXPECT_EQ(Chave(*ds3), 106);
  EXPECT_EQ(ds3->RecordCount(), 3);
  ds3->SetFiltered(false);
  EXPECT_EQ(ds3->RecordCount(), 7);

  // Deleting every row leaves an empty dataset.
  auto ds4 = this->Make({{1.0, "A"}});
  ds4->Delete();
  EXPECT_TRUE(ds4->Eof());
  EXPECT_TRUE(ds4->IsEmpty());
  EXPECT_THROW(ds4->Delete(), Exception);
}

TYPED_TEST(DataSetBehaviour, EditingAnIndexedFieldMovesTheRow) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  ASSERT_TRUE(ds->FindKey({1, 5405}));  // 104
  ds->Edit();
  ds->FieldByName("TIPO").SetAsInteger(13);
  ds->FieldByName("CFOP").SetAsInteger(5000);
  ds->Post();
  EXPECT_EQ(Chave(*ds), 104);  // still current, at its new place
  ds->Next();
  EXPECT_EQ(Chave(*ds), 103);
  EXPECT_EQ(Keys(*ds), (std::vector<int>{101, 105, 108, 104, 103, 107, 106, 102}));

  // Edited out of the filter: it drops out, the next visible row is current.
  ds->SetFilter("TIPO = 1");
  ds->SetFiltered(true);
  ASSERT_TRUE(ds->FindKey({1, 5102}));
  ds->Next();  // 105
  ASSERT_EQ(Chave(*ds), 105);
  ds->Edit();
  ds->FieldByName("TIPO").SetAsInteger(13);
  ds->Post();
  EXPECT_EQ(Chave(*ds), 108);
  EXPECT_EQ(ds->RecordCount(), 2);
  // The last visible row edited out: the previous one is current.
  ds->Edit();
  ds->FieldByName("TIPO").SetAsInteger(2);
  ds->Post();
  EXPECT_EQ(Chave(*ds), 101);
  EXPECT_EQ(ds->RecordCount(), 1);

  // Out of the range as well.
  ds->SetFiltered(false);
  ds->SetRange({13}, {13});
  EXPECT_EQ(Keys(*ds), (std::vector<int>{104, 103, 105, 107, 106, 102}));
  ds->First();
  ds->Edit();
  ds->FieldByName("TIPO").SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(Chave(*ds), 103);

  // Cancel puts nothing back in the table.
  ds->CancelRange();
  ds->First();
  ds->Edit();
  ds->FieldByName("TIPO").SetAsInteger(99);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("TIPO").AsInteger(), 1);
}

TYPED_TEST(DataSetBehaviour, AppendPlacesTheRowInOrder) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("CFOP;CHAVE");
  ds->AppendRecord({100.0, "A", 1, 5102, 1.0, "SP", Variant()});
  EXPECT_EQ(Chave(*ds), 100);
  ds->Next();
  EXPECT_EQ(Chave(*ds), 101);
  EXPECT_EQ(ds->RecordCount(), 9);
  ds->Append();
  ds->FieldByName("CHAVE").SetAsFloat(1.0);
  ds->FieldByName("CFOP").SetAsInteger(1);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 9);
}

TYPED_TEST(DataSetBehaviour, CopyIsASnapshotWithItsOwnCursor) {
  auto ds = this->Make();
  ds->SetIndexFieldNames("TIPO;CFOP");
  auto copy = this->kind_.Copy(*ds);
  EXPECT_EQ(copy->IndexFieldNames(), "TIPO;CFOP");
  ASSERT_TRUE(copy->FindKey({13}));  // searches the copied index at once
  EXPECT_EQ(Chave(*copy), 103);

  ASSERT_TRUE(ds->FindKey({13}));
  ds->Delete();
  ds->First();
  ds->Edit();
  ds->FieldByName("VALOR").SetAsFloat(-1);
  ds->Post();
  EXPECT_EQ(copy->RecordCount(), 8);
  EXPECT_EQ(Chave(*copy), 103);  // the source's moves leave the copy's cursor alone
  copy->First();
  EXPECT_EQ(copy->FieldByName("VALOR").AsFloat(), 10.0);
  copy->Edit();
  copy->FieldByName("VALOR").SetAsFloat(99);
  copy->Post();
  EXPECT_EQ(ds->FieldByName("VALOR").AsFloat(), -1.0);
  EXPECT_EQ(ds->RecordCount(), 7);
}

TYPED_TEST(DataSetBehaviour, UnknownFieldsRaise) {
  auto ds = this->Make();
  EXPECT_EQ(ds->FindField("NADA"), nullptr);
  EXPECT_EQ(&ds->FieldByName("origem"), &ds->FieldByName("ORIGEM"));
  EXPECT_THAT(test::MensagemDe([&] { ds->FieldByName("NADA"); }),
              HasSubstr("Field 'NADA' not found"));
  ds->SetIndexFieldNames("CHAVE");
  EXPECT_THAT(test::MensagemDe([&] { ds->SetIndexFieldNames("TIPO;NADA"); }),
              HasSubstr("Field 'NADA' not found"));
  EXPECT_EQ(ds->IndexFieldNames(), "CHAVE");  // unchanged
  EXPECT_THAT(test::MensagemDe([&] { ds->SetFilter("NADA = 1"); }),
              HasSubstr("Field 'NADA' not found"));
  EXPECT_THAT(test::MensagemDe([&] { ds->SetFilter("ORIGEM = "); }), HasSubstr("ORIGEM = "));
  EXPECT_THAT(test::MensagemDe([&] { ds->SetFilter("TIPO = 'abc'"); }), HasSubstr("TIPO"));
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_EQ(ds->RecordCount(), 8);
}

TYPED_TEST(DataSetBehaviour, FieldValuesAndConversions) {
  auto ds = this->Make();
  ds->First();
  EXPECT_EQ(ds->FieldByName("TIPO").AsString(), "1");
  EXPECT_EQ(ds->FieldByName("VALOR").AsString(), "10");
  EXPECT_EQ(ds->FieldByName("DATA").AsString(), "15/03/2023");
  EXPECT_EQ(ds->FieldByName("CFOP").AsFloat(), 5102.0);
  EXPECT_TRUE(ds->FieldByName("DATA").Value().IsDate());
  EXPECT_THROW(ds->FieldByName("TIPO").SetAsInteger(2), Exception);  // not in edit state
  ds->Edit();
  ds->FieldByName("VALOR").SetAsString("1,5");
  ds->FieldByName("TIPO").SetAsString("42");
  ds->FieldByName("CFOP").SetAsString("");  // empty text clears a number field
  EXPECT_THROW(ds->FieldByName("TIPO").SetAsString("abc"), Exception);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("VALOR").AsFloat(), 1.5);
  EXPECT_EQ(ds->FieldByName("VALOR").AsString(), "1,5");
  EXPECT_EQ(ds->FieldByName("TIPO").AsInteger(), 42);
  EXPECT_TRUE(ds->FieldByName("CFOP").IsNull());
  EXPECT_EQ(ds->FieldByName("CFOP").AsInteger(), 0);
}

}  // namespace
}  // namespace zfis::test
