#include "app/main/loop_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/vi.h"
#include "tests/support/capture_log.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

// Frames shown `gap` apart, as the main loop reports them.
struct ShownFrames {
  PerfStats perf;
  int64_t now = 5 * kSecondNs, last = 0, surfaceTotal = 0;
  // `surface`: the time the library spent in the surface's calls meanwhile.
  void show(int64_t gap, int64_t surface = 0) {
    now += gap;
    surfaceTotal += surface;
    perf.notePresent(now);
    perf.noteFrameShown(now, last, 0, PresentTimes{}, 0, surfaceTotal);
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

// Catches a hitch blamed on the driver's present when the gap without it is
// still over two fields, and the settling's surface time counted.
TEST(PerfStats, RunLineTellsTheHitchesWithinTheSurfacesTime) {
  ShownFrames frames;
  frames.show(hw::kFieldNs);
  const int64_t steadyFrom = frames.now + kSecondNs;
  frames.show(hw::kFieldNs, 500 * 1'000'000);  // settling
  while (frames.now + 3 * hw::kFieldNs < steadyFrom) frames.show(hw::kFieldNs);
  frames.show(3 * hw::kFieldNs, hw::kFieldNs / 2);  // the first steady frame: a hitch of its own
  frames.show(5 * hw::kFieldNs / 2, hw::kFieldNs);  // a hitch within the present
  int64_t steadyFrames = 2;
  while (frames.now < steadyFrom + 30 * kSecondNs) {
    frames.show(hw::kFieldNs, 1'000'000);
    ++steadyFrames;
  }
  const double perFrameMs =
      static_cast<double>(hw::kFieldNs / 2 + hw::kFieldNs + (steadyFrames - 2) * 1'000'000) / 1e6 / steadyFrames;
  char expected[96];
  std::snprintf(expected, sizeof expected, "present %.2f ms per frame, 1 hitches within it", perFrameMs);
  const std::string log = qvtest::captureLog([&] { frames.perf.logRun(); });
  EXPECT_NE(log.find("pacing over the run: 2 hitches"), std::string::npos) << log;
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

}  // namespace
