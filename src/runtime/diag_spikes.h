#pragma once
// The spike detector's bookkeeping: samples of the last two seconds, frame
// lengths against the threshold, and the reports. Kept apart from its thread
// so a frame's report can be checked against a known set of samples.
#include <cstdint>
#include <deque>
#include <functional>

#include "runtime/module_abi.h"

namespace diag {

inline constexpr int kDeepFrames = 24;

struct SpikeSample {
  int64_t time = 0;     // steady clock, ns
  uint32_t main = 0;    // latest guest address of the main ring
  uint64_t pc = 0;      // native instruction of the main thread
  uint32_t other = 0;   // latest guest address of another thread's ring
  uint64_t deep[kDeepFrames] = {};  // native call stack, with deep sampling
};

// The ring's newest entry, read while its thread may write it (a torn read
// costs one sample); 0 for an empty ring.
uint32_t latestEntry(const TraceRing& ring);
// The ring registered as "main", or null.
const TraceRing* findMainRing();

class SpikeDetector {
 public:
  // `dump` is the scheduler dump logged with a missing-frame report.
  SpikeDetector(double thresholdMs, bool deep, int64_t frameTime, uint64_t frameCount,
                std::function<void()> dump);
  // One pass with a sample taken at sample.time and the frame note as read
  // then (the count first). False once 200 reports were logged.
  bool pass(const SpikeSample& sample, uint64_t frameCount, int64_t frameTime);
  int reports() const { return reports_; }

 private:
  void report(double lengthMs, int64_t from, int64_t to) const;

  double thresholdMs_;
  bool deep_;
  int64_t lastFrameTime_;
  uint64_t lastFrameCount_;
  uint64_t reportedMissing_ = 0;
  int reports_ = 0;
  std::function<void()> dump_;
  std::deque<SpikeSample> samples_;
};

}  // namespace diag
