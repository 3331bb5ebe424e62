// The root class and the process-wide format settings.

#include "host/rtl/rtl.h"

namespace zfis {

TObject::~TObject() = default;

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace zfis
