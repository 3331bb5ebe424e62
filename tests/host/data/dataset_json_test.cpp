// The datasets file: what it reads, what it refuses and how it says so, and the
// dataset snapshots written into it.

#include "host/data/dataset_json.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "host/data/sqlitetable.h"
#include "tests/support/mensagem.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis {
namespace {

namespace fs = std::filesystem;

// The reader's message; "" when the text is read.
std::string ErrorOf(const std::string& json) {
  // MensagemDe gives "(sem erro)" when the lambda raises nothing, and that marker becomes "" so
  // that a test can compare with an empty string. The name passed here is the one the cases expect
  // to see quoted in messages, as 'casos.json'.
  const std::string m = test::MensagemDe([&] { ReadDataSetsText(json, "casos.json"); });
  return m == "(sem erro)" ? "" : m;
}

// Covers the optional parts as well as the types: cdsVazio has no "rows" member, and company 4 has
// no "datasets" member. Both are still read.
TEST(DataSetsFile, ReadsEveryFieldType) {
  auto companies = ReadDataSetsText(R"({"parameters": {"pModelo": "1"}, "companies": [
      {"CODIGOEMPRESA": 3, "datasets": {
        "cdsImposto": {"fields": [["S","string"],["I","integer"],["M","smallint"],["F","float"],
                                  ["D","date"],["B","boolean"]],
                       "rows": [["a", 5, 13, 1.5, "2024-03-05", true],
                                [null, null, null, 2, null, false]]},
        "cdsVazio": {"fields": [["X","string"]]}}},
      {"CODIGOEMPRESA": 4}]})",
                                    "casos.json");
  // ASSERT rather than EXPECT, because the lines below index companies[0] and companies[1].
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_EQ(companies[0].CodigoEmpresa, 3);
  const DataSetContent* imp = companies[0].Find("CDSIMPOSTO");  // any case
  ASSERT_NE(imp, nullptr);
  ASSERT_EQ(imp->fields.size(), 6u);
  // Index 4 is the fifth field, D. The order of the fields in the file is the order of the columns
  // in each row.
  EXPECT_EQ(imp->fields[4].DataType, TFieldType::ftDate);
  ASSERT_EQ(imp->rows.size(), 2u);
  EXPECT_EQ(imp->rows[0][0], Variant("a"));
  EXPECT_EQ(imp->rows[0][1], Variant(5));
  EXPECT_EQ(imp->rows[0][3], Variant(1.5));
  EXPECT_EQ(imp->rows[0][4], Variant::Date(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(imp->rows[0][5], Variant(true));
  // A JSON null gives a null Variant even in a string column, not an empty text.
  EXPECT_TRUE(imp->rows[1][0].IsNull());
  EXPECT_EQ(imp->rows[1][3], Variant(2.0));  // an integer literal in a float field
  EXPECT_TRUE(companies[0].Find("cdsVazio")->rows.empty());
  // A company without datasets answers nullptr for a name it lacks; Find does not throw.
  EXPECT_EQ(companies[1].Find("cdsImposto"), nullptr);
}

TEST(DataSetsFile, RefusesBadInputNamingWhere) {
  // Stops right after the dataset's key, so each case supplies the dataset's value and then closes
  // what is open. In "[]}}]}" the value is [], and the rest closes datasets, company, array and
  // root.
  const std::string head = R"({"companies": [{"CODIGOEMPRESA": 7, "datasets": {"cdsTotal": )";
  // Leaves the rows array open after one valid row. The row a case adds is therefore the second,
  // and "linha 2" in the expected parts shows that rows are counted from 1.
  const std::string fields =
      R"({"fields": [["ORIGEM","string"],["VALOR","float"],["TIPO","integer"],["DATA","date"]], "rows": [["A",1.0,1,"2024-01-01"], )";
  // A company is named by its position until its code is known, and by the code after that. Field
  // names are compared without outer spaces or case, so "A" and " a " collide and are reported as
  // 'a'. Values are not converted to fit: the text "2,5" is refused in a float field, and
  // 2024-02-30 is refused although its form is right.
  const struct {
    const char* what;
    std::string json;
    std::vector<std::string> parts;  // each must be in the message
  } cases[] = {
      {"not JSON", "{companies", {"'casos.json'", "JSON"}},
      {"not this format", R"({"empresas": []})", {"'casos.json'", "companies"}},
      {"company without code",
       R"({"companies": [{"datasets": {}}]})",
       {"'casos.json'", "posição 1", "CODIGOEMPRESA"}},
      {"dataset not an object", head + "[]}}]}", {"'casos.json'", "empresa 7", "'cdsTotal'"}},
      {"unknown field type",
       head + R"({"fields": [["A","money"]]}}}]})",
       {"'cdsTotal'", "'money'"}},
      {"no fields", head + R"({"fields": []}}}]})", {"'casos.json'", "'cdsTotal'", "vazio"}},
      {"blank field name",
       head + R"({"fields": [[" ","string"]]}}}]})",
       {"'cdsTotal'", "nome vazio"}},
      {"field repeated but for spaces",
       head + R"({"fields": [["A","string"],[" a ","string"]]}}}]})",
       {"'cdsTotal'", "'a'"}},
      {"repeated field",
       head + R"({"fields": [["A","string"],["a","string"]]}}}]})",
       {"'cdsTotal'", "'a'"}},
      {"row too short",
       head + fields + R"(["B",2.0,1]]}}}]})",
       {"'casos.json'", "'cdsTotal'", "linha 2", "3 valores", "4 campos"}},
      {"text in a float field",
       head + fields + R"(["B","2,5",1,"2024-01-01"]]}}}]})",
       {"'cdsTotal'", "linha 2", "'VALOR'", "float"}},
      {"fraction in an integer field",
       head + fields + R"(["B",2.0,1.5,"2024-01-01"]]}}}]})",
       {"linha 2", "'TIPO'", "integer"}},
      {"impossible date",
       head + fields + R"(["B",2.0,1,"2024-02-30"]]}}}]})",
       {"linha 2", "'DATA'", "date"}},
      {"date in another format",
       head + fields + R"(["B",2.0,1,"01/01/2024"]]}}}]})",
       {"linha 2", "'DATA'"}},
      {"number in a text field",
       head + fields + R"([5,2.0,1,"2024-01-01"]]}}}]})",
       {"linha 2", "'ORIGEM'", "string"}},
      {"period not a date",
       R"({"companies": [{"CODIGOEMPRESA": 7, "DATAINICIAL": "01/03/2024"}]})",
       {"'casos.json'", "empresa 7", "DATAINICIAL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = ErrorOf(c.json);
    // Leaves the whole test at the first input that is accepted, so the cases after it do not run.
    ASSERT_NE(message, "") << "accepted";
    // EXPECT here, so one run reports every fragment the message lacks.
    for (const auto& part : c.parts)
      EXPECT_NE(message.find(part), std::string::npos) << message << " lacks " << part;
  }
}

// Regressions from hostile files: deep nesting crashed the reader (the error path printed the
// whole value recursively), a 10 MB value made a 10 MB message, 1e400 raised the JSON
// library's own exception, repeated keys kept the last one, amounts beyond the cent and
// integers beyond 32 bits went through.
TEST(DataSetsFile, HostileInputRefusedBriefly) {
  const std::string head = R"({"companies": [{"CODIGOEMPRESA": 7, "datasets": {"cdsTotal": )";
  const std::string fields =
      R"({"fields": [["ORIGEM","string"],["VALOR","float"],["TIPO","integer"]], "rows": [["A",1.0,1], )";
  // The brackets balance, 100000 of each, so the text is well-formed JSON and only its depth can
  // be the reason for refusal.
  const std::string fundo = std::string(100000, '[') + std::string(100000, ']');
  // 10 << 20 is 10485760 characters, far over the 400-byte limit checked below, so a message that
  // quoted the value whole would fail.
  const std::string longo(10 << 20, 'x');
  // The numeric cases sit at different limits. 1e400 does not fit a double, while 1 followed by
  // 308 zeros does and must be refused for its size. 12345678901234.5 has 14 whole digits, so
  // cents would need a sixteenth digit. 4294967296 is 2 to the 32nd and would wrap to 0 in 32
  // bits. Repeated keys are refused even inside a member the reader does not know, such as "x".
  const struct {
    const char* what;
    std::string json;
    std::vector<std::string> parts;
  } cases[] = {
      {"nested field definition",
       head + R"({"fields": [)" + fundo + "]}}}]}",
       {"'cdsTotal'", "campo"}},
      {"nested row value",
       head + fields + R"(["B",)" + fundo + ",1]]}}}]}",
       {"linha 2", "'VALOR'"}},
      {"nested unknown member", R"({"outro": )" + fundo + R"(, "companies": []})", {"aninhad"}},
      {"long text in a float field",
       head + fields + R"(["B",")" + longo + R"(",1]]}}}]})",
       {"'VALOR'", "float"}},
      {"long unknown type",
       head + R"({"fields": [["A",")" + longo + R"("]]}}}]})",
       {"desconhecido"}},
      {"long dataset name",
       R"({"companies": [{"CODIGOEMPRESA": 7, "datasets": {")" + longo + R"(": 1}}]})",
       {"empresa 7"}},
      {"number out of range", head + fields + R"(["B",1e400,1]]}}}]})", {"1e400", "15 algarismos"}},
      {"thirty digits",
       head + fields + R"(["B",123456789012345678901234567890,1]]}}}]})",
       {"'VALOR'", "15 algarismos"}},
      {"ten to the 308",
       head + fields + R"(["B",1)" + std::string(308, '0') + R"(.5,1]]}}}]})",
       {"'VALOR'", "15 algarismos"}},
      {"beyond the cent",
       head + fields + R"(["B",12345678901234.5,1]]}}}]})",
       {"linha 2", "'VALOR'"}},
      {"integer beyond 32 bits",
       head + fields + R"(["B",1.0,4294967296]]}}}]})",
       {"'TIPO'", "intervalo"}},
      {"repeated key",
       R"({"companies": [{"CODIGOEMPRESA": 7, "CODIGOEMPRESA": 8}]})",
       {"CODIGOEMPRESA", "repetida"}},
      {"repeated key inside a dataset",
       head + R"({"fields": [["A","string"]], "fields": []}}}]})",
       {"'cdsTotal'", "repetida"}},
      {"repeated key in an unknown member",
       R"({"x": {"a": 1, "a": 2}, "companies": []})",
       {"\"a\"", "repetida"}},
      {"not JSON", R"({"companies": [}]})", {"JSON"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = ErrorOf(c.json);
    ASSERT_NE(message, "") << "accepted";
    // Counted in bytes. On failure only the first 400 are printed, so the test log stays short
    // too.
    EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
    // The message must be in the reader's own words; this marker would show that the JSON
    // library's text had leaked through.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    for (const auto& part : c.parts)
      EXPECT_NE(message.find(part), std::string::npos) << message << " lacks " << part;
  }
  // The largest amounts the book holds to the cent still read.
  EXPECT_EQ(ErrorOf(head + fields + R"(["B",9999999999999.99,2147483647]]}}}]})"), "");
  // 14066.579999999998 is written with 17 digits and still reads, so the limit concerns the size
  // of the amount, not how many digits are typed. -2147483648 is the lowest 32-bit integer.
  EXPECT_EQ(ErrorOf(head + fields + R"(["B",14066.579999999998,-2147483648]]}}}]})"), "");
}

TEST(DataSetsFile, WritesWhatItReadsBack) {
  test::PastaTemporaria folder;
  std::vector<CompanyDataSets> companies(1);
  companies[0].CodigoEmpresa = 12;
  companies[0].DataInicial = EncodeDate(2024, 3, 1);
  companies[0].DataFinal = EncodeDate(2024, 3, 31);
  // operator[] creates the entry and c refers to it inside the map, so filling c fills what is
  // written. It also serves as the expected value after the reading.
  DataSetContent& c = companies[0].datasets["cdsTotal"];
  c.fields = {{"S", TFieldType::ftString},
              {"F", TFieldType::ftFloat},
              {"D", TFieldType::ftDate},
              {"M", TFieldType::ftSmallint},
              {"B", TFieldType::ftBoolean}};
  // 0.1 + 0.2 is 0.30000000000000004 as a double, so it comes back equal only if written with 17
  // significant digits. The text has quotes to escape and a non-ASCII letter, and the second row
  // puts a null in each type.
  c.rows = {{Variant("São \"Paulo\""), Variant(0.1 + 0.2), Variant::Date(EncodeDate(2023, 12, 31)),
             Variant(13), Variant(false)},
            {Variant(), Variant(), Variant(), Variant(), Variant()}};
  const std::string path = (folder.Pasta() / "dados.json").string();
  WriteDataSetsFile(path, companies);
  auto back = ReadDataSetsFile(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].CodigoEmpresa, 12);
  EXPECT_EQ(back[0].DataInicial, EncodeDate(2024, 3, 1));
  EXPECT_EQ(back[0].DataFinal, EncodeDate(2024, 3, 31));
  const DataSetContent* d = back[0].Find("cdsTotal");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->rows.size(), 2u);
  for (size_t i = 0; i < c.rows[0].size(); ++i)
    EXPECT_EQ(d->rows[0][i], c.rows[0][i]) << i;  // doubles exactly
  for (const auto& v : d->rows[1]) EXPECT_TRUE(v.IsNull());
  // Nothing but the file itself is left in the folder.
  int files = 0;
  // Any other entry adds 100, so a total of 1 means exactly one dados.json and nothing else; one
  // leftover file would give 101.
  for (const auto& e : fs::directory_iterator(folder.Pasta()))
    files += e.path().filename() == "dados.json" ? 1 : 100;
  EXPECT_EQ(files, 1);
}

TEST(DataSetsFile, WritingToAMissingFolderFailsCleanly) {
  test::PastaTemporaria folder;
  const fs::path path = folder.Pasta() / "nao" / "existe.json";
  // The list of companies is empty, so the path is the only thing left to fail.
  EXPECT_THROW(WriteDataSetsFile(path.string(), {}), Exception);
  // The writer must not create the missing folder on its way to the error.
  EXPECT_FALSE(fs::exists(path.parent_path()));
  try {
    ReadDataSetsFile((folder.Pasta() / "ausente.json").string());
    // Reached only if reading an absent file raised nothing.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("ausente.json"), std::string::npos);
  }
}

// The keys are stored as 3, 1, 2, so stored order differs from the order of an index on K and a
// test can tell which one it got.
DataSetContent Sample() {
  DataSetContent c;
  c.fields = {{"K", TFieldType::ftInteger}, {"T", TFieldType::ftString}};
  for (int k : {3, 1, 2}) c.rows.push_back({Variant(k), Variant("t" + std::to_string(k))});
  return c;
}

TEST(ContentOfDataSet, TakesEveryStoredRowAndLeavesTheViewAsItWas) {
  TzClientDataSetMem mem;
  LoadDataSet(mem, Sample());
  EXPECT_EQ(mem.RecordCount(), 3);
  mem.SetIndexFieldNames("K");
  // The bounds apply to the index field, so the index is set first. The range keeps K = 1 and 2,
  // and the filter then leaves only K = 2.
  mem.SetRange({Variant(1)}, {Variant(2)});
  mem.SetFilter("K = 2");
  mem.SetFiltered(true);
  ASSERT_EQ(mem.RecordCount(), 1);
  DataSetContent c = ContentOfDataSet(mem);
  EXPECT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0][0], Variant(3));  // stored order
  EXPECT_EQ(mem.RecordCount(), 1);
  EXPECT_TRUE(mem.Filtered());
  EXPECT_TRUE(mem.HasRange());
  // The cursor is still on the one visible record, although the snapshot went over all three.
  EXPECT_EQ(mem.FieldByName("K").AsInteger(), 2);
}

TEST(ContentOfDataSet, ReadsAnSQLiteTableThroughItsFile) {
  // Declared before the table, so it is destroyed after it and outlives the open connection.
  test::PastaTemporaria folder;
  TzFDTableSQLite t;
  t.Connection().Params["Database"] = (folder.Pasta() / "temp.db").string();
  t.Connection().Params["OpenMode"] = "Create";
  t.Connection().Open();
  t.TableName = "dados";
  t.CreateTable(Sample().fields);
  t.AppendRecords(Sample().rows);
  t.SetFilter("K = 1");
  t.SetFiltered(true);
  // Puts the cursor on the only record the filter shows, K = 1, whose text is "t1". The last check
  // looks for that text to prove that the snapshot did not move the cursor.
  t.First();
  DataSetContent c = ContentOfDataSet(t);
  EXPECT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("T").AsString(), "t1");
}

}  // namespace
}  // namespace zfis
