// The run driver: companies, provider parameters, the tax-type-13 filter, the ICMS copy,
// progress and the clean-up.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "host/render/section_log.h"
#include "tests/report/run/run_fixture.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

// Runs whole reports against a recording provider and checks what reached it, what was printed and
// what was left behind. Cases that need just the outcome go through RunVia or RunCase and read the
// RunResult: log, progress pairs and the provider's record. Cases that look inside the report
// class build an Instance, and where they run it they set up a ScopedTestProvider first and then
// call ImprimirInterno. The Processar call is the point of observation between companies: what is
// seen there is the state the previous company left. Copies picks the file names holding "temp_",
// which tell the ICMS copies from other files.
std::vector<std::string> Copies(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (f.find("temp_") != std::string::npos) out.push_back(f);
  return out;
}

// Chooses just the storage and the way of calling; the other RunOptions fields keep their
// defaults, so tests that need a folder or a hook call RunCase themselves.
RunResult RunVia(const E2ECase& c, Storage storage = Storage::Memory,
                 Invocation via = Invocation::Class) {
  RunOptions o;
  o.storage = storage;
  o.via = via;
  return RunCase(c, o);
}

TEST(Run, WithoutCompaniesDoesNothing) {
  // Even parameters that the validation would refuse go unread.
  E2ECase c = Companies({1}, {{"pDataInicial", ""}, {"pModelo", ""}});
  // The company's data stays in the case and just the selection is emptied, so it is the selection
  // that decides whether the run has work.
  c.selection.clear();
  RunResult r = RunVia(c, Storage::Memory, Invocation::Plugin);
  EXPECT_FALSE(r.raised) << r.error;
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(r.progress.empty());
  // The run ends before a provider is created, and so before there is anything to send parameters
  // to.
  EXPECT_EQ(r.provider.created, 0);
  EXPECT_FALSE(r.report->HasOnImprimirSecao());
}

TEST(Run, OneProviderRunOncePerCompanyWithProgress) {
  // The codes are out of order both as numbers and as text (1, 20, 300 either way), so the checks
  // pass only if the run keeps the order of the selection.
  E2ECase c = Companies({300, 1, 20});
  RunResult r = RunVia(c, Storage::Memory, Invocation::Plugin);
  ASSERT_FALSE(r.raised) << r.error;
  // Each pair is the company's position, counted from 1, and the number selected; the company
  // codes play no part in it.
  EXPECT_EQ(r.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(r.provider.created, 1);
  EXPECT_EQ(r.provider.destroyed, 1);
  EXPECT_EQ(r.provider.companies, (std::vector<int>{300, 1, 20}));
  std::vector<Variant> codes;
  // The code is sent as text, so company 300 arrives as Variant("300") and not as a number.
  for (const auto& p : r.provider.Sets("pCodigoEmpresa")) {
    EXPECT_EQ(p.setter, "SetValue");
    codes.push_back(p.value);
  }
  EXPECT_EQ(codes, (std::vector<Variant>{Variant("300"), Variant("1"), Variant("20")}));
  // Every company gets its own page heading.
  for (const char* heading : {"REmpresa=\"300 - ", "REmpresa=\"1 - ", "REmpresa=\"20 - "})
    EXPECT_NE(r.log.find(heading), std::string::npos) << heading;
  EXPECT_FALSE(r.report->HasOnImprimirSecao());
}

TEST(Run, SendsTheProviderItsParametersInOrder) {
  // The values are picked so that input and output differ: type 13 switches on two list
  // parameters, movement 2 gives pSaida 1 and pEntrada 0, "x" becomes 0 for pListarAgropecuario,
  // and the padded " 1 " shows that the provider gets the establishment untrimmed.
  E2ECase c = Companies({5, 6}, {{"pDataInicial", "01/02/2024"},
                                 {"pDataFinal", "29/02/2024"},
                                 {"pTipoImposto", "13"},
                                 {"pTipoMovimento", "2"},
                                 {"pListarTotalContribuinte", "1"},
                                 {"pSiglaEstado", "SP"},
                                 {"pListarAgropecuario", "x"},
                                 {"pCodigoCFOP", "5.405"},
                                 {"pCodigoEstab", " 1 "}});
  RunResult r = RunVia(c);
  ASSERT_FALSE(r.raised) << r.error;
  // Sixteen entries go out once for the run, then three for each company: 16 + 2 * 3 = 22.
  // pCodigoCFOP is in both groups, first through SetAsString and then again through SetValue.
  const struct {
    const char* name;
    const char* setter;
    Variant value;
  } expected[] = {
      {"pDataInicial", "SetAsDate", Variant::Date(EncodeDate(2024, 2, 1))},
      {"pDataFinal", "SetAsDate", Variant::Date(EncodeDate(2024, 2, 29))},
      {"pTipoTotal", "SetAsString", Variant("1")},
      {"pListarICMS", "SetAsString", Variant("1")},
      {"pListarISS", "SetAsString", Variant("0")},
      {"pListarIPI", "SetAsString", Variant("0")},
      {"pListarFunRural", "SetAsString", Variant("0")},
      {"pListarComplementar", "SetAsString", Variant("0")},
      {"pListarSubTribut", "SetAsString", Variant("1")},
      {"pSaida", "SetAsInteger", Variant(1)},
      {"pEntrada", "SetAsInteger", Variant(0)},
      {"pSiglaEstado", "SetAsString", Variant("SP")},
      {"pListarAgropecuario", "SetAsInteger", Variant(0)},
      {"pDetalharOrigem", "SetAsInteger", Variant(3)},
      {"pCodigoCFOP", "SetAsString", Variant("5.405")},
      {"pControleDados", "SetAsString", Variant("0")},
      // per company, before its Processar
      {"pCodigoEmpresa", "SetValue", Variant("5")},
      {"pCodigoEstab", "SetValue", Variant(" 1 ")},
      {"pCodigoCFOP", "SetValue", Variant("5.405")},
      {"pCodigoEmpresa", "SetValue", Variant("6")},
      {"pCodigoEstab", "SetValue", Variant(" 1 ")},
      {"pCodigoCFOP", "SetValue", Variant("5.405")},
  };
  const auto& sent = r.provider.params;
  // Stops on a different count, since the loop below indexes expected by the position in sent.
  ASSERT_EQ(sent.size(), std::size(expected));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].name, expected[i].name);
    EXPECT_EQ(sent[i].setter, expected[i].setter);
    EXPECT_EQ(sent[i].value, expected[i].value);
    // processed is the number of Processar calls made before the parameter was set. The 16 shared
    // entries and the first company's three make 19, so indexes 0 to 18 expect 0 and the second
    // company's 19 to 21 expect 1.
    EXPECT_EQ(sent[i].processed, i < 19 ? 0 : 1);
  }
  // The heading gets the establishment trimmed.
  EXPECT_NE(r.log.find("REstabelecimento=\"0001\""), std::string::npos) << r.log;
}

TEST(Run, TaxTypeSwitchesOnItsListParameter) {
  const char* lists[] = {"pListarICMS",     "pListarISS",          "pListarIPI",
                         "pListarFunRural", "pListarComplementar", "pListarSubTribut"};
  // Type 13 is the one case with two switches on, at positions 0 and 5: pListarICMS goes with
  // pListarSubTribut. The unknown type 99 leaves all six at "0" and raises nothing.
  const struct {
    const char* tipo;
    const char* flags;  // one character per list parameter above
  } cases[] = {{"1", "100000"},  {"2", "010000"},  {"10", "001000"}, {"11", "000100"},
               {"12", "000010"}, {"13", "100001"}, {"99", "000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tipo);
    RunResult r = RunVia(Companies({1}, {{"pTipoImposto", c.tipo}}));
    ASSERT_FALSE(r.raised) << r.error;
    for (int i = 0; i < 6; ++i) {
      auto sets = r.provider.Sets(lists[i]);
      // The parameter must be sent even when its value is "0", and just once; sets[0] below relies
      // on it.
      ASSERT_EQ(sets.size(), 1u) << lists[i];
      EXPECT_EQ(sets[0].value, Variant(std::string(1, c.flags[i]))) << lists[i];
    }
  }
}

TEST(Run, MovementsAndContributorsReachTheProvider) {
  // Movement 1 turns on pEntrada and 2 turns on pSaida, in either order and with or without a
  // separator, as "1;2", "21" and "12" show. pDetalharOrigem is 3 when movement 2 is present and
  // the contributor parameter is "1": "1" / "1" gives 0 for lack of movement 2, and "12" / "2"
  // gives 0 because of the contributor value.
  const struct {
    const char* movimento;
    const char* contribuinte;
    int saida, entrada, detalharOrigem;
  } cases[] = {
      {"1;2", "1", 1, 1, 3}, {"", "1", 0, 0, 0},   {"2", "1", 1, 0, 3},
      {"1", "1", 0, 1, 0},   {"21", "0", 1, 1, 0}, {"12", "2", 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.movimento) + " / " + c.contribuinte);
    RunResult r = RunVia(Companies(
        {1}, {{"pTipoMovimento", c.movimento}, {"pListarTotalContribuinte", c.contribuinte}}));
    ASSERT_FALSE(r.raised) << r.error;
    EXPECT_EQ(r.provider.Sets("pSaida").at(0).value, Variant(c.saida));
    EXPECT_EQ(r.provider.Sets("pEntrada").at(0).value, Variant(c.entrada));
    EXPECT_EQ(r.provider.Sets("pDetalharOrigem").at(0).value, Variant(c.detalharOrigem));
  }
}

TEST(Run, SubstitutionTaxFiltersTheTotalsRows) {
  // Type 13 filters the totals in both models, and model 1 without the initial break also asks for
  // operation 0. Types 1 and 12 leave the filter text empty and the filter off.
  const struct {
    const char* modelo;
    const char* tipo;
    const char* quebraInicial;
    const char* filter;
    bool filtered;
  } cases[] = {
      {"1", "13", "0", "(TipoImposto = 13) and (CodigoOperacaoFis = 0)", true},
      {"2", "13", "0", "(TipoImposto = 13)", true},
      // Under the initial break by operation every row carries its operation's code.
      {"1", "13", "1", "(TipoImposto = 13)", true},
      {"2", "13", "1", "(TipoImposto = 13)", true},
      {"1", "1", "0", "", false},
      {"2", "12", "0", "", false},
  };
  for (Storage storage : {Storage::Memory, Storage::SQLite}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(StorageName(storage)) + " modelo " + c.modelo + " tipo " + c.tipo +
                   " quebra inicial " + c.quebraInicial);
      // Two companies are needed: the state left by the first one's print is recorded at the
      // second one's Processar.
      RunResult r = RunVia(Companies({1, 2}, {{"pModelo", c.modelo},
                                              {"pTipoImposto", c.tipo},
                                              {"pQuebraInicialPorOperacao", c.quebraInicial}}),
                           storage);
      ASSERT_FALSE(r.raised) << r.error;
      // As the first company's print left it, and as the run ended.
      ASSERT_EQ(r.provider.statesAtProcessar.size(), 2u);
      for (const DataSetStates* states :
           {&r.provider.statesAtProcessar[1], &r.provider.statesAtEnd}) {
        const DataSetState& total = states->at("cdsTotal");
        EXPECT_EQ(total.filter, c.filter);
        EXPECT_EQ(total.filtered, c.filtered);
      }
    }
  }
}

TEST(Run, SubstitutionTaxInTheDetailedModeListsOnlyRowsOfItsType) {
  // With the initial break the operation's rows survive the filter: the report prints the
  // substitution-tax values, never the ICMS row of the same state.
  RunResult r = RunVia(
      Companies({1}, {{"pModelo", "1"}, {"pTipoImposto", "13"}, {"pQuebraInicialPorOperacao", "1"}},
                "11403"));
  ASSERT_FALSE(r.raised) << r.error;
  EXPECT_NE(r.log.find("RBaseCalculoSubTribut=\"300,00\""), std::string::npos) << r.log;
  // Both tax rows have an accounting value of 1000, so the search includes the variable's name; a
  // bare 1.000,00 could come from another column. The base is 300 in the type 13 row and 1000 in
  // the ICMS row.
  EXPECT_EQ(r.log.find("RBaseCalculoSubTribut=\"1.000,00\""), std::string::npos) << r.log;
}

TEST(Run, OneIcmsCopyPerCompanyEachReleased) {
  TempFolder folder;
  RunOptions o;
  o.storage = Storage::SQLite;
  o.via = Invocation::Class;
  o.sqliteFolder = folder.Caminho();
  // Model 1 with type 13 is the combination that makes the copy; the next test changes one of the
  // two at a time.
  RunResult r = RunCase(Companies({1, 2, 3}, {{"pModelo", "1"}, {"pTipoImposto", "13"}}), o);
  ASSERT_FALSE(r.raised) << r.error;
  const auto& seen = r.provider.filesAtProcessar;
  ASSERT_EQ(seen.size(), 3u);
  // Before a company is printed, the previous company's copy is the only one there.
  EXPECT_EQ(Copies(seen[0]), std::vector<std::string>{});
  // The same file name is there for the second and the third company, so the name is reused and
  // copies do not pile up.
  EXPECT_EQ(Copies(seen[1]), std::vector<std::string>{"temp_Imp_dados.db"});
  EXPECT_EQ(Copies(seen[2]), std::vector<std::string>{"temp_Imp_dados.db"});
  // And none outlives the run.
  EXPECT_EQ(Copies(folder.Files()), std::vector<std::string>{});
}

TEST(Run, NoIcmsCopyOutsideTheDetailedSubstitutionTax) {
  for (auto params : std::vector<std::map<std::string, std::string>>{
           {{"pModelo", "2"}, {"pTipoImposto", "13"}}, {{"pModelo", "1"}, {"pTipoImposto", "1"}}}) {
    SCOPED_TRACE(params["pModelo"] + "/" + params["pTipoImposto"]);
    TempFolder folder;
    RunOptions o;
    o.storage = Storage::SQLite;
    o.sqliteFolder = folder.Caminho();
    std::vector<std::string> imp;
    // Lists the folder at each Processar, so the second company's call sees what the first one
    // left. folder and imp are captured by reference and must outlive RunCase.
    o.onProcessar = [&](TzDMPowerParam&, int) {
      for (const auto& f : folder.Files())
        if (f.find("Imp") != std::string::npos) imp.push_back(f);
    };
    RunResult r = RunCase(Companies({1, 2}, params), o);
    ASSERT_FALSE(r.raised) << r.error;
    EXPECT_EQ(imp, std::vector<std::string>{});
  }
}

TEST(Run, ReleasesEverythingAfterAnErrorInTheSecondCompany) {
  for (Storage storage : {Storage::Memory, Storage::SQLite}) {
    SCOPED_TRACE(StorageName(storage));
    TempFolder folder;
    // These parameters make an ICMS copy, so the first company gives the clean-up a file to remove
    // when the second one fails.
    E2ECase c = Companies({1, 2}, {{"pModelo", "1"}, {"pTipoImposto", "13"}});
    Instance i = MakeInstance(c.parameters, c.selection);
    ProviderConfig config;
    config.companies = c.companies;
    config.storage = storage;
    config.sqliteFolder = folder.Caminho();
    config.onProcessar = [](TzDMPowerParam&, int company) {
      if (company == 2) throw Exception("Livro fiscal ilegível.");
    };
    // Has to be in place before ImprimirInterno, which gets its provider during the call. The log
    // belongs to this object and can still be read once that provider is destroyed.
    ScopedTestProvider provider(config);
    // The message reaches the caller unchanged: the clean-up neither swallows the exception nor
    // replaces it.
    EXPECT_EQ(test::MensagemDe([&] { i.r->ImprimirInterno(); }), "Livro fiscal ilegível.");
    // The report class instance outlives the run, so its members must be null and not point at
    // objects the run has released.
    EXPECT_EQ(i.r->ADM, nullptr);
    EXPECT_EQ(i.r->FLstChave, nullptr);
    EXPECT_EQ(i.r->FCabecalho, nullptr);
    EXPECT_EQ(i.r->cdsImpostoICMS, nullptr);
    EXPECT_FALSE(i.report->HasOnImprimirSecao());
    EXPECT_EQ(provider.Log().created, 1);
    EXPECT_EQ(provider.Log().destroyed, 1);
    EXPECT_EQ(Copies(folder.Files()), std::vector<std::string>{});
    // What the first company printed stays printed.
    EXPECT_NE(LogSecoes(*i.report).find("REmpresa=\"1 - "), std::string::npos);
  }
}

TEST(Run, SectionEventPrintsTheHeadingForSectionOneOnly) {
  Instance i = MakeInstance({{"pCodigoEstab", "3"}}, {1});
  // ImprimirInterno does not run here, so the heading that the section event uses is set by hand.
  i.r->FCabecalho = std::make_unique<TzCabecalhoRelatorio>(
      i.report.get(), false, false, false, false, false,
      std::vector<Variant>{Variant(11), Variant(11)}, 12, 1, 1, "3", "", false);
  i.r->FCabecalho->Executar(1);
  // None of these may print the heading; 8 and 10 are the sections of the group and totals lines.
  // The empty REmpresa below also shows that Executar alone does not fill it.
  for (int section : {0, 2, 8, 9, 10}) i.r->DoImprimirSecao(nullptr, section);
  EXPECT_EQ(i.report->Variable("REmpresa"), "");
  i.r->DoImprimirSecao(nullptr, 1);
  EXPECT_NE(i.report->Variable("REmpresa"), "");
}

TEST(Run, HeadingGetsTheConstructorArgumentsOfTheRun) {
  // Looked at through the section event of the run's first page.
  E2ECase c = Companies({1}, {{"pCodigoEstab", "\t 4 \n"}});
  Instance i = MakeInstance(c.parameters, c.selection);
  ProviderConfig config;
  config.companies = c.companies;
  std::optional<TzCabecalhoRelatorio::Args> args;
  // Reads the heading while the run still has it and copies its arguments out; the optional stays
  // empty if the hook is not called.
  config.onProcessar = [&](TzDMPowerParam&, int) { args = i.r->FCabecalho->Argumentos(); };
  ScopedTestProvider provider(config);
  i.r->ImprimirInterno();
  ASSERT_TRUE(args.has_value());
  EXPECT_FALSE(args->f1 || args->f2 || args->f3 || args->f4 || args->f5 || args->flag);
  EXPECT_EQ(args->colunas, (std::vector<Variant>{Variant(11), Variant(11)}));
  EXPECT_EQ(std::vector<int>({args->i1, args->i2, args->i3}), (std::vector<int>{12, 1, 1}));
  // The parameter was "\t 4 \n", so the trimming covers tabs and line ends as well as blanks. The
  // four-digit form seen in the printed heading is not yet applied here.
  EXPECT_EQ(args->estabelecimento, "4");
  EXPECT_EQ(args->texto, "");
}

TEST(Run, SmallHelpers) {
  Instance i = MakeInstance();
  EXPECT_EQ(i.r->Versao(), "[versao: 1.1.27.0]");
  EXPECT_EQ(i.r->TextoSeIgual(3, 3), "1");
  EXPECT_EQ(i.r->TextoSeIgual(3, -3), "0");
  // Type 13 answers "1" as type 1 does, in line with the flags 100001 that the provider test
  // expects for it.
  for (auto [tipo, icms] :
       std::vector<std::pair<int, const char*>>{{1, "1"}, {13, "1"}, {2, "0"}, {0, "0"}}) {
    i.r->FTipoImposto = tipo;
    EXPECT_EQ(i.r->ValorListarICMS(), icms) << tipo;
  }
  // No movement is set in this test, yet the flag alone switches the result between 3 and 0.
  i.r->FListarTotalContribuinte = true;
  EXPECT_EQ(i.r->ValorDetalharOrigem(), 3);
  i.r->FListarTotalContribuinte = false;
  EXPECT_EQ(i.r->ValorDetalharOrigem(), 0);
}

}  // namespace
}  // namespace zfis::test
