#pragma once
// A platform Variant: null, Boolean, integer, Double, date or text. Values read from
// fields and passed as keys, ranges and filter literals travel as Variants.

#include <cstdint>
#include <string>
#include <variant>

#include "host/rtl/exception.h"

namespace zfis {

using TDateTime = double;  // days since 30/12/1899; 0 is the "zero date" (no date)

struct TDateValue {  // a date kept apart from a plain Double so it prints and binds as a date
  TDateTime value = 0;
  bool operator==(const TDateValue&) const = default;
};

class ZFIS_EXPORT Variant {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, TDateValue, std::string>;

  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int v) : v_(std::int64_t{v}) {}
  Variant(long v) : v_(std::int64_t{v}) {}
  Variant(long long v) : v_(std::int64_t{v}) {}
  Variant(double v) : v_(v) {}
  Variant(TDateValue v) : v_(v) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string v) : v_(std::move(v)) {}

  static Variant Date(TDateTime d) { return Variant(TDateValue{d}); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsFloat() const { return std::holds_alternative<double>(v_); }
  bool IsDate() const { return std::holds_alternative<TDateValue>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsNumeric() const { return IsInteger() || IsFloat(); }

  // Conversions follow the platform: text of a number parses with the format settings'
  // decimal separator; an impossible conversion raises Exception.
  std::string AsString() const;  // null gives ""; Double by FloatToStr; date by DateToStr
  std::int64_t AsInt64() const;
  int AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  const Storage& storage() const { return v_; }
  bool operator==(const Variant& o) const = default;

 private:
  Storage v_;
};

}  // namespace zfis
