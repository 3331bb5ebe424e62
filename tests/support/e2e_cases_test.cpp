// Every end-to-end case of tests/report/cases, in both storage kinds, against its
// expected section log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(ZFIS_SOURCE_DIR) / "tests" / "report" / "cases";

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (fs::is_directory(kCases))
    for (const auto& e : fs::directory_iterator(kCases))
      if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Updating() {
  const char* v = std::getenv("ZFIS_UPDATE_EXPECTED");
  return v && std::string(v) == "1";
}

using CaseParam = std::tuple<std::string, Storage>;

class E2ECases : public testing::TestWithParam<CaseParam> {};

TEST_P(E2ECases, PrintsTheExpectedLog) {
  const auto& [name, storage] = GetParam();
  const E2ECase c = LoadCase((kCases / (name + ".json")).string());
  RunOptions options;
  options.storage = storage;
  const std::string produced = RunCase(c, options).Text();
  WriteFile((fs::path(ZFIS_BINARY_DIR) / "e2e-out" / (name + "." + StorageName(storage) + ".log"))
                .string(),
            produced);

  const fs::path expectedPath = kCases / (name + ".log");
  if (Updating()) {
    if (storage == Storage::Memory) {
      WriteFile(expectedPath.string(), produced);
    } else {
      // The memory run of this case writes the file; both kinds must agree.
      RunOptions memory;
      EXPECT_EQ(produced, RunCase(c, memory).Text()) << "the storage kinds print different reports";
    }
    return;
  }
  ASSERT_TRUE(fs::exists(expectedPath))
      << "no expected log " << expectedPath << "; inspect " << ZFIS_BINARY_DIR << "/e2e-out/"
      << name << ".memoria.log and accept it with ZFIS_UPDATE_EXPECTED=1";
  EXPECT_EQ(ReadFile(expectedPath.string()), produced);
}

std::string ParamName(const testing::TestParamInfo<CaseParam>& info) {
  std::string n = std::get<0>(info.param) + "_" + StorageName(std::get<1>(info.param));
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, E2ECases,
                         testing::Combine(testing::ValuesIn(CaseNames()),
                                          testing::Values(Storage::Memory, Storage::SQLite)),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(E2ECases);

}  // namespace
}  // namespace zfis::test
