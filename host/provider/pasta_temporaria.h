#pragma once
// The temporary folder of a provider's SQLite files.

#include <string>

#include "host/rtl/rtl.h"

namespace zfis {

// Makes a new folder `prefixo` + the process id + "-" + six random characters in the
// settings' temporary folder (the system's when none is set), registered for removal on
// SIGINT/SIGTERM; the folders of that prefix left by processes that no longer exist go. The report
// names its copies by replacing every "temp" of a file's path, so the folder's own name never holds
// one. Raises Exception when the folder cannot be made.
ZFIS_EXPORT std::string CriarPastaTemporariaProvedor(const std::string& prefixo);

}  // namespace zfis
