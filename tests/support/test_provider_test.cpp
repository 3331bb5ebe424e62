// The test provider itself: what it registers, and that each Processar starts afresh.

#include "tests/support/test_provider.h"

#include <gtest/gtest.h>

#include "host/fields.h"
#include "host/provider/provider.h"

namespace zfis::test {
namespace {

// Nests two installers and checks the registration at each level as they unwind: inner, outer,
// then the host's provider.
TEST(TestProvider, InstallersPutBackWhatTheyReplaced) {
  {
    ScopedTestProvider outer(ProviderConfig{});
    {
      ScopedTestProvider inner(ProviderConfig{});
      // The returned provider is dropped at once, yet its creation stays counted because the log
      // belongs to the installer.
      CriarDMNovo(kProviderClass);
      EXPECT_EQ(inner.Log().created, 1);
    }
    auto dm = CriarDMNovo(kProviderClass);
    EXPECT_NE(dynamic_cast<TestProvider*>(dm.get()), nullptr);
    // Exactly 1 also shows that the provider made under the inner installer was not counted here.
    EXPECT_EQ(outer.Log().created, 1);
  }
  // With no installer left and no `previous` given, the destructor falls back to
  // RegistrarProvedorFiscal.
  auto dm = CriarDMNovo(kProviderClass);
  EXPECT_NE(dynamic_cast<TzFisDPListarLctoFisTotal*>(dm.get()), nullptr);
}

TEST(TestProvider, EveryProcessarDeliversAfresh) {
  for (Storage storage : {Storage::Memory, Storage::SQLite}) {
    SCOPED_TRACE(StorageName(storage));
    auto config = std::make_shared<ProviderConfig>();
    config->storage = storage;
    config->companies = ReadDataSetsText(R"({"companies": [
        {"CODIGOEMPRESA": 1, "datasets": {"cdsImposto": {"fields": [["TIPOIMPOSTO","smallint"]], "rows": [[1],[13]]}}},
        {"CODIGOEMPRESA": 2, "datasets": {"cdsImposto": {"fields": [["TIPOIMPOSTO","smallint"]], "rows": [[13]]}}}]})",
                                         "t");
    // Built directly, without an installer, so the registry plays no part here.
    TestProvider p(config, std::make_shared<ProviderLog>());
    p.Parametros().Param("pCodigoEmpresa").SetValue(Variant("1"));
    p.Processar();
    TDataSet* imp = p.DataSetImposto();
    ASSERT_EQ(imp->RecordCount(), 2);
    // Every field of the provider's contract is there, whatever the fixture gave.
    for (const char* f : {fld::CHAVELCTOFIS, fld::CODIGOCFOP, fld::ORIGEM, fld::VALORFCPST})
      EXPECT_NE(imp->FindField(f), nullptr) << f;
    // Leaves an index, a range and a filter behind on purpose, so that the next Processar has
    // state to clear.
    imp->SetIndexFieldNames("TipoImposto");
    imp->SetRange({Variant(13)}, {Variant(13)});
    imp->SetFilter("TipoImposto = 13");
    imp->SetFiltered(true);
    p.Parametros().Param("pCodigoEmpresa").SetValue(Variant("2"));
    p.Processar();
    // Fetched again instead of reusing the old pointer, so the checks hold whether or not serving
    // keeps the same object.
    imp = p.DataSetImposto();
    EXPECT_FALSE(imp->Filtered());
    EXPECT_EQ(imp->Filter(), "");
    EXPECT_EQ(imp->IndexFieldNames(), "");
    EXPECT_FALSE(imp->HasRange());
    // Company 2 has a single row, against the two of company 1, so rows must be replaced, not
    // appended.
    EXPECT_EQ(imp->RecordCount(), 1);
    // No entry matches 99, so Content receives nullptr and the datasets exist but hold no rows.
    p.Parametros().Param("pCodigoEmpresa").SetValue(Variant("99"));  // not in the fixture
    p.Processar();
    EXPECT_EQ(p.DataSetImposto()->RecordCount(), 0);
    EXPECT_EQ(CDSM(p.FindComponent(fld::cdsTotal)).RecordCount(), 0);
  }
}

}  // namespace
}  // namespace zfis::test
