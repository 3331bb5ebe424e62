#include "host/rtl/variant.h"

#include <gtest/gtest.h>

#include <string>

#include "host/rtl/rtl.h"
#include "tests/support/mensagem.h"

namespace zfis {
namespace {

TEST(Variant, AsStringByKind) {
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(-12).AsString(), "-12");
  EXPECT_EQ(Variant(12.5).AsString(), "12,5");
  EXPECT_EQ(Variant(0.1 + 0.2).AsString(), "0,3");
  EXPECT_EQ(Variant::Date(45000.5).AsString(), "15/03/2023");
  EXPECT_EQ(Variant("x").AsString(), "x");
}

TEST(Variant, AsIntegerFollowsStrToIntAndRoundsDoublesToEven) {
  EXPECT_EQ(Variant("123").AsInteger(), 123);
  EXPECT_EQ(Variant(" -12").AsInteger(), -12);
  EXPECT_EQ(Variant("$FF").AsInteger(), 255);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.6).AsInteger(), -3);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(false).AsInteger(), 0);
  EXPECT_EQ(Variant::Date(45000).AsInteger(), 45000);
  EXPECT_EQ(Variant("12345678901").AsInt64(), 12345678901LL);
  EXPECT_EQ(Variant(9000000000LL).AsInt64(), 9000000000LL);
}

TEST(Variant, ImpossibleConversionsRaise) {
  EXPECT_EQ(test::MensagemDe([] { Variant("abc").AsInteger(); }),
            "'abc' is not a valid integer value");
  EXPECT_EQ(test::MensagemDe([] { Variant("1.5").AsFloat(); }),
            "'1.5' is not a valid floating point value");
  EXPECT_THROW(Variant("").AsInteger(), Exception);
  EXPECT_THROW(Variant("1,5").AsInteger(), Exception);
  EXPECT_THROW(Variant("2147483648").AsInteger(), Exception);
  EXPECT_THROW(Variant(9000000000LL).AsInteger(), Exception);
  EXPECT_THROW(Variant(3e9).AsInteger(), Exception);
  EXPECT_THROW(Variant(1e300).AsInt64(), Exception);
  EXPECT_THROW(Variant().AsInteger(), Exception);
  EXPECT_THROW(Variant().AsFloat(), Exception);
  EXPECT_THROW(Variant().AsBoolean(), Exception);
  EXPECT_THROW(Variant().AsDateTime(), Exception);
  EXPECT_THROW(Variant("talvez").AsBoolean(), Exception);
  EXPECT_THROW(Variant("31/02/2023").AsDateTime(), Exception);
  EXPECT_THROW(Variant(true).AsDateTime(), Exception);
}

TEST(Variant, AsFloatBooleanAndDate) {
  EXPECT_EQ(Variant("1,5").AsFloat(), 1.5);
  EXPECT_EQ(Variant(7).AsFloat(), 7.0);
  EXPECT_EQ(Variant(true).AsFloat(), -1.0);
  EXPECT_EQ(Variant::Date(45000.5).AsFloat(), 45000.5);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_TRUE(Variant("2").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_FALSE(Variant(0).AsBoolean());
  EXPECT_TRUE(Variant(0.5).AsBoolean());
  EXPECT_EQ(Variant("15/03/2023").AsDateTime(), 45000);
  EXPECT_EQ(Variant(45000.25).AsDateTime(), 45000.25);
  EXPECT_EQ(Variant(45000).AsDateTime(), 45000);
}

TEST(Variant, TextComparesCaseSensitively) {
  EXPECT_NE(Variant("MG"), Variant("mg"));
  EXPECT_EQ(Variant("MG"), Variant(std::string("MG")));
  EXPECT_NE(Variant(1), Variant(1.0));  // kinds differ
  const Variant nulo;
  const Variant data = Variant::Date(1);
  EXPECT_TRUE(nulo.IsNull());
  EXPECT_TRUE(data.IsDate());
}

}  // namespace
}  // namespace zfis
