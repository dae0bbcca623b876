#pragma once
// Per-thread guest trace rings: the module's ring getter, or a host
// thread-local ring of the same layout that stays empty.
// Threads: any thread may print; the source changes only at module load and
// unload, before guest threads run.
#include "runtime/module_abi.h"

namespace diag {

using TraceRingSource = TraceRing* (*)();

// The module loader installs the module's getter on load and null on unload.
void setTraceRingSource(TraceRingSource source);
// The calling thread's ring (the module's, else the host's empty one).
TraceRing* currentTraceRing();
// Logs the calling thread's ring at error level.
void printCurrentTrace();

}  // namespace diag
