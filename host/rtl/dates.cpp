// Dates as days since 30/12/1899, their texts and the clock.

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 30/12/1899 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = -25569;

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

std::function<TDateTime()>& ClockFn() {
  static std::function<TDateTime()> fn;
  return fn;
}

TDateTime SystemNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  TDateTime d = 0;
  TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d);
  const double secs = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ms / 1000.0;
  return d + secs / 86400.0;
}

// The order of day, month and year in a short date format: a permutation of "dmy".
std::string DateOrder(const std::string& format) {
  std::string order;
  for (char c : format) {
    const char l = static_cast<char>(c | 0x20);
    if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) {
      order.push_back(l);
    }
  }
  for (char c : std::string("dmy")) {
    if (order.find(c) == std::string::npos) order.push_back(c);
  }
  return order;
}

std::string Pad(int v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

void SetClock(std::function<TDateTime()> now) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  ClockFn() = std::move(now);
}

TDateTime Now() {
  std::function<TDateTime()> fn;
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    fn = ClockFn();
  }
  return fn ? fn() : SystemNow();
}

TDateTime Date() {
  return std::trunc(Now());
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  out = static_cast<TDateTime>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d = 0;
  if (!TryEncodeDate(year, month, day, d)) throw Exception("Invalid argument to date encode");
  return d;
}

void DecodeDate(TDateTime d, int& year, int& month, int& day) {
  // The date part is the integer part toward zero: -1.5 is 29/12/1899 12:00.
  CivilFromDays(static_cast<std::int64_t>(std::trunc(d)) + kEpochOffset, year, month, day);
}

std::string DateToStr(TDateTime d) {
  return DateToStr(d, FormatSettings());
}

std::string DateToStr(TDateTime d, const TFormatSettings& fs) {
  int y = 0, m = 0, dd = 0;
  DecodeDate(d, y, m, dd);
  const std::string& f = fs.ShortDateFormat;
  std::string out;
  for (size_t i = 0; i < f.size();) {
    const char l = static_cast<char>(f[i] | 0x20);
    size_t n = 1;
    while (i + n < f.size() && static_cast<char>(f[i + n] | 0x20) == l &&
           (l == 'd' || l == 'm' || l == 'y')) {
      ++n;
    }
    if (l == 'd') {
      out += n >= 2 ? Pad(dd, 2) : std::to_string(dd);
    } else if (l == 'm') {
      out += n >= 2 ? Pad(m, 2) : std::to_string(m);
    } else if (l == 'y') {
      out += n <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
    } else {
      out += f[i] == '/' ? fs.DateSeparator : f[i];
      n = 1;
    }
    i += n;
  }
  return out;
}

TDateTime StrToDateDef(const std::string& s, TDateTime def) {
  const TFormatSettings& fs = FormatSettings();
  const std::string t = Trim(s);
  std::vector<std::string> parts(1);
  for (char c : t) {
    if (c == fs.DateSeparator) {
      parts.emplace_back();
    } else if (c >= '0' && c <= '9') {
      parts.back().push_back(c);
    } else {
      return def;
    }
  }
  if (parts.size() < 2 || parts.size() > 3) return def;
  std::vector<int> values;
  for (const std::string& p : parts) {
    if (p.empty() || p.size() > 9) return def;
    values.push_back(std::stoi(p));
  }
  const std::string order = DateOrder(fs.ShortDateFormat);
  int y = 0, m = 0, d = 0;
  size_t yearDigits = 0;
  if (values.size() == 3) {
    for (size_t i = 0; i < 3; ++i) {
      if (order[i] == 'd') d = values[i];
      if (order[i] == 'm') m = values[i];
      if (order[i] == 'y') {
        y = values[i];
        yearDigits = parts[i].size();
      }
    }
  } else {
    // Two numbers: day and month in the format's order, the current year.
    size_t k = 0;
    for (char c : order) {
      if (c == 'y') continue;
      (c == 'd' ? d : m) = values[k++];
    }
    int cm = 0, cd = 0;
    DecodeDate(Now(), y, cm, cd);
    yearDigits = 4;
  }
  if (yearDigits <= 2) {
    int cy = 0, cm = 0, cd = 0;
    DecodeDate(Now(), cy, cm, cd);
    const int base = cy - 50;
    y += base / 100 * 100;
    if (y < base) y += 100;
  }
  TDateTime out = 0;
  return TryEncodeDate(y, m, d, out) ? out : def;
}

TDateTime StrToDate(const std::string& s) {
  // No valid date lies this far back, so it marks a failed parse.
  constexpr TDateTime kNone = -1e9;
  const TDateTime d = StrToDateDef(s, kNone);
  if (d == kNone) throw Exception("'" + s + "' is not a valid date");
  return d;
}

std::string DateToISO(TDateTime d) {
  int y = 0, m = 0, dd = 0;
  DecodeDate(d, y, m, dd);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(dd, 2);
}

bool TryISOToDate(const std::string& s, TDateTime& out) {
  // "YYYY-MM-DD", optionally followed by a time "HH:MM[:SS[.fff]]" after 'T' or a blank.
  auto digits = [&](size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!digits(0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(5, 2, m) || s[7] != '-' ||
      !digits(8, 2, d)) {
    return false;
  }
  TDateTime date = 0;
  if (!TryEncodeDate(y, m, d, date)) return false;
  if (s.size() == 10) {
    out = date;
    return true;
  }
  if (s[10] != 'T' && s[10] != ' ') return false;
  int hh = 0, mi = 0, ss = 0;
  if (!digits(11, 2, hh) || s.size() < 16 || s[13] != ':' || !digits(14, 2, mi)) return false;
  size_t pos = 16;
  double frac = 0;
  if (pos < s.size()) {
    if (s[pos] != ':' || !digits(pos + 1, 2, ss)) return false;
    pos += 3;
    if (pos < s.size()) {
      if (s[pos] != '.' || pos + 1 >= s.size()) return false;
      double scale = 0.1;
      for (++pos; pos < s.size(); ++pos, scale /= 10) {
        if (s[pos] < '0' || s[pos] > '9') return false;
        frac += (s[pos] - '0') * scale;
      }
    }
  }
  if (hh > 23 || mi > 59 || ss > 59) return false;
  out = date + (hh * 3600.0 + mi * 60.0 + ss + frac) / 86400.0;
  return true;
}

}  // namespace zfis
