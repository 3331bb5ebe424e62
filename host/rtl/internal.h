#pragma once
// Helpers shared by the runtime's own sources; not part of its interface.

#include <cstdint>
#include <string>

namespace zfis {
struct TFormatSettings;
}

namespace zfis::rtl_detail {

// Integer text by the platform's rules (see StrToIntDef) for 32 or 64 bits.
bool ParseIntegerText(const std::string& s, int bits, std::int64_t& out);

// The 18 correctly rounded significant digits of a non-negative finite value, and in
// `exp` the decimal exponent of the first: value = d0.d1...d17 * 10^exp (0 for zero).
std::string EighteenDigits(double magnitude, int& exp);

// FormatFloat without its quick path for plain fixed patterns: the reference that path
// must equal.
std::string FormatFloatGeneral(const std::string& format, double value, const TFormatSettings& fs);

}  // namespace zfis::rtl_detail
