#pragma once
// The optional diagnostic threads (profiler, spike detector, watchdog),
// started once by the main guest thread.
namespace diag {

// Reads PSQT_PROFILE, PSQT_SPIKES and PSQT_WATCHDOG and starts what they ask for.
void startThreads();
// The GX bridge's note of every guest frame end, for the spike detector. Game thread.
void noteFrame();

}  // namespace diag
