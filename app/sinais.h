#pragma once
// Ctrl-C and SIGTERM end zfis without leaving its temporary folders and partial files.

namespace zfis::app {

// Blocks SIGINT and SIGTERM in every thread and waits for them on a thread of its own,
// which removes what host/rtl/sobras.h has registered and ends the process with status
// 128 + the signal (130, 143). Call first in main, before any other thread starts.
void TratarSinais();

}  // namespace zfis::app
