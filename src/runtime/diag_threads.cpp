#include "runtime/diag_threads.h"

// Minimal body: the profiler, spike detector and watchdog are still to come,
// so there is nothing to start yet.

namespace diag {

void startThreads() {}

}  // namespace diag
