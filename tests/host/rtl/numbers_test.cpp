#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/rtl/internal.h"
#include "host/rtl/rtl.h"

namespace zfis {
namespace {

struct FormatCase {
  double value;
  const char* pattern;
  const char* text;
};

TEST(FormatFloat, RoundsHalfAwayFromZeroOnTheEighteenDigitExpansion) {
  const FormatCase cases[] = {
      {1234567.891, "#,##0.00", "1.234.567,89"},
      {-1234567.891, "#,##0.00", "-1.234.567,89"},
      // exact ties go up in magnitude
      {0.125, "#,##0.00", "0,13"},
      {999.995, "#,##0.00", "1.000,00"},
      {-0.005, "#,##0.00", "-0,01"},
      {534.5, "0", "535"},
      {2.5, "0", "3"},
      {0.5, "0", "1"},
      // stored just below the tie: stays below
      {2.675, "#,##0.00", "2,67"},
      {1.005, "#,##0.00", "1,00"},
      {0.285, "#,##0.00", "0,28"},
      {129809.495, "#,##0.00", "129.809,49"},
      // never a signed zero
      {0, "#,##0.00", "0,00"},
      {-0.004, "#,##0.00", "0,00"},
      {-0.0, "#,##0.00", "0,00"},
      {-0.4, "0", "0"},
      {7, "0000", "0007"},
      {12345, "0000", "12345"},
      {-12, "0000", "-0012"},
      {0, "0000", "0000"},
      {0.1 + 0.2, "#,##0.00", "0,30"},
      {1e17, "#,##0.00", "100.000.000.000.000.000,00"},
      {123.456, "#,##0", "123"},
      {999.5, "#,##0", "1.000"},
      {-1234567.5, "#,##0", "-1.234.568"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.value << " with " << c.pattern;
  }
}

TEST(FormatFloat, GeneralPatternRules) {
  const FormatCase cases[] = {
      {3.14159, "0.00", "3,14"},
      {3.14159, "00.000", "03,142"},
      {1.5, "0.##", "1,5"},
      {1, "0.##", "1"},
      {1, "0.0#", "1,0"},
      {1.234, "0.0#", "1,23"},
      {0, "#.##", ""},
      {0.5, "#.00", ",50"},
      {12.5, ".00", "12,50"},
      {1234.5, "R$ #,##0.00", "R$ 1.234,50"},
      {-1234.5, "R$ #,##0.00", "-R$ 1.234,50"},
      {50, "0 'kg'", "50 kg"},
      {50, "0\"%\"", "50%"},
      {1234567, "#,#", "1.234.567"},
      {-5, "0.00;(0.00)", "(5,00)"},
      {5, "0.00;(0.00)", "5,00"},
      {0, "0.00;(0.00);'zero'", "zero"},
      {0.001, "0.00;(0.00);'zero'", "zero"},
      {-5, "0.00;;'zero'", "-5,00"},
      {12345, "0.00E+00", "1,23E+04"},
      {0.00012345, "0.00E+00", "1,23E-04"},
      {0.00012345, "0.00E-00", "1,23E-04"},
      {12345, "0.00E-00", "1,23E04"},
      {-12345, "0.0E+0", "-1,2E+4"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.value << " with " << c.pattern;
  }
}

TEST(FormatFloat, SeparatorsComeFromTheSettings) {
  TFormatSettings us;
  us.ThousandSeparator = ',';
  us.DecimalSeparator = '.';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891, us), "1,234,567.89");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891), "1.234.567,89");
}

TEST(FormatFloat, EmptyPatternAndHugeValuesUseTheGeneralForm) {
  EXPECT_EQ(FormatFloat("", 12.5), "12,5");
  EXPECT_EQ(FormatFloat("#,##0.00", 1e20), "1E20");
}

// Plain fixed patterns take a quick path; it must give the general path's text for every
// value: halves and their neighbours, signed zeros, grouping, the ends of the quick range.
TEST(FormatFloat, PlainFixedPatternsGiveTheGeneralText) {
  const char* const patterns[] = {"#,##0.00", "0.00", "#,##0", "0", "0.0", "#,##0.000000"};
  TFormatSettings us;
  us.ThousandSeparator = ',';
  us.DecimalSeparator = '.';
  std::vector<double> values = {0.0,
                                -0.0,
                                0.005,
                                0.015,
                                1.005,
                                2.675,
                                0.125,
                                999.995,
                                129809.495,
                                0.5,
                                2.5,
                                -2.5,
                                1234567.891,
                                999999.999,
                                1e-300,
                                std::numeric_limits<double>::denorm_min(),
                                0x1p52 / 100,
                                0x1p52 / 10,
                                0x1p52,
                                45035996273704.96,
                                1e15,
                                1e17,
                                1e18,
                                1e20,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()};
  std::mt19937_64 rnd(20240101);
  std::uniform_int_distribution<std::int64_t> cents(0, 100000000000);
  std::uniform_real_distribution<double> expo(-8, 16);
  for (int i = 0; i < 3000; ++i) {
    const double c = static_cast<double>(cents(rnd)) / 100;
    const double half = (static_cast<double>(cents(rnd) / 10) * 10 + 5) / 1000;
    const double wide = std::pow(10.0, expo(rnd));
    for (double v : {c, half, wide, c * 1.1, half / 100}) {
      values.push_back(v);
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(std::nextafter(v, 1e300));
    }
  }
  const size_t n = values.size();
  for (size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  int mismatches = 0;
  for (const char* p : patterns) {
    for (double v : values) {
      for (const TFormatSettings* fs : {&FormatSettings(), &us}) {
        const std::string quick = FormatFloat(p, v, *fs);
        const std::string general = rtl_detail::FormatFloatGeneral(p, v, *fs);
        if (quick != general && ++mismatches <= 20) {
          ADD_FAILURE() << p << " of " << std::hexfloat << v << ": " << quick << " instead of "
                        << general;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FloatToStr, FifteenSignificantDigitsGeneralForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12,5"},
      {18, "18"},
      {0.1 + 0.2, "0,3"},
      {-1.25, "-1,25"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {2.675, "2,675"},
      {1.0 / 3, "0,333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {1.5e20, "1,5E20"},
      {0.00001, "0,00001"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1,5E-7"},
      {999999999999999.9, "1E15"},
      {0x1p-22, "2,38418579101563E-7"},  // an exact tie at the 16th digit goes up
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

// Whole numbers take a quick path: the same text as the 15-digit rounding would give,
// up to the last one written without an exponent.
TEST(FloatToStr, WholeNumbersArePlainDigits) {
  std::mt19937_64 rnd(7);
  std::vector<double> values = {1, -1, 10, 1000, 123456789012345, 999999999999999, 1e14};
  for (int i = 0; i < 2000; ++i) {
    values.push_back(static_cast<double>(rnd() % 1000000000000000));
    values.push_back(static_cast<double>(rnd() % 100000));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      EXPECT_EQ(FloatToStr(x), std::to_string(static_cast<long long>(x))) << x;
    }
  }
  EXPECT_EQ(FloatToStr(1e15), "1E15");
  EXPECT_EQ(FloatToStr(-1e15), "-1E15");
  EXPECT_EQ(FloatToStr(100000000000000.5), "100000000000001");
}

TEST(TryStrToFloat, ReadsTheSettingsDecimalSeparator) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1,5", true, 1.5},  {" 1,5 ", true, 1.5},    {"-0,25", true, -0.25}, {"+3", true, 3},
      {"1e3", true, 1000}, {"1,5E-2", true, 0.015}, {",5", true, 0.5},      {"5,", true, 5},
      {"1.5", false, 0},   {"1.000,00", false, 0},  {"1,2,3", false, 0},    {"", false, 0},
      {"   ", false, 0},   {"+", false, 0},         {",", false, 0},        {"e5", false, 0},
      {"1e", false, 0},    {"abc", false, 0},       {"nan", false, 0},      {"inf", false, 0},
      {"1e999", false, 0}, {"12abc", false, 0},
  };
  for (const auto& c : cases) {
    double v = -7;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -7) << "untouched on failure: " << c.text;
    }
  }
  EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);
  EXPECT_EQ(StrToFloatDef("0,125", 2.5), 0.125);
}

TEST(StrToIntDef, PlatformIntegerText) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"123", 123},
      {" 123", 123},
      {"+5", 5},
      {"0012", 12},
      {"  -12", -12},
      {"123 ", -999},
      {"", -999},
      {"1.5", -999},
      {"1,0", -999},
      {"- 5", -999},
      {"-", -999},
      {"1e3", -999},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1A", 26},
      {"0X1a", 26},
      {"x1A", 26},
      {"X1A", 26},
      {"-$10", -16},
      {"$", -999},
      {"0x", -999},
      {"$G", -999},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", -2147483647 - 1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -999},
      {"-2147483649", -999},
      {"99999999999999999999", -999},
      {"$100000000", -999},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, -999), c.value) << c.text;
  int v = 5;
  EXPECT_FALSE(TryStrToInt("abc", v));
  EXPECT_TRUE(TryStrToInt("42", v));
  EXPECT_EQ(v, 42);
}

TEST(IntToHex, UpperCaseMinimumWidthTwosComplement) {
  const struct {
    std::int64_t value;
    int digits;
    const char* text;
  } cases[] = {
      {255, 8, "000000FF"},
      {-1, 8, "FFFFFFFF"},
      {-2, 2, "FFFFFFFE"},
      {255, 2, "FF"},
      {0x1234, 2, "1234"},
      {0, 4, "0000"},
      {0, 0, "0"},
      {0x123456789LL, 8, "123456789"},
      {-2147483648LL, 8, "80000000"},
      {0xABCDEF, 1, "ABCDEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToHex(c.value, c.digits), c.text) << c.value;
  EXPECT_EQ(IntToStr(-9000000000LL), "-9000000000");
}

}  // namespace
}  // namespace zfis
