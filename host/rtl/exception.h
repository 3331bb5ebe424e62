#pragma once
// The platform's exception: every error of the host and the report travels as one,
// with its message in Portuguese (UTF-8). Defined once, in libzfishost.

#include <stdexcept>
#include <string>

#define ZFIS_EXPORT __attribute__((visibility("default")))

namespace zfis {

class ZFIS_EXPORT Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // Out of line, so that the destructor (and the vtable) live in libzfishost only: an
  // exception thrown by the plug-in is destroyed after the host has unloaded it.
  ~Exception() override;
  const std::string Message() const { return what(); }
};

}  // namespace zfis
