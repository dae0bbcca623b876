// The watchdog: every period, where each guest thread is, the scheduler's
// view, chosen guest words and how much GX work went by.
#include <cstdlib>
#include <string>

#include "gx/fifo/front_end.h"
#include "runtime/diag_gate.h"
#include "runtime/diag_threads.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace diag {

// PSQT_PEEK is looked up again on each pass. The scheduler dump can wait for its mutex, so a
// caller on a diagnostic thread should hold a DiagGate throughout, as watchdogThread does.
void watchdogReport() {
  printAllTraces();
  sched::dumpThreads();
  if (const char* list = std::getenv("PSQT_PEEK")) logMessage(kLogError, "%s", peekLine(list).c_str());
  uint64_t gx[gxfifo::kStatCount];
  gxfifo::statistics(gx);
  logMessage(kLogError, "gx: %llu bytes, %llu cmds, %llu draws, %llu BP, %llu XF, %llu CP, %llu DLs, %llu display copies",
             static_cast<unsigned long long>(gx[gxfifo::kStatBytesFed]),
             static_cast<unsigned long long>(gx[gxfifo::kStatCommands]),
             static_cast<unsigned long long>(gx[gxfifo::kStatDraws]),
             static_cast<unsigned long long>(gx[gxfifo::kStatBpWrites]),
             static_cast<unsigned long long>(gx[gxfifo::kStatXfLoads]),
             static_cast<unsigned long long>(gx[gxfifo::kStatCpWrites]),
             static_cast<unsigned long long>(gx[gxfifo::kStatDisplayLists]),
             static_cast<unsigned long long>(gx[gxfifo::kStatDisplayCopies]));
}

void watchdogThread(double periodSeconds) {
  // A period of 3 seconds becomes 3000000000 ns. The first report comes after one full period, not
  // at the start.
  const auto period = static_cast<long long>(periodSeconds * 1e9);
  for (;;) {
    if (!diagSleepNs(period)) return;
    // Taken after the sleep and released at the end of each round, so stopThreads waits for a
    // report under way but never for a sleeping watchdog. It also catches a stop that arrives just
    // after the sleep returned true.
    DiagGate gate;
    if (!gate) return;
    watchdogReport();
  }
}

}  // namespace diag
