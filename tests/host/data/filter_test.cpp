// The filter parser: the trees of good texts, and the text and position named for bad ones.

#include "host/data/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/data/filter_eval.h"

namespace zfis {
namespace {

using ::testing::HasSubstr;

std::string Dump(const FilterNode& n) {
  static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
  switch (n.op) {
    case FilterOp::And:
    case FilterOp::Or: {
      std::string s = n.op == FilterOp::And ? "(and" : "(or";
      for (const auto& c : n.children) s += " " + Dump(*c);
      return s + ")";
    }
    case FilterOp::Not:
      return "(not " + Dump(*n.children.at(0)) + ")";
    case FilterOp::IsNull:
      return "(null " + n.field + ")";
    case FilterOp::IsNotNull:
      return "(notnull " + n.field + ")";
    case FilterOp::Compare:
      break;
  }
  std::string lit;
  if (n.literal.IsString()) {
    lit = "'" + n.literal.AsString() + "'";
  } else if (n.literal.IsInteger()) {
    lit = "i" + std::to_string(n.literal.AsInt64());
  } else if (n.literal.IsFloat()) {
    lit = "d" + std::to_string(n.literal.AsFloat());
  } else if (n.literal.IsBool()) {
    lit = n.literal.AsBoolean() ? "true" : "false";
  }
  return std::string("(") + ops[static_cast<int>(n.cmp)] + " " + n.field + " " + lit + ")";
}

TEST(FilterParser, GoodTexts) {
  struct Case {
    const char* text;
    const char* tree;
  } const cases[] = {
      {"ORIGEM = 'A'", "(= ORIGEM 'A')"},
      {"Origem='A'AND TipoImposto=13", "(and (= Origem 'A') (= TipoImposto i13))"},
      {"a = 1 and b <> 2.5 or not c is null",
       "(or (and (= a i1) (<> b d2.500000)) (not (null c)))"},
      {"a = 1 and b = 2 and c = 3", "(and (= a i1) (= b i2) (= c i3))"},
      {"(a=1 or b=2) and c>=3", "(and (or (= a i1) (= b i2)) (>= c i3))"},
      {"((a < 1))", "(< a i1)"},
      {"NOME = 'O''Brien'", "(= NOME 'O'Brien')"},
      {"NOME = ''''", "(= NOME ''')"},
      {"NOME = ''", "(= NOME '')"},
      {"NOME = 'a and b = 1'", "(= NOME 'a and b = 1')"},
      {"x IS NOT NULL", "(notnull x)"},
      {"x is not null or y IS null", "(or (notnull x) (null y))"},
      {"a = null", "(null a)"},
      {"a <> NULL", "(notnull a)"},
      {"a = -5", "(= a i-5)"},
      {"a > -0.25", "(> a d-0.250000)"},
      {"a <= .5", "(<= a d0.500000)"},
      {"a = 1e3", "(= a d1000.000000)"},
      {"a = 9223372036854775808", "(= a d9223372036854775808.000000)"},
      {"a != 2", "(<> a i2)"},
      {"NOT NOT a = 1", "(not (not (= a i1)))"},
      {"flag = true", "(= flag true)"},
      {"[Nome Campo] = 1", "(= Nome Campo i1)"},
      {" \t a\n=\r1 ", "(= a i1)"},
  };
  for (const Case& c : cases) {
    auto tree = ParseFilter(c.text);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(Dump(*tree), c.tree) << c.text;
  }
  EXPECT_EQ(ParseFilter(""), nullptr);
  EXPECT_EQ(ParseFilter("   "), nullptr);
}

TEST(FilterParser, BadTextsNameTheTextAndThePosition) {
  struct Case {
    const char* text;
    int position;
  } const cases[] = {
      {"a = ", 5},       {"a 'x'", 3},        {"= 1", 1},
      {"a = 'abc", 5},   {"(a = 1", 7},       {"a = 1 b = 2", 7},
      {"a = 1 and", 10}, {"a is nul", 6},     {"a < null", 3},
      {"a = 12abc", 5},  {"a = 1 or or", 10}, {"and = 1", 1},
      {"a = b", 5},      {"a == 1", 4},       {"a = 1)", 6},
      {"[a = 1", 1},     {"a = 1.2.3", 5},    {"a = 'x' ; drop table t", 9},
      {"a = 1 -- x", 7}, {"a = -", 5},        {"()", 2},
  };
  for (const Case& c : cases) {
    try {
      ParseFilter(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Exception& e) {
      EXPECT_THAT(e.Message(), HasSubstr(std::string("'") + c.text + "'")) << c.text;
      EXPECT_THAT(e.Message(), HasSubstr("posição " + std::to_string(c.position)))
          << c.text << ": " << e.Message();
    }
  }
}

// Regression: about 2,500 nested parentheses overflowed the stack; a long bad filter was
// quoted whole in the message.
TEST(FilterParser, NestingIsBoundedAndMessagesShort) {
  const auto erro = [](const std::string& texto) -> std::string {
    try {
      ParseFilter(texto);
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(erro(std::string(100, '(') + "A = 1" + std::string(100, ')')), "");
  EXPECT_EQ(erro(std::string(99, ' ') + "not A = 1"), "");
  std::string nots;
  for (int i = 0; i < 100; ++i) nots += "not ";
  EXPECT_EQ(erro(nots + "A = 1"), "");
  for (const std::string& fundo :
       {std::string(100000, '(') + "A = 1" + std::string(100000, ')'), nots + nots + "A = 1",
        std::string(60, '(') + nots + "A = 1" + std::string(60, ')')}) {
    const std::string m = erro(fundo);
    EXPECT_NE(m.find("aninhadas"), std::string::npos) << m.substr(0, 300);
    EXPECT_LT(m.size(), 300u);
  }
  const std::string m = erro("A = '" + std::string(1 << 20, 'x'));
  EXPECT_NE(m, "");
  EXPECT_LT(m.size(), 300u);
}

TEST(FilterParser, FieldsReferredTo) {
  auto tree = ParseFilter("a = 1 and (B = 2 or not A is null) and c <> 'x'");
  EXPECT_EQ(FilterFields(*tree), (std::vector<std::string>{"a", "B", "c"}));
}

TEST(FilterCompile, LiteralsIncompatibleWithTheirFieldRaise) {
  const std::vector<TFieldDef> defs = {{"I", TFieldType::ftInteger},
                                       {"F", TFieldType::ftFloat},
                                       {"D", TFieldType::ftDate},
                                       {"S", TFieldType::ftString},
                                       {"B", TFieldType::ftBoolean}};
  for (const char* good :
       {"I = '12'", "I = 1.5", "F = '2.5'", "F = '2,5'", "D = '01/02/2024'", "D = '2024-02-01'",
        "D > 45000", "S = 12", "B = true", "B = 0", "i = 1 and f = 2 and s = 'x'"}) {
    EXPECT_NO_THROW(filter_detail::CompileFilter(*ParseFilter(good), defs)) << good;
  }
  for (const char* bad : {"I = 'x'", "F = 'abc'", "D = '31/02/2024'", "B = 'talvez'", "X = 1"}) {
    EXPECT_THROW(filter_detail::CompileFilter(*ParseFilter(bad), defs), Exception) << bad;
  }
}

}  // namespace
}  // namespace zfis
