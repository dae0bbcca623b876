#include "app/main/loop_diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/vi.h"
#include "tests/support/capture_log.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

// Frames shown `gap` apart, as the main loop reports them.
struct ShownFrames {
  PerfStats perf;
  int64_t now = 5 * kSecondNs, last = 0;
  void show(int64_t gap) {
    now += gap;
    perf.notePresent(now);
    perf.noteFrameShown(now, last, 0, PresentTimes{}, 0);
    last = now;
  }
};

// Catches the start-up's settling counted as steady state, a frame every
// other field counted as a hitch, and the run's line missing a late present.
TEST(PerfStats, RunLineCountsOnlySteadyStateHitchesAndErrors) {
  ShownFrames frames;
  frames.show(hw::kFieldNs);
  const int64_t steadyFrom = frames.now + kSecondNs;
  frames.show(10 * hw::kFieldNs);  // settling: no hitch
  frames.perf.notePacingError(9'000'000);
  while (frames.now < steadyFrom) frames.show(hw::kFieldNs);
  frames.show(2 * hw::kFieldNs - 1000);  // a frame every other field
  frames.show(3 * hw::kFieldNs);         // the one hitch
  frames.perf.notePacingError(200'000);
  while (frames.now < steadyFrom + 30 * kSecondNs) frames.show(hw::kFieldNs);

  const std::string log = qvtest::captureLog([&] { frames.perf.logRun(); });
  EXPECT_NE(log.find("pacing over the run: 1 hitches over two fields in 30.0 s of steady state (2.0 per minute)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("p99 0.200 ms over 1 paced presents"), std::string::npos) << log;
}

}  // namespace
