// Access to the tax rows in both storage kinds, and their temporary copies.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/fields.h"
#include "tests/report/run/run_fixture.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

// A report instance whose provider has delivered company 1 (two tax rows of launch 1001:
// ICMS and substitution tax).
struct Access {
  TempFolder folder;
  Instance i = MakeInstance();
  explicit Access(Storage storage, const std::string& file = "dados.db") {
    auto config = std::make_shared<ProviderConfig>();
    config->companies = Companies({1}).companies;
    config->storage = storage;
    config->sqliteFolder = folder.Caminho();
    config->sqliteFile = file;
    auto provider = std::make_unique<TestProvider>(config, std::make_shared<ProviderLog>());
    provider->Parametros().Param("pCodigoEmpresa").SetValue(Variant("1"));
    provider->Processar();
    i.r->ADM = std::move(provider);
  }
  TDataSet* Imposto() { return i.r->ADM->DataSetImposto(); }
  std::string File() { return dynamic_cast<TestProvider&>(*i.r->ADM).ImpostoPath(); }
  static std::string PathOf(TDataSet& ds) { return FDTSQLite(&ds).Connection().Params["Database"]; }
};

class AccessKinds : public testing::TestWithParam<Storage> {};

TEST_P(AccessKinds, KeySearchRangeAndIndexList) {
  Access a(GetParam());
  TzFisORTotalImpostoEstado& r = *a.i.r;
  TDataSet* imp = a.Imposto();
  r.AtualizarIndiceDataSet(imp, "ChaveLctoFis;TipoImposto;");
  EXPECT_EQ(r.GetIndexFieldNamesDataSet(imp), "ChaveLctoFis;TipoImposto;");

  ASSERT_TRUE(r.FindKeyDataSet(imp, {Variant(1001.0), Variant(13)}));
  EXPECT_EQ(imp->FieldByName(fld::BASEIMPOSTO).AsFloat(), 300.0);
  EXPECT_TRUE(r.FindKeyDataSet(imp, {Variant(1001.0), Variant(1)}));
  EXPECT_EQ(imp->FieldByName(fld::BASEIMPOSTO).AsFloat(), 1000.0);
  EXPECT_FALSE(r.FindKeyDataSet(imp, {Variant(1001.0), Variant(2)}));
  EXPECT_FALSE(r.FindKeyDataSet(imp, {Variant(9.0), Variant(1)}));

  // Inclusive at both ends.
  r.SetRangeDataSet(imp, {Variant(1001.0), Variant(13)}, {Variant(1001.0), Variant(13)});
  EXPECT_EQ(imp->RecordCount(), 1);
  EXPECT_EQ(imp->FieldByName(fld::TIPOIMPOSTO).AsInteger(), 13);
  r.SetRangeDataSet(imp, {Variant(1001.0), Variant(1)}, {Variant(1001.0), Variant(13)});
  EXPECT_EQ(imp->RecordCount(), 2);
}

TEST_P(AccessKinds, CopyIsASnapshotWithTheSourcesOrder) {
  Access a(GetParam());
  TzFisORTotalImpostoEstado& r = *a.i.r;
  TDataSet* imp = a.Imposto();
  r.AtualizarIndiceDataSet(imp, "ChaveLctoFis;TipoImposto");
  std::unique_ptr<TDataSet> copy = r.CriarCopiaDataSet(imp, "OpFis");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->RecordCount(), 2);
  if (GetParam() == Storage::SQLite) {
    EXPECT_EQ(r.GetIndexFieldNamesDataSet(copy.get()), "ChaveLctoFis;TipoImposto");
    EXPECT_EQ(FDTSQLite(copy.get()).TableName, FDTSQLite(imp).TableName);
  } else {
    EXPECT_NE(dynamic_cast<TzClientDataSetMem*>(copy.get()), nullptr);
  }
  // A key search on the copy works on the source's index until the caller sets another.
  ASSERT_TRUE(r.FindKeyDataSet(copy.get(), {Variant(1001.0), Variant(13)}));
  EXPECT_EQ(copy->FieldByName(fld::VALORIMPOSTO).AsFloat(), 54.0);

  // Deleting from the source reaches neither the copy's rows nor its cursor.
  ASSERT_TRUE(r.FindKeyDataSet(imp, {Variant(1001.0), Variant(13)}));
  imp->Delete();
  EXPECT_EQ(imp->RecordCount(), 1);
  EXPECT_EQ(copy->RecordCount(), 2);
  EXPECT_EQ(copy->FieldByName(fld::TIPOIMPOSTO).AsInteger(), 13);
  EXPECT_TRUE(r.FindKeyDataSet(copy.get(), {Variant(1001.0), Variant(13)}));
  DestruirSQL(copy);
}

TEST_P(AccessKinds, TheFlagPicksTheKind) {
  // The access methods trust UsaSQLite: a dataset of the other kind is refused, never
  // handled as if it were of the flag's kind.
  Access a(GetParam());
  TzClientDataSetMem mem;
  mem.CreateDataSet({{"A", TFieldType::ftInteger}});
  TzFDTableSQLite table;
  TDataSet* other = GetParam() == Storage::SQLite ? static_cast<TDataSet*>(&mem) : &table;
  EXPECT_THROW(a.i.r->FindKeyDataSet(other, {Variant(1)}), Exception);
  EXPECT_THROW(a.i.r->GetIndexFieldNamesDataSet(other), Exception);
  EXPECT_THROW(a.i.r->CriarCopiaDataSet(other, "Imp"), Exception);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AccessKinds, testing::Values(Storage::Memory, Storage::SQLite),
                         [](const auto& caso) { return std::string(StorageName(caso.param)); });

TEST(CriarCopiaDataSet, MemoryCopyTouchesNoFile) {
  Access a(Storage::Memory);
  auto before = a.folder.Files();
  auto copy = a.i.r->CriarCopiaDataSet(a.Imposto(), "Imp");
  EXPECT_EQ(a.folder.Files(), before);
  EXPECT_NE(dynamic_cast<TzClientDataSetMem*>(copy.get()), nullptr);
}

TEST(CriarCopiaDataSet, NamesTheCopyBesideTheSource) {
  const struct {
    const char* file;
    const char* suffix;
    const char* copy;
  } cases[] = {
      {"dados_temp.db", "Imp", "dados_temp_Imp.db"},
      {"temp_dados_temp.db", "OpFis", "temp_OpFis_dados_temp_OpFis.db"},
      // Only "temp" in lower case is replaced; a name without it still gets a name of its
      // own, never the source's.
      {"dados_Temp_TEMP.db", "Imp", "temp_Imp_dados_Temp_TEMP.db"},
      {"dados.db", "Imp", "temp_Imp_dados.db"},
      {"dados.db", "OpFis", "temp_OpFis_dados.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " + " + c.suffix);
    // The folder holds "temp" too ("temp-run-..."): the copy stays in that same folder.
    Access a(Storage::SQLite, c.file);
    auto copy = a.i.r->CriarCopiaDataSet(a.Imposto(), c.suffix);
    const std::string path = Access::PathOf(*copy);
    EXPECT_EQ(path, (fs::path(a.folder.Caminho()) / c.copy).string());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(copy->RecordCount(), 2);
    EXPECT_TRUE(fs::exists(a.File()));  // the source is intact
    EXPECT_EQ(a.Imposto()->RecordCount(), 2);
    DestruirSQL(copy);
    EXPECT_FALSE(fs::exists(path)) << "the copy's file outlived the copy";
  }
}

TEST(CriarCopiaDataSet, ReplacesACopyLeftFromBefore) {
  Access a(Storage::SQLite);
  TzFisORTotalImpostoEstado& r = *a.i.r;
  r.AtualizarIndiceDataSet(a.Imposto(), "ChaveLctoFis;TipoImposto");
  auto first = r.CriarCopiaDataSet(a.Imposto(), "Imp");
  const std::string path = Access::PathOf(*first);
  first->Close();
  FDTSQLite(first.get()).Connection().Close();
  first.reset();  // released without removing its file, as a crash would leave it
  ASSERT_TRUE(fs::exists(path));

  ASSERT_TRUE(r.FindKeyDataSet(a.Imposto(), {Variant(1001.0), Variant(13)}));
  a.Imposto()->Delete();
  auto second = r.CriarCopiaDataSet(a.Imposto(), "Imp");
  EXPECT_EQ(Access::PathOf(*second), path);
  EXPECT_EQ(second->RecordCount(), 1);
  DestruirSQL(second);
}

TEST(CriarCopiaDataSet, ACopyThatFailsToOpenLeavesNoFile) {
  Access a(Storage::SQLite);
  TzFDTableSQLite& source = FDTSQLite(a.Imposto());
  const std::string table = source.TableName;
  source.TableName = "tabela_que_nao_existe";
  EXPECT_THROW(a.i.r->CriarCopiaDataSet(a.Imposto(), "Imp"), Exception);
  source.TableName = table;
  for (const auto& f : a.folder.Files()) EXPECT_EQ(f.find("temp_"), std::string::npos) << f;
}

TEST(CriarCopiaDataSet, TheClassReleasesTheCopyItHolds) {
  Access a(Storage::SQLite);
  a.i.r->cdsImpostoICMS = a.i.r->CriarCopiaDataSet(a.Imposto(), "Imp");
  const std::string path = Access::PathOf(*a.i.r->cdsImpostoICMS);
  ASSERT_TRUE(fs::exists(path));
  a.i.r.reset();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace zfis::test
