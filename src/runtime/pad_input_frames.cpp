/*
 * Keeps the input frame count, which advances either per countInputFrame or per readInputFrame
 * call, as the environment selects, along with a Start hold limit and a match detection flag. All
 * are atomics, so calls need no lock.
 */
#include "hle/pad_input_frames.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint32_t> g_frame{0};
std::atomic<uint32_t> g_startHoldLimit{0};
std::atomic<bool> g_matchDetection{false};

// PSQT_INPUT_CLOCK=reads counts PADReads instead of retraces; read once.
bool countsReads() {
  static const bool reads = [] {
    const char* value = std::getenv("PSQT_INPUT_CLOCK");
    return value != nullptr && std::strcmp(value, "reads") == 0;
  }();
  return reads;
}

}  // namespace

void countInputFrame() {
  if (!countsReads()) g_frame.fetch_add(1);
}

uint32_t readInputFrame() {
  // Adding 1 returns this read's own new count: the first read gets 1.
  if (countsReads()) return g_frame.fetch_add(1) + 1;
  return g_frame.load();
}

// Stores an absolute frame: 30 frames from frame 100 give 130.
void holdStartFor(uint32_t frames) { g_startHoldLimit.exchange(g_frame.load() + frames); }
uint32_t startHoldLimit() { return g_startHoldLimit.load(); }
// Returns the previous state, so just the first call gets false.
bool armMatchDetection() { return g_matchDetection.exchange(true); }
bool matchDetectionArmed() { return g_matchDetection.load(); }
