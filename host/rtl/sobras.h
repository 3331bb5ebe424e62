#pragma once
// What a run leaves behind when it is ended by a signal or killed: temporary folders and
// partial files. Their names carry the process id ("prefix" + pid + "-..."), so that a later
// run can tell the leftovers of a process that no longer exists.

#include <functional>
#include <string>

#include "host/rtl/exception.h"

namespace zfis {

// Registers a file or folder (removed with its contents) to go if a signal ends the run.
// The names stay registered until RemoverNoSinal is undone with EsquecerNoSinal.
ZFIS_EXPORT void RemoverNoSinal(const std::string& caminho);
ZFIS_EXPORT void EsquecerNoSinal(const std::string& caminho);
// Runs `criar`, which makes a file or folder under a name it picks and returns that name,
// and registers the name, with no signal handled in between (a name registered only after
// it was made would be left behind by a signal that came first).
ZFIS_EXPORT std::string CriarRemovidoNoSinal(const std::function<std::string()>& criar);
// Removes everything registered; for the handler of SIGINT/SIGTERM (a normal thread).
ZFIS_EXPORT void RemoverRegistradosNoSinal();

// "prefixo" + this process's id + "-": the start of the names the registry's users make.
ZFIS_EXPORT std::string NomeComProcesso(const std::string& prefixo);
// Removes the entries of `pasta` named `prefixo` + pid + "-..." whose process no longer
// exists (leftovers of a run that was killed). Errors are ignored: nothing depends on it.
ZFIS_EXPORT void RemoverSobras(const std::string& pasta, const std::string& prefixo);

}  // namespace zfis
