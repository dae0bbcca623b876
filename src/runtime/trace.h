#pragma once
// Per-thread guest trace rings: the module's ring getter, or a host
// thread-local ring of the same layout that stays empty, and the registry of
// the rings of every guest host thread.
// Threads: any thread may register and print; the source changes only at
// module load and unload, before guest threads run. Lock order: the registry
// mutex before the log's. At most 256 threads are registered at once.
#include "platform/thread_sampler.h"
#include "runtime/fixed_line.h"
#include "runtime/module_abi.h"

namespace diag {

using TraceRingSource = TraceRing* (*)();

// The module loader installs the module's getter on load and null on unload.
void setTraceRingSource(TraceRingSource source);
// The calling thread's ring (the module's, else the host's empty one).
TraceRing* currentTraceRing();
// Logs the calling thread's ring at error level.
void printCurrentTrace();

// Registers the calling thread's ring under the name (kept, not copied);
// "main" (the game thread) is also kept for mainThreadCpuMs.
void registerTraceThread(const char* name);
// Removes the calling thread's ring; other entries keep their order.
void unregisterTraceThread();
// Logs every registered ring, in registration order.
void printAllTraces();

// Appends "trace <name> (loop <marker>; oldest first):" and the last
// min(count, 64) entries, oldest first, each only while the line is shorter
// than 692 characters. Allocates nothing: crash reports use it too.
void formatTraceRing(FixedLine& line, const char* name, const TraceRing& ring);
// Visits every registered ring in registration order without the registry
// mutex and without allocating: for the crash report, where the crashed
// thread may hold the mutex. A ring may be torn at its newest entry.
using RingVisitor = void (*)(const char* name, const TraceRing& ring);
void forEachRegisteredRing(RingVisitor visit);

// The ring registered under `name` (the first, in registration order), or
// null. Its thread keeps writing it: readers take it as it is.
const TraceRing* findRegisteredRing(const char* name);
// The newest entry of the turn-th (round robin) registered ring other than
// `skip`, read under the registry mutex so its thread cannot end meanwhile;
// 0 when there is none.
uint32_t otherRingEntry(uint64_t turn, const TraceRing* skip);
// The thread registered as "main", for the samplers; invalid until then.
platform::SampledThread mainSampledThread();

// CPU time (user plus system) of the thread registered as "main", in
// milliseconds; 0 before it registered or when the time cannot be read (it
// ended). The main loop's pacing statistics read it. Any thread.
double mainThreadCpuMs();

}  // namespace diag
