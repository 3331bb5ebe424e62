#pragma once
// Helpers shared by the runtime's own sources; not part of its interface.

#include <cstdint>
#include <string>

namespace zfis::rtl_detail {

// Integer text by the platform's rules (see StrToIntDef) for 32 or 64 bits.
bool ParseIntegerText(const std::string& s, int bits, std::int64_t& out);

}  // namespace zfis::rtl_detail
