// The host's data functions: filter literals, CFOP text, file copies, temporary tables,
// the data-module factory and the checked dataset views.

#include "host/data/hostdata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/host/data/dataset_kinds.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(ValorParaFiltro, LiteralsByFieldType) {
  struct Case {
    Variant value;
    TFieldType type;
    const char* text;
  } const cases[] = {
      {"A", TFieldType::ftString, "'A'"},
      {"O'Brien", TFieldType::ftString, "'O''Brien'"},
      {"''", TFieldType::ftString, "''''''"},
      {"", TFieldType::ftString, "''"},
      {12, TFieldType::ftString, "'12'"},
      {13, TFieldType::ftSmallint, "13"},
      {-7, TFieldType::ftInteger, "-7"},
      {"12", TFieldType::ftInteger, "12"},
      {12.0, TFieldType::ftInteger, "12"},
      {0.1, TFieldType::ftFloat, "0.1"},
      {1234.5, TFieldType::ftFloat, "1234.5"},
      {5, TFieldType::ftFloat, "5"},
      {-0.25, TFieldType::ftFloat, "-0.25"},
      {Variant::Date(45000), TFieldType::ftDate, "'15/03/2023'"},
      {Variant(), TFieldType::ftString, "null"},
      {Variant(), TFieldType::ftInteger, "null"},
      {true, TFieldType::ftBoolean, "true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValorParaFiltro(c.value, c.type), c.text) << c.text;
  }
  EXPECT_THROW(ValorParaFiltro(Variant("abc"), TFieldType::ftInteger), Exception);
}

TEST(ValorParaFiltro, DoublesRoundTripThroughAFilter) {
  const double values[] = {1.0 / 3, 0.1 + 0.2, 1e-300, 123456789.123, -2.675, 5e15 + 0.5};
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"V", TFieldType::ftFloat}});
  for (double v : values) ds.AppendRecord({v});
  ds.AppendRecord({std::nextafter(1.0 / 3, 1.0)});
  for (double v : values) {
    ds.SetFilter("V = " + ValorParaFiltro(Variant(v), TFieldType::ftFloat));
    ds.SetFiltered(true);
    ASSERT_EQ(ds.RecordCount(), 1) << ds.Filter();
    EXPECT_EQ(ds.FieldByName("V").AsFloat(), v);
  }
}

TEST(ValorParaFiltro, TermOfAFieldsCurrentValue) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"ORIGEM", TFieldType::ftString},
                    {"CODIGOESTAB", TFieldType::ftInteger},
                    {"CODIGOOPERACAOFIS", TFieldType::ftInteger}});
  ds.AppendRecord({"A'", 7, Variant()});
  EXPECT_EQ(ValorParaFiltro(ds.FieldByName("ORIGEM"), "=", true), "ORIGEM = 'A'''");
  EXPECT_EQ(ValorParaFiltro(ds.FieldByName("codigoestab"), "=", true), "CODIGOESTAB = 7");
  EXPECT_EQ(ValorParaFiltro(ds.FieldByName("CODIGOOPERACAOFIS"), "=", true),
            "CODIGOOPERACAOFIS is null");
  EXPECT_EQ(ValorParaFiltro(ds.FieldByName("CODIGOOPERACAOFIS"), "<>", true),
            "CODIGOOPERACAOFIS is not null");
  EXPECT_EQ(ValorParaFiltro(ds.FieldByName("CODIGOESTAB"), "<>", false), "<> 7");
  // The terms filter another dataset with fields of those names.
  TzClientDataSetMem other;
  other.CreateDataSet({{"ORIGEM", TFieldType::ftString},
                       {"CODIGOESTAB", TFieldType::ftInteger},
                       {"CODIGOOPERACAOFIS", TFieldType::ftInteger}});
  other.AppendRecord({"A'", 7, Variant()});
  other.AppendRecord({"A'", 7, 0});
  other.AppendRecord({"A", 7, Variant()});
  other.SetFilter(ValorParaFiltro(ds.FieldByName("ORIGEM"), "=", true) + " and " +
                  ValorParaFiltro(ds.FieldByName("CODIGOESTAB"), "=", true) + " and " +
                  ValorParaFiltro(ds.FieldByName("CODIGOOPERACAOFIS"), "=", true));
  other.SetFiltered(true);
  EXPECT_EQ(other.RecordCount(), 1);
}

TEST(FormatarCFOP, FourDigitsGetAPoint) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {{"5102", "5.102"},  {"6405", "6.405"}, {"510", "510"},
                     {"51020", "51020"}, {"", ""},          {"51a2", "51a2"}};
  for (const Case& c : cases) EXPECT_EQ(FormatarCFOP(c.in), c.out) << c.in;
  EXPECT_EQ(FormatarCFOP(1102), "1.102");
  EXPECT_EQ(FormatarCFOP(0), "0");
}

TEST(CopyFile, CopiesAndReplacesAnEarlierTarget) {
  test::PastaTemporaria dir;
  const fs::path src = dir.Pasta() / "temp.db";
  const fs::path dst = dir.Pasta() / "temp_OpFis.db";
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteAll(src, big);
  WriteAll(dst, "left from an earlier run");
  CopyFile(src.string(), dst.string(), true);
  EXPECT_EQ(ReadAll(dst), big);
  EXPECT_EQ(ReadAll(src), big);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Pasta()), fs::directory_iterator()), 2);
}

TEST(CopyFile, FailuresRaiseInPortugueseAndLeaveTheTargetAsItWas) {
  test::PastaTemporaria dir;
  const fs::path dst = dir.Pasta() / "temp_Imp.db";
  WriteAll(dst, "old");
  const std::string missing = (dir.Pasta() / "nada.db").string();
  EXPECT_THAT(ErrorOf([&] { CopyFile(missing, dst.string(), true); }),
              HasSubstr("arquivo ou diretório inexistente"));
  EXPECT_EQ(ReadAll(dst), "old");

  const fs::path src = dir.Pasta() / "temp.db";
  WriteAll(src, "new");
  const std::string noFolder = (dir.Pasta() / "sub" / "x.db").string();
  EXPECT_THAT(ErrorOf([&] { CopyFile(src.string(), noFolder, true); }),
              HasSubstr("Não foi possível copiar"));
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path ro = dir.Pasta() / "ro";
    fs::create_directory(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THAT(ErrorOf([&] { CopyFile(src.string(), (ro / "x.db").string(), true); }),
                HasSubstr("permissão negada"));
    fs::permissions(ro, fs::perms::owner_all);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Pasta()), fs::directory_iterator()),
            ::geteuid() != 0 ? 3 : 2);
}

TEST(DestruirSQL, ReleasesAndRemovesOnlyTemporaryCopies) {
  test::PastaTemporaria dir;
  auto make = [&](const std::string& name) {
    auto t = std::make_unique<TzFDTableSQLite>();
    t->Connection().Params["Database"] = (dir.Pasta() / name).string();
    t->Connection().Params["OpenMode"] = "CreateUTF8";
    t->Connection().Open();
    t->TableName = "T";
    t->CreateTable({{"A", TFieldType::ftInteger}});
    t->AppendRecords({{1}});
    return std::unique_ptr<TDataSet>(std::move(t));
  };
  std::unique_ptr<TDataSet> copy = make("temp_OpFis.db");
  std::unique_ptr<TDataSet> source = make("temp.db");
  DestruirSQL(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_FALSE(fs::exists(dir.Pasta() / "temp_OpFis.db"));
  DestruirSQL(source);
  EXPECT_EQ(source, nullptr);
  EXPECT_TRUE(fs::exists(dir.Pasta() / "temp.db"));

  std::unique_ptr<TDataSet> mem = std::make_unique<TzClientDataSetMem>();
  DestruirSQL(mem);
  EXPECT_EQ(mem, nullptr);
  std::unique_ptr<TDataSet> none;
  EXPECT_NO_THROW(DestruirSQL(none));
}

TEST(CheckedViews, RaiseOnTheWrongKindOrNull) {
  TzClientDataSetMem mem;
  mem.Name = "cdsImposto";
  TzFDTableSQLite table;
  EXPECT_EQ(&CDSM(&mem), &mem);
  EXPECT_EQ(&FDTSQLite(&table), &table);
  EXPECT_THAT(ErrorOf([&] { FDTSQLite(&mem); }), HasSubstr("cdsImposto"));
  EXPECT_THROW(CDSM(&table), Exception);
  EXPECT_THROW(CDSM(nullptr), Exception);
  EXPECT_THROW(FDTSQLite(nullptr), Exception);
}

TEST(CloneCDS, CopiesFieldsRowsAndIndexButNotRangeOrFilter) {
  TzClientDataSetMem ds;
  ds.CreateDataSet({{"K", TFieldType::ftInteger}, {"S", TFieldType::ftString}});
  for (int i = 5; i >= 1; --i) ds.AppendRecord({i, std::string(1, static_cast<char>('a' + i))});
  ds.SetIndexFieldNames("K;");
  ds.SetRange({2}, {3});
  ds.SetFilter("S = 'c'");
  ds.SetFiltered(true);
  ASSERT_TRUE(ds.FindKey({2}));
  ds.Delete();
  auto copy = CloneCDS(ds);
  EXPECT_EQ(copy->IndexFieldNames(), "K;");
  EXPECT_FALSE(copy->HasRange());
  EXPECT_FALSE(copy->Filtered());
  EXPECT_EQ(copy->RecordCount(), 4);  // the deleted row is gone, hidden ones are there
  copy->First();
  EXPECT_EQ(copy->FieldByName("K").AsInteger(), 1);
  EXPECT_TRUE(copy->FindKey({4}));
  EXPECT_EQ(copy->FieldByName("S").AsString(), "e");

  // Without an index list the copy keeps the natural order.
  ds.SetIndexFieldNames("");
  auto plain = CloneCDS(ds);
  EXPECT_EQ(plain->IndexFieldNames(), "");
  std::vector<int> keys;
  for (plain->First(); !plain->Eof(); plain->Next()) {
    keys.push_back(plain->FieldByName("K").AsInteger());
  }
  EXPECT_EQ(keys, (std::vector<int>{5, 4, 3, 1}));
}

class FakeModule : public TzDMPowerParam {
 public:
  explicit FakeModule(int marca) : tag(marca) {}
  void Processar() override {}
  int tag;
};

TEST(DataModules, RegistryCreatesReplacesAndRefuses) {
  RegistrarDM("TzTesteDM", [] { return std::make_unique<FakeModule>(1); });
  auto a = CriarDMNovo("TzTesteDM");
  EXPECT_EQ(dynamic_cast<FakeModule&>(*a).tag, 1);
  RegistrarDM("tzTESTEdm", [] { return std::make_unique<FakeModule>(2); });
  EXPECT_EQ(dynamic_cast<FakeModule&>(*CriarDMNovo("TzTesteDM")).tag, 2);
  RemoverRegistroDM("TzTesteDM");
  EXPECT_THAT(ErrorOf([] { CriarDMNovo("TzTesteDM"); }),
              HasSubstr("Classe 'TzTesteDM' não registrada"));
}

TEST(DataModules, ComponentsByNameAndIndexOfEitherKind) {
  FakeModule dm(0);
  auto ds = std::make_unique<TzClientDataSetMem>();
  ds->Name = "cdsTotal";
  ds->CreateDataSet({{"K", TFieldType::ftInteger}});
  TDataSet* first = dm.AddComponent(std::move(ds));
  EXPECT_EQ(dm.FindComponent("CDSTOTAL"), first);
  EXPECT_EQ(dm.FindComponent("cdsImposto"), nullptr);
  EXPECT_EQ(dm.DataSetImposto(), nullptr);
  dm.AtualizarIndice(*first, "k;");
  EXPECT_EQ(first->IndexFieldNames(), "k;");
  EXPECT_THROW(dm.AtualizarIndice(*first, "NADA"), Exception);

  auto other = std::make_unique<TzClientDataSetMem>();
  other->Name = "cdsTotal";
  TDataSet* second = dm.AddComponent(std::move(other));
  EXPECT_EQ(dm.FindComponent("cdsTotal"), second);
}

}  // namespace
}  // namespace zfis::test
