// Variant conversions, as the platform's: texts parse with the format settings, Booleans
// are -1 and 0 as numbers, Doubles round to even when made integers, and a conversion
// that cannot be made raises.

#include "host/rtl/variant.h"

#include <cmath>
#include <limits>
#include <string>

#include "host/rtl/internal.h"
#include "host/rtl/rtl.h"

namespace zfis {

namespace {

const char* TypeName(const Variant::Storage& v) {
  switch (v.index()) {
    case 0:
      return "(Null)";
    case 1:
      return "(Boolean)";
    case 2:
      return "(Int64)";
    case 3:
      return "(Double)";
    case 4:
      return "(Date)";
    default:
      return "(String)";
  }
}

[[noreturn]] void CastError(const Variant::Storage& v, const char* target) {
  throw Exception(std::string("Could not convert variant of type ") + TypeName(v) + " into type " +
                  target);
}

// A Double made integer: nearest, ties to even; out of range raises.
std::int64_t RoundToInt(double d, const Variant::Storage& v, const char* target, std::int64_t lo,
                        std::int64_t hi) {
  const double r = std::nearbyint(d);
  if (!std::isfinite(r) || r < static_cast<double>(lo) || r > static_cast<double>(hi) ||
      (hi == std::numeric_limits<std::int64_t>::max() && r >= 9223372036854775808.0)) {
    throw Exception(std::string("Overflow while converting variant of type ") + TypeName(v) +
                    " into type " + target);
  }
  return static_cast<std::int64_t>(r);
}

std::int64_t ToInt(const Variant::Storage& v, int bits) {
  const char* target = bits == 32 ? "(Integer)" : "(Int64)";
  const std::int64_t lo = bits == 32 ? std::numeric_limits<std::int32_t>::min()
                                     : std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = bits == 32 ? std::numeric_limits<std::int32_t>::max()
                                     : std::numeric_limits<std::int64_t>::max();
  switch (v.index()) {
    case 1:
      return std::get<bool>(v) ? -1 : 0;
    case 2: {
      const std::int64_t i = std::get<std::int64_t>(v);
      if (i < lo || i > hi) {
        throw Exception(
            std::string("Overflow while converting variant of type (Int64) into type ") + target);
      }
      return i;
    }
    case 3:
      return RoundToInt(std::get<double>(v), v, target, lo, hi);
    case 4:
      return RoundToInt(std::get<TDateValue>(v).value, v, target, lo, hi);
    case 5: {
      const std::string& s = std::get<std::string>(v);
      std::int64_t out = 0;
      if (!rtl_detail::ParseIntegerText(s, bits, out)) {
        throw Exception("'" + s + "' is not a valid integer value");
      }
      return out;
    }
    default:
      CastError(v, target);
  }
}

}  // namespace

std::string Variant::AsString() const {
  switch (v_.index()) {
    case 0:
      return {};
    case 1:
      return std::get<bool>(v_) ? "True" : "False";
    case 2:
      return IntToStr(std::get<std::int64_t>(v_));
    case 3:
      return FloatToStr(std::get<double>(v_));
    case 4:
      return DateToStr(std::get<TDateValue>(v_).value);
    default:
      return std::get<std::string>(v_);
  }
}

std::int64_t Variant::AsInt64() const {
  return ToInt(v_, 64);
}

int Variant::AsInteger() const {
  return static_cast<int>(ToInt(v_, 32));
}

double Variant::AsFloat() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_) ? -1.0 : 0.0;
    case 2:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case 3:
      return std::get<double>(v_);
    case 4:
      return std::get<TDateValue>(v_).value;
    case 5: {
      const std::string& s = std::get<std::string>(v_);
      double d = 0;
      if (!TryStrToFloat(s, d)) throw Exception("'" + s + "' is not a valid floating point value");
      return d;
    }
    default:
      CastError(v_, "(Double)");
  }
}

bool Variant::AsBoolean() const {
  switch (v_.index()) {
    case 1:
      return std::get<bool>(v_);
    case 2:
      return std::get<std::int64_t>(v_) != 0;
    case 3:
      return std::get<double>(v_) != 0;
    case 4:
      return std::get<TDateValue>(v_).value != 0;
    case 5: {
      const std::string& s = std::get<std::string>(v_);
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      double d = 0;
      if (TryStrToFloat(s, d)) return d != 0;
      CastError(v_, "(Boolean)");
    }
    default:
      CastError(v_, "(Boolean)");
  }
}

TDateTime Variant::AsDateTime() const {
  switch (v_.index()) {
    case 2:
      return static_cast<TDateTime>(std::get<std::int64_t>(v_));
    case 3:
      return std::get<double>(v_);
    case 4:
      return std::get<TDateValue>(v_).value;
    case 5:
      return StrToDate(std::get<std::string>(v_));
    default:
      CastError(v_, "(Date)");
  }
}

}  // namespace zfis
