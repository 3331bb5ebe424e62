#include "host/rtl/exception.h"

namespace zfis {

Exception::~Exception() = default;

}  // namespace zfis
