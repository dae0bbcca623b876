// The pacing rules without a clock: K, present targets, the wait plan and the
// interpolation guard.
#include "app/main/frame_pacing.h"

#include <gtest/gtest.h>

namespace {

// Catches wrong targets for interpolated presents and for the single present
// of a refused frame (which must land where its true frame would have).
TEST(FramePacing, PresentTargetsFollowTheField) {
  EXPECT_EQ(presentTarget(1000, 0, 0, 3), 1000);
  EXPECT_EQ(presentTarget(1000, 0, 1, 3), 1000 + 5'561'111);
  EXPECT_EQ(presentTarget(1000, 0, 2, 3), 1000 + 11'122'222);
  EXPECT_EQ(latencyOffset(2, false, true), 8'341'666);
  EXPECT_EQ(latencyOffset(2, false, false), 0);
  EXPECT_EQ(latencyOffset(2, true, true), 0);
  EXPECT_EQ(latencyOffset(1, false, true), 0);
  EXPECT_EQ(latencyOffset(4, false, true), 12'512'499);
}

// Catches sleeping through the target, spinning for long stretches, and
// waiting for targets in the past or after a clock jump.
TEST(FramePacing, WaitPlanSleepsThenSpins) {
  struct Case {
    int64_t remaining;
    bool wait;
    int64_t sleep;
  };
  for (const Case& c : {Case{-1, false, 0}, Case{0, false, 0}, Case{1'000'000, true, 0}, Case{1'500'000, true, 0},
                        Case{1'500'001, true, 300'001}, Case{16'000'000, true, 14'800'000},
                        Case{39'999'999, true, 38'799'999}, Case{40'000'000, false, 0}, Case{45'000'000, false, 0}}) {
    const PacingWait plan = planPacingWait(c.remaining);
    EXPECT_EQ(plan.wait, c.wait) << c.remaining;
    EXPECT_EQ(plan.sleepNs, c.sleep) << c.remaining;
  }
}

// Catches interpolation while fast-forwarding, a cap that is not honoured,
// and auto mode not following the display.
TEST(FramePacing, PresentsPerFrame) {
  EXPECT_EQ(presentsPerFrameFor(0, 1, 1, 4), 1u);
  EXPECT_EQ(presentsPerFrameFor(3, 1, 1, 4), 3u);
  EXPECT_EQ(presentsPerFrameFor(3, 1, 2, 4), 1u);  // fast-forward
  EXPECT_EQ(presentsPerFrameFor(4, 1, 1, 3), 3u);
  EXPECT_EQ(presentsPerFrameFor(9, 1, 1, 4), 4u);
  EXPECT_EQ(presentsPerFrameFor(1, 2, 1, 4), 2u);  // auto on a 120 Hz display
  EXPECT_EQ(presentsPerFrameFor(1, 1, 1, 4), 1u);
  for (const auto& [hz, factor] : std::initializer_list<std::pair<float, uint32_t>>{
           {0, 1}, {60, 1}, {119.88f, 2}, {120, 2}, {144, 2}, {165, 2}, {180, 3}, {240, 4}, {360, 4}})
    EXPECT_EQ(refreshRateFactor(hz), factor) << hz;
}

// Catches a guard that lowers on the first slow frame, never recovers, or
// counts frames that were not interpolated.
TEST(FramePacing, GuardLowersAfterThirtySlowFramesAndRecovers) {
  InterpolationGuard guard;
  int64_t now = 1'000'000'000;
  for (int i = 0; i < 29; ++i) EXPECT_FALSE(guard.note(4, 14.0, now += 16'000'000, true));
  EXPECT_FALSE(guard.note(0, 30.0, now, true));  // not interpolated: no count change
  EXPECT_TRUE(guard.note(4, 14.0, now += 16'000'000, true));
  EXPECT_EQ(guard.cap(), 3u);
  EXPECT_FALSE(guard.note(3, 5.0, now += 14'000'000'000, true));
  EXPECT_EQ(guard.cap(), 3u);
  guard.note(3, 5.0, now += 1'100'000'000, true);
  EXPECT_EQ(guard.cap(), 4u);
  for (int i = 0; i < 40; ++i) guard.note(4, 14.0, now += 16'000'000, false);  // PSQT_INTERP_GUARD=0
  EXPECT_EQ(guard.cap(), 4u);
}

}  // namespace
