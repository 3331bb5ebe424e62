// Number texts with the platform's rules: FormatFloat patterns, the general float form,
// and the integer and float parsers.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "host/rtl/internal.h"
#include "host/rtl/rtl.h"

namespace zfis {

namespace rtl_detail {

std::string EighteenDigits(double magnitude, int& exp) {
  // to_chars gives the same correctly rounded digits as "%.17e" without snprintf's locale
  // and format handling: "d.ddddddddddddddddde[+-]xx".
  char buf[64];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
  std::string digits;
  digits.reserve(18);
  const char* p = buf;
  for (; p != r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int e = 0;
  bool negative = false;
  if (p != r.ptr) ++p;  // 'e'
  if (p != r.ptr && (*p == '-' || *p == '+')) negative = *p++ == '-';
  for (; p != r.ptr; ++p) e = e * 10 + (*p - '0');
  exp = magnitude == 0 ? 0 : (negative ? -e : e);
  return digits;
}

}  // namespace rtl_detail

namespace {

// A non-negative finite value as its 18 correctly rounded significant digits and the
// decimal exponent of the first one: value = d0.d1d2...d17 * 10^exp.
struct DecimalDigits {
  std::string digits;  // exactly 18 characters '0'..'9'
  int exp = 0;
};

DecimalDigits Expand(double magnitude) {
  DecimalDigits out;
  out.digits = rtl_detail::EighteenDigits(magnitude, out.exp);
  return out;
}

// Adds one to a string of decimal digits, growing it when it carries out.
void IncrementDigits(std::string& s) {
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
  s.insert(s.begin(), '1');
}

// The magnitude rounded half away from zero, on its 18-digit expansion, to `decimals`
// places: integer digits (no leading zeros, may be empty) and exactly `decimals` fraction
// digits.
void RoundFixed(double magnitude, int decimals, std::string& intPart, std::string& fracPart) {
  const DecimalDigits d = Expand(magnitude);
  // Digits of magnitude * 10^decimals, truncated; the digit after them decides the rounding.
  const int keep = d.exp + decimals + 1;  // number of leading expansion digits kept
  std::string scaled;
  char next = '0';
  if (keep > 0) {
    for (int i = 0; i < keep; ++i) {
      scaled.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)]
                                                             : '0');
    }
    if (keep < static_cast<int>(d.digits.size())) next = d.digits[static_cast<size_t>(keep)];
  } else if (keep == 0) {
    next = d.digits[0];
  }
  if (scaled.empty()) scaled = "0";
  if (next >= '5') IncrementDigits(scaled);
  if (static_cast<int>(scaled.size()) <= decimals) {
    scaled.insert(0, static_cast<size_t>(decimals) + 1 - scaled.size(), '0');
  }
  const size_t split = scaled.size() - static_cast<size_t>(decimals);
  intPart = scaled.substr(0, split);
  fracPart = scaled.substr(split);
  const size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? std::string() : intPart.substr(nz);
}

// The magnitude rounded half away from zero to `sig` significant digits (1..18):
// the digits and the decimal exponent of the first.
DecimalDigits RoundSignificant(double magnitude, int sig) {
  DecimalDigits d = Expand(magnitude);
  if (magnitude == 0) {
    d.digits.assign(static_cast<size_t>(sig), '0');
    return d;
  }
  const char next =
      sig < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(sig)] : '0';
  d.digits.resize(static_cast<size_t>(sig));
  if (next >= '5') {
    IncrementDigits(d.digits);
    if (static_cast<int>(d.digits.size()) > sig) {
      d.digits.pop_back();
      ++d.exp;
    }
  }
  return d;
}

// One section of a FormatFloat pattern, tokenised.
struct Token {
  enum Kind { kLiteral, kDigitZero, kDigitHash, kPoint, kExponent } kind;
  std::string text;   // literal text; for kExponent: "E+", "E-", "e+" or "e-"
  int expDigits = 0;  // kExponent: '0's that follow (minimum exponent width)
};

struct Section {
  std::vector<Token> tokens;
  bool grouping = false;
  bool hasPoint = false;
  bool scientific = false;
  int intPlaces = 0;   // digit placeholders before the point
  int intZeros = 0;    // integer places from the first '0' to the point
  int fracPlaces = 0;  // digit placeholders after the point
  int fracZeros = 0;   // fraction places up to the last '0'
};

// Splits a pattern into its ";" sections, quotes respected.
std::vector<std::string> SplitSections(const std::string& format) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.emplace_back();
      continue;
    }
    out.back().push_back(c);
  }
  return out;
}

Section ParseSection(const std::string& s) {
  Section sec;
  bool afterPoint = false;
  bool seenZero = false;
  int intSinceZero = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const size_t end = s.find(c, i + 1);
      const size_t stop = end == std::string::npos ? s.size() : end;
      sec.tokens.push_back({Token::kLiteral, s.substr(i + 1, stop - i - 1)});
      i = stop;
    } else if (c == '0' || c == '#') {
      sec.tokens.push_back({c == '0' ? Token::kDigitZero : Token::kDigitHash, {}});
      if (afterPoint) {
        ++sec.fracPlaces;
        if (c == '0') sec.fracZeros = sec.fracPlaces;
      } else {
        ++sec.intPlaces;
        if (c == '0') seenZero = true;
        if (seenZero) ++intSinceZero;
      }
    } else if (c == '.' && !afterPoint && !sec.scientific) {
      afterPoint = true;
      sec.hasPoint = true;
      sec.tokens.push_back({Token::kPoint, {}});
    } else if (c == ',') {
      if (!afterPoint) sec.grouping = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
               !sec.scientific) {
      Token t{Token::kExponent, s.substr(i, 2)};
      i += 2;
      while (i < s.size() && s[i] == '0') {
        ++t.expDigits;
        ++i;
      }
      --i;
      sec.scientific = true;
      sec.tokens.push_back(t);
    } else if (c == '.' || c == '\\') {
      if (c == '\\' && i + 1 < s.size()) {
        sec.tokens.push_back({Token::kLiteral, std::string(1, s[++i])});
      }
      // a second point is ignored
    } else {
      sec.tokens.push_back({Token::kLiteral, std::string(1, c)});
    }
  }
  sec.intZeros = intSinceZero;
  return sec;
}

bool AllZero(const std::string& s) {
  return s.find_first_not_of('0') == std::string::npos;
}

// Renders the magnitude with one parsed section; `nonZero` tells whether a non-zero
// digit was printed, so the caller can drop the sign of a value that rounds to zero.
std::string Render(const Section& sec, double magnitude, const TFormatSettings& fs, bool& nonZero) {
  std::string intDigits, fracDigits, expText;
  if (sec.scientific) {
    const int sig = std::max(1, std::min(18, std::max(sec.intPlaces, 1) + sec.fracPlaces));
    const DecimalDigits d = RoundSignificant(magnitude, sig);
    const int lead = std::max(sec.intPlaces, 1);
    intDigits = d.digits.substr(0, static_cast<size_t>(lead));
    fracDigits = d.digits.substr(static_cast<size_t>(lead));
    int exponent = magnitude == 0 ? 0 : d.exp - (lead - 1);
    nonZero = !AllZero(d.digits);
    if (!nonZero) exponent = 0;
    while (static_cast<int>(fracDigits.size()) > sec.fracZeros && !fracDigits.empty() &&
           fracDigits.back() == '0') {
      fracDigits.pop_back();
    }
    const size_t nz = intDigits.find_first_not_of('0');
    intDigits = nz == std::string::npos ? std::string() : intDigits.substr(nz);
    std::string e = std::to_string(std::abs(exponent));
    for (const Token& t : sec.tokens) {
      if (t.kind == Token::kExponent) {
        if (static_cast<int>(e.size()) < t.expDigits) {
          e.insert(0, static_cast<size_t>(t.expDigits) - e.size(), '0');
        }
        const char sign = exponent < 0 ? '-' : (t.text[1] == '+' ? '+' : 0);
        expText = std::string(1, t.text[0]) + (sign ? std::string(1, sign) : std::string()) + e;
      }
    }
  } else {
    RoundFixed(magnitude, sec.fracPlaces, intDigits, fracDigits);
    nonZero = !intDigits.empty() || !AllZero(fracDigits);
    while (static_cast<int>(fracDigits.size()) > sec.fracZeros && fracDigits.back() == '0') {
      fracDigits.pop_back();
    }
  }
  if (static_cast<int>(intDigits.size()) < sec.intZeros) {
    intDigits.insert(0, static_cast<size_t>(sec.intZeros) - intDigits.size(), '0');
  }

  std::string out;
  const int len = static_cast<int>(intDigits.size());
  auto emitIntDigit = [&](int idx) {  // idx: position in intDigits from the left
    out.push_back(intDigits[static_cast<size_t>(idx)]);
    const int fromRight = len - 1 - idx;
    if (sec.grouping && fromRight > 0 && fromRight % 3 == 0) out.push_back(fs.ThousandSeparator);
  };
  int intSeen = 0;   // integer placeholders met so far
  int fracSeen = 0;  // fraction placeholders met so far
  auto flushLeadingInt = [&]() {
    // Digits beyond the placeholders go with the first placeholder (or the point when the
    // pattern has no integer placeholders).
    const int extra = len - sec.intPlaces;
    for (int i = 0; i < extra; ++i) emitIntDigit(i);
  };
  bool pointMet = false;
  for (const Token& t : sec.tokens) {
    switch (t.kind) {
      case Token::kLiteral:
        out += t.text;
        break;
      case Token::kDigitZero:
      case Token::kDigitHash:
        if (!pointMet) {
          if (intSeen == 0) flushLeadingInt();
          // this placeholder stands for digit position (intPlaces - 1 - intSeen) from the right
          const int idx = len - (sec.intPlaces - intSeen);
          if (idx >= 0) emitIntDigit(idx);
          ++intSeen;
        } else {
          if (fracSeen < static_cast<int>(fracDigits.size())) {
            out.push_back(fracDigits[static_cast<size_t>(fracSeen)]);
          }
          ++fracSeen;
        }
        break;
      case Token::kPoint:
        if (sec.intPlaces == 0) flushLeadingInt();
        pointMet = true;
        if (!fracDigits.empty()) out.push_back(fs.DecimalSeparator);
        break;
      case Token::kExponent:
        if (sec.intPlaces == 0 && !sec.hasPoint) flushLeadingInt();
        out += expText;
        break;
    }
  }
  return out;
}

// The patterns of plain fixed decimals ("0", "0.00", "#,##0", "#,##0.00", up to six places):
// whether `format` is one, with its grouping and places.
bool PlainFixed(const std::string& format, bool& grouping, int& decimals) {
  size_t i = 0;
  grouping = format.starts_with("#,##");
  if (grouping) i = 4;
  if (i >= format.size() || format[i] != '0') return false;
  ++i;
  decimals = 0;
  if (i < format.size()) {
    if (format[i] != '.') return false;
    for (++i; i < format.size() && format[i] == '0'; ++i) ++decimals;
    if (decimals == 0 || decimals > 6) return false;
  }
  return i == format.size();
}

// A plain fixed pattern the quick way: the value scaled to integer units of the last place.
// The general path rounds half away from zero on the 18-digit expansion; scaling differs
// from that expansion by far less than the window below, so outside the window the nearest
// unit is the same; inside it (a value at or next to a half unit) false sends the value to
// the general path.
bool RenderPlainFixed(double value, bool grouping, int decimals, const TFormatSettings& fs,
                      std::string& out) {
  static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  const double scaled = std::fabs(value) * kScale[decimals];
  if (!(scaled < 0x1p52)) return false;
  const double whole = std::floor(scaled);
  const double half = scaled - whole - 0.5;
  if (std::fabs(half) <= scaled * 1e-15) return false;
  const auto units = static_cast<std::uint64_t>(whole) + (half > 0 ? 1 : 0);
  std::uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  const std::uint64_t integer = units / unit;
  std::uint64_t fraction = units % unit;

  char digits[24];
  int n = 0;
  std::uint64_t q = integer;
  do {
    digits[n++] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0);
  out.clear();
  out.reserve(static_cast<size_t>(n + n / 3 + decimals + 2));
  if (std::signbit(value) && units != 0) out.push_back('-');
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    if (grouping && i > 0 && i % 3 == 0) out.push_back(fs.ThousandSeparator);
  }
  if (decimals > 0) {
    out.push_back(fs.DecimalSeparator);
    char frac[8];
    for (int i = decimals - 1; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out.append(frac, static_cast<size_t>(decimals));
  }
  return true;
}

}  // namespace

namespace rtl_detail {

std::string FormatFloatGeneral(const std::string& format, double value, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const std::vector<std::string> sections = SplitSections(format);
  const double magnitude = std::fabs(value);
  // Beyond 18 integer digits the expansion cannot fill the pattern: general form.
  if (format.empty() || magnitude >= 1e18) return FloatToStr(value);

  const bool negative = std::signbit(value) && value != 0;
  size_t chosen = 0;
  if (negative && sections.size() >= 2 && !sections[1].empty()) chosen = 1;
  const Section first = ParseSection(sections[chosen]);
  bool nonZero = false;
  std::string text = Render(first, magnitude, fs, nonZero);
  if (!nonZero && sections.size() >= 3 && !sections[2].empty()) {
    const Section zero = ParseSection(sections[2]);
    bool dummy = false;
    return Render(zero, 0.0, fs, dummy);
  }
  // A value that rounds to zero prints without a sign; a negative section supplies its own.
  if (negative && chosen == 0 && nonZero) text.insert(text.begin(), '-');
  return text;
}

}  // namespace rtl_detail

std::string FormatFloat(const std::string& format, double value) {
  return FormatFloat(format, value, FormatSettings());
}

std::string FormatFloat(const std::string& format, double value, const TFormatSettings& fs) {
  bool grouping = false;
  int decimals = 0;
  std::string out;
  if (std::isfinite(value) && PlainFixed(format, grouping, decimals) &&
      RenderPlainFixed(value, grouping, decimals, fs, out)) {
    return out;
  }
  return rtl_detail::FormatFloatGeneral(format, value, fs);
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // A whole number of at most 15 digits is its own 15-digit rounding: its plain digits.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    return std::string(buf, r.ptr);
  }
  const char dec = FormatSettings().DecimalSeparator;
  // Rounded like FormatFloat: half away from zero on the 18-digit expansion.
  const DecimalDigits rounded = RoundSignificant(std::fabs(value), 15);
  std::string digits = rounded.digits;
  const int exp = rounded.exp;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = value < 0 ? "-" : "";
  if (exp >= 15 || exp < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += dec;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exp);
    return out;
  }
  if (exp < 0) {
    out += '0';
    out += dec;
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen);
    out += dec;
    out += digits.substr(intLen);
  }
  return out;
}

bool TryStrToFloat(const std::string& s, double& out) {
  const char dec = FormatSettings().DecimalSeparator;
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  std::string norm;
  size_t i = b;
  if (i < e && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') norm.push_back('-');
    ++i;
  }
  int mantissaDigits = 0;
  while (i < e && s[i] >= '0' && s[i] <= '9') {
    norm.push_back(s[i++]);
    ++mantissaDigits;
  }
  if (i < e && s[i] == dec) {
    norm.push_back('.');
    ++i;
    while (i < e && s[i] >= '0' && s[i] <= '9') {
      norm.push_back(s[i++]);
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return false;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    norm.push_back('e');
    ++i;
    if (i < e && (s[i] == '+' || s[i] == '-')) norm.push_back(s[i++]);
    int expDigits = 0;
    while (i < e && s[i] >= '0' && s[i] <= '9') {
      norm.push_back(s[i++]);
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != e) return false;
  double v = 0;
  const auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size() || !std::isfinite(v)) {
    return false;
  }
  out = v;
  return true;
}

double StrToFloatDef(const std::string& s, double def) {
  double v = 0;
  return TryStrToFloat(s, v) ? v : def;
}

std::string IntToStr(std::int64_t v) {
  return std::to_string(v);
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace rtl_detail {

// Integer text as the platform reads it: leading blanks, a sign, decimal digits or hex
// after "$", "0x" or "x". Decimal must fit the signed range of `bits`; hex takes the
// unsigned range and wraps.
bool ParseIntegerText(const std::string& s, int bits, std::int64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  if (i >= s.size()) return false;
  const std::uint64_t umax = bits == 32 ? 0xFFFFFFFFull : ~0ull;
  std::uint64_t acc = 0;
  if (hex) {
    for (; i < s.size(); ++i) {
      const int h = HexValue(s[i]);
      if (h < 0) return false;
      if (acc > (umax >> 4)) return false;
      acc = (acc << 4) | static_cast<std::uint64_t>(h);
    }
    std::int64_t v = bits == 32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(acc))
                                : static_cast<std::int64_t>(acc);
    if (negative) v = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(v));
    if (bits == 32) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    out = v;
    return true;
  }
  const std::uint64_t limit = bits == 32
                                  ? (negative ? 2147483648ull : 2147483647ull)
                                  : (negative ? 9223372036854775808ull : 9223372036854775807ull);
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (acc > (limit - d) / 10) return false;
    acc = acc * 10 + d;
  }
  out = negative ? static_cast<std::int64_t>(0ull - acc) : static_cast<std::int64_t>(acc);
  return true;
}

}  // namespace rtl_detail

bool TryStrToInt(const std::string& s, int& out) {
  std::int64_t v = 0;
  if (!rtl_detail::ParseIntegerText(s, 32, v)) return false;
  out = static_cast<int>(v);
  return true;
}

int StrToIntDef(const std::string& s, int def) {
  int v = 0;
  return TryStrToInt(s, v) ? v : def;
}

std::string IntToHex(std::int64_t value, int digits) {
  std::uint64_t u = static_cast<std::uint64_t>(value);
  // A negative value that fits 32 bits prints as its 32-bit two's complement.
  if (value < 0 && value >= std::numeric_limits<std::int32_t>::min()) u &= 0xFFFFFFFFull;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kHex[u & 0xF]);
    u >>= 4;
  } while (u != 0);
  if (static_cast<int>(out.size()) < digits) {
    out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  }
  return out;
}

}  // namespace zfis
