#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/rtl/internal.h"

namespace zfis {
namespace {

// The reference: the C library's 18-digit scientific form.
std::string Reference(double v, int& exp) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17e", v);
  std::string digits;
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits.push_back(*p);
  exp = v == 0 ? 0 : std::atoi(p + 1);
  return digits;
}

void ExpectSameAsReference(double v) {
  int exp = 12345, refExp = 0;
  const std::string got = rtl_detail::EighteenDigits(v, exp);
  const std::string want = Reference(v, refExp);
  ASSERT_EQ(got, want) << "value " << v;
  ASSERT_EQ(exp, refExp) << "value " << v;
}

TEST(EighteenDigits, MatchesTheCLibraryOnChosenValues) {
  const double values[] = {0.0,
                           1.0,
                           0.5,
                           0.125,
                           2.675,
                           1.005,
                           999.995,
                           129809.495,
                           0.1 + 0.2,
                           1e-300,
                           5e-324,  // smallest subnormal
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           9.9999999999999999e22,
                           123456789012345678.0,
                           1e17,
                           1e18,
                           1e100,
                           0.000999999999999999999};
  for (double v : values) ExpectSameAsReference(v);
}

TEST(EighteenDigits, MatchesTheCLibraryOnRandomValues) {
  std::mt19937_64 rng(20261222);
  // Random bit patterns over the whole finite range (sign dropped: magnitudes only).
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng() & 0x7fffffffffffffffULL;
    const double v = std::bit_cast<double>(bits);
    if (!std::isfinite(v)) continue;
    ExpectSameAsReference(v);
  }
  // Amounts as the report sees them: cents and mills, many on or near a tie of the
  // rounding that follows (x.xx5), from tiny to large.
  std::uniform_int_distribution<std::int64_t> mills(0, 999999999999LL);
  std::uniform_int_distribution<int> scale(-12, 12);
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t m = mills(rng) / 10 * 10 + 5;
    const double amount = static_cast<double>(m) / 1000.0;
    ExpectSameAsReference(amount);
    ExpectSameAsReference(std::fabs(-amount));
    ExpectSameAsReference(amount * std::pow(10.0, scale(rng)));
    ExpectSameAsReference(std::nextafter(amount, 0.0));
    ExpectSameAsReference(std::nextafter(amount, 1e300));
  }
}

}  // namespace
}  // namespace zfis
