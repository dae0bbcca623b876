#pragma once
// Per-thread guest trace rings: the module's ring getter, or a host
// thread-local ring of the same layout that stays empty, and the registry of
// the rings of every guest host thread.
// Threads: any thread may register and print; the source changes only at
// module load and unload, before guest threads run. Lock order: the registry
// mutex before the log's.
#include "runtime/module_abi.h"

namespace diag {

using TraceRingSource = TraceRing* (*)();

// The module loader installs the module's getter on load and null on unload.
void setTraceRingSource(TraceRingSource source);
// The calling thread's ring (the module's, else the host's empty one).
TraceRing* currentTraceRing();
// Logs the calling thread's ring at error level.
void printCurrentTrace();

// Registers the calling thread's ring under the name (kept, not copied).
void registerTraceThread(const char* name);
// Removes the calling thread's ring; other entries keep their order.
void unregisterTraceThread();
// Logs every registered ring, in registration order.
void printAllTraces();

}  // namespace diag
