#include <gtest/gtest.h>

#include "host/rtl/rtl.h"

namespace zfis {
namespace {

// Pins "today" so the century window and the two-number dates are stable.
class DatesTest : public ::testing::Test {
 protected:
  void SetToday(int y, int m, int d) {
    const TDateTime today = EncodeDate(y, m, d) + 0.25;
    SetClock([today] { return today; });
  }
  void SetUp() override { SetToday(2026, 6, 15); }
  void TearDown() override { SetClock({}); }
};

TEST_F(DatesTest, EncodeAndDecodeCountDaysFrom30Dec1899) {
  const struct {
    int y, m, d;
    TDateTime serial;
  } cases[] = {
      {1899, 12, 30, 0},    {1900, 1, 1, 2},      {1900, 2, 28, 60},  {1900, 3, 1, 61},
      {2000, 2, 29, 36585}, {2023, 3, 15, 45000}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    // the time fraction carries the sign of the day
    DecodeDate(c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
  }
  // Before the zero date the time fraction counts toward zero: -1.5 is 29/12/1899 12:00.
  EXPECT_EQ(DateToStr(-1.5), "29/12/1899");
}

TEST_F(DatesTest, ImpossibleDatesAreRefused) {
  const int bad[][3] = {{2023, 2, 29}, {2023, 2, 31}, {1900, 2, 29}, {2023, 13, 1},
                        {2023, 0, 1},  {2023, 4, 31}, {0, 1, 1},     {10000, 1, 1}};
  for (const auto& b : bad) {
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], out)) << b[0] << "-" << b[1] << "-" << b[2];
    EXPECT_THROW(EncodeDate(b[0], b[1], b[2]), Exception);
  }
  TDateTime leap = 0;
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, leap));
}

TEST_F(DatesTest, DateToStrDropsTheTime) {
  EXPECT_EQ(DateToStr(0), "30/12/1899");
  EXPECT_EQ(DateToStr(45000.75), "15/03/2023");
  EXPECT_EQ(DateToStr(EncodeDate(5, 1, 2)), "02/01/0005");
  TFormatSettings fs;
  fs.ShortDateFormat = "m/d/yy";
  fs.DateSeparator = '.';
  EXPECT_EQ(DateToStr(45000, fs), "3.15.23");
  fs.ShortDateFormat = "yyyy-mm-dd";
  EXPECT_EQ(DateToStr(45000, fs), "2023-03-15");
}

TEST_F(DatesTest, StrToDateDefReadsDayMonthYearWithTheCenturyWindow) {
  const TDateTime kDef = -999;
  const struct {
    const char* text;
    int y, m, d;  // 0 for the default
  } cases[] = {
      {"15/03/2023", 2023, 3, 15},
      {" 15/03/2023 ", 2023, 3, 15},
      {"5/1/2023", 2023, 1, 5},
      {"05/01/75", 2075, 1, 5},
      {"05/01/76", 1976, 1, 5},
      {"1/1/1", 2001, 1, 1},
      {"1/1/00", 2000, 1, 1},
      {"1/1/100", 100, 1, 1},
      {"1/1/0075", 75, 1, 1},
      {"15/03", 2026, 3, 15},
      {"29/02/2024", 2024, 2, 29},
      {"31/02/2023", 0, 0, 0},
      {"29/02/2023", 0, 0, 0},
      {"15/13/2023", 0, 0, 0},
      {"0/1/2023", 0, 0, 0},
      {"15-03-2023", 0, 0, 0},
      {"15.03.2023", 0, 0, 0},
      {"2023-03-15", 0, 0, 0},
      {"1/1/1/1", 0, 0, 0},
      {"15/03/2023 10:00", 0, 0, 0},
      {"15//2023", 0, 0, 0},
      {"15/03/", 0, 0, 0},
      {"15", 0, 0, 0},
      {"", 0, 0, 0},
      {"+1/1/2023", 0, 0, 0},
      {"99999999999/1/2023", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const TDateTime want = c.y == 0 ? kDef : EncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(StrToDateDef(c.text, kDef), want) << '"' << c.text << '"';
  }
  EXPECT_EQ(StrToDate("15/03/2023"), 45000);
  EXPECT_THROW(StrToDate("31/02/2023"), Exception);
}

TEST_F(DatesTest, CenturyWindowFollowsTheClock) {
  SetToday(2000, 1, 1);  // base 1950
  EXPECT_EQ(StrToDateDef("1/1/49", 0), EncodeDate(2049, 1, 1));
  EXPECT_EQ(StrToDateDef("1/1/50", 0), EncodeDate(1950, 1, 1));
  EXPECT_EQ(StrToDateDef("2/3", 0), EncodeDate(2000, 3, 2));
  EXPECT_EQ(Date(), EncodeDate(2000, 1, 1));
  EXPECT_EQ(Now(), EncodeDate(2000, 1, 1) + 0.25);
}

TEST_F(DatesTest, StrToDateDefFollowsTheShortDateFormatOrder) {
  TFormatSettings& fs = FormatSettings();
  const TFormatSettings saved = fs;
  fs.ShortDateFormat = "mm/dd/yyyy";
  fs.DateSeparator = '-';
  EXPECT_EQ(StrToDateDef("03-15-2023", 0), 45000);
  EXPECT_EQ(StrToDateDef("15/03/2023", 0), 0);
  fs = saved;
}

TEST_F(DatesTest, SystemClockWhenNoneIsSet) {
  SetClock({});
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
}

TEST_F(DatesTest, IsoDates) {
  EXPECT_EQ(DateToISO(45000.9), "2023-03-15");
  EXPECT_EQ(DateToISO(0), "1899-12-30");
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2023-03-15", true, 45000},
      {"2023-03-15T12:00:00", true, 45000.5},
      {"2023-03-15 18:00", true, 45000.75},
      {"2023-03-15 06:00:00.000", true, 45000.25},
      {"2023-3-15", false, 0},
      {"2023-02-30", false, 0},
      {"2023-03-15x", false, 0},
      {"2023-03-15T25:00", false, 0},
      {"15/03/2023", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime out = -1;
    EXPECT_EQ(TryISOToDate(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(out, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace zfis
