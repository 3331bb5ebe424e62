#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {
namespace {

TEST(Trim, RemovesCodesUpTo32FromBothEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\nx\x01", "x"},
      {std::string("\0y\0", 3), "y"},
      {"\xC2\xA0x", "\xC2\xA0x"},  // a non-breaking space is no blank
      {"", ""},
      {" \x1F ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
}

TEST(CaseFolding, AsciiLettersOnly) {
  EXPECT_EQ(UpperCase("ação Ab1"), "AçãO AB1");
  EXPECT_EQ(LowerCase("AÇÃO aB1"), "aÇÃo ab1");
  EXPECT_TRUE(SameText("pModelo", "PMODELO"));
  EXPECT_FALSE(SameText("ção", "ÇÃO"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_GT(CompareText("abc", "AB"), 0);
  EXPECT_EQ(CompareText("Abc", "aBC"), 0);
  EXPECT_GT(CompareText("_", "a"), 0);  // folds to upper case, as the platform
}

TEST(ContainsText, CaseInsensitiveAndEmptyIsNotContained) {
  EXPECT_TRUE(ContainsText("Hello World", "WORLD"));
  EXPECT_TRUE(ContainsText("abc", "abc"));
  EXPECT_FALSE(ContainsText("x", ""));
  EXPECT_FALSE(ContainsText("", ""));
  EXPECT_FALSE(ContainsText("ab", "abc"));
  EXPECT_FALSE(ContainsText("Hello", "hellp"));
}

TEST(StringReplaceAll, LeftToRightNonOverlappingNoRescan) {
  const struct {
    const char *s, *from, *to, *out;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "aa", "b", "ba"},
      {"abab", "ab", "abab", "abababab"},
      {"abc", "", "x", "abc"},
      {"aXbX", "X", "", "ab"},
      {"Temp", "temp", "x", "Temp"},
      {"/tmp/temp/tempo.db", "temp", "temp_Imp", "/tmp/temp_Imp/temp_Impo.db"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StringReplaceAll(c.s, c.from, c.to), c.out) << c.s;
}

TEST(TStringList, KeepsOrderAndDuplicatesAndFindsWithoutCase) {
  TStringList list;
  EXPECT_EQ(list.Add("Alpha"), 0);
  EXPECT_EQ(list.Add("beta"), 1);
  EXPECT_EQ(list.Add("alpha"), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  EXPECT_EQ(list.Text(), "Alpha\nbeta\nalpha\n");
  list.Delete(0);
  EXPECT_EQ(list[0], "beta");
  EXPECT_EQ(list.IndexOf("alpha"), 1);
  EXPECT_THROW(list.Delete(5), Exception);
  EXPECT_THROW(list.Delete(-1), Exception);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}

TEST(SplitFieldList, TrimmedNonEmptyNames) {
  const struct {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"A;B; C;", {"A", "B", "C"}},     {" a ; ;b", {"a", "b"}}, {";;", {}}, {"", {}},
      {"CODIGOESTAB", {"CODIGOESTAB"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFieldList(c.in), c.out) << c.in;
}

TEST(SplitValueList, CommasOrSemicolonsTrimmedWithoutEmptyItems) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"SP", {"SP"}},
      {"1,3; 5", {"1", "3", "5"}},
      {" ,;, ", {}},
      {"5.102;,6102,", {"5.102", "6102"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitValueList(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zfis
