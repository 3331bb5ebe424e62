#pragma once
// Ctrl-C and SIGTERM end zfis without leaving its temporary folders and partial files.

#include <functional>

namespace zfis::app {

// Blocks SIGINT and SIGTERM in every thread and waits for them on a thread of its own,
// which removes what host/rtl/sobras.h has registered and ends the process with status
// 128 + the signal (130, 143). Call first in main, before any other thread starts.
void TratarSinais();

// A command that stops by itself (the web server) takes the signal instead: while `parar` is
// set, the signal runs it on the signal thread (and nothing else), and the command returns
// as usual. An empty function gives the signal back to the default handling above.
void AoInterromper(std::function<void()> parar);

}  // namespace zfis::app
