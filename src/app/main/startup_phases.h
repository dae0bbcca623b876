#pragma once
// PSQT_PERF's start-up line: how long each step from the process's start to
// its first frame presented took, logged once with that frame. Main thread.
#include <cstdint>

namespace startup {

// The step that ends now, named for the log ("graphics library"); the first
// one is counted from the process's start. Kept only with PSQT_PERF set.
void endPhase(const char* name);
// Logs "start-up: boot 8 ms, ..., first frame 400 ms (total 2976 ms)" once,
// the last step ending at `presentedNs` (steady clock).
void logPhases(int64_t presentedNs);

}  // namespace startup
