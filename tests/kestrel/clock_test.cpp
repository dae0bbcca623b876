#include "kestrel/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

std::atomic<int64_t> g_fakeNs{1'000'000};
int64_t fake_time() { return g_fakeNs.load(); }

namespace clk = kestrel::clock;

class KestrelClock : public testing::Test {
 protected:
  void SetUp() override { clk::set_time_source(fake_time); }
  void TearDown() override { clk::set_time_source(nullptr); }
  static void advance(int64_t ns) { g_fakeNs += ns; }
};

// Catches uncapped, negative, infinite or NaN speeds getting through.
TEST_F(KestrelClock, SetSpeedTable) {
  const struct {
    float in, want;
  } cases[] = {
      {40.0f, 16.0f},
      {-1.0f, 16.0f},
      {std::numeric_limits<float>::infinity(), 16.0f},
      {std::nanf(""), 16.0f},
      {0.5f, 0.5f},
      {-0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    clk::set_speed(c.in);
    EXPECT_EQ(clk::speed(), c.want) << c.in;
  }
}

// Catches speed changes that jump the clock instead of rebasing, and a frozen
// clock (speed -0) that still moves.
TEST_F(KestrelClock, SpeedScalesFromTheChangePoint) {
  advance(1000);
  EXPECT_EQ(clk::now(), 1000);
  clk::set_speed(2.0f);
  advance(500);
  EXPECT_EQ(clk::now(), 2000);
  clk::set_speed(-0.0f);
  advance(10'000);
  EXPECT_EQ(clk::now(), 2000);
  clk::set_speed(1.0f);
  advance(5);
  EXPECT_EQ(clk::now(), 2005);
}

// Catches re-pausing rebasing, unpausing a reason that is not set, and the
// clock not resuming from the time it stopped at.
TEST_F(KestrelClock, PauseReasons) {
  advance(100);
  clk::set_paused(clk::kPauseWindowPaused, true);
  advance(50);
  clk::set_paused(clk::kPauseWindowPaused, true);
  EXPECT_EQ(clk::now(), 100);
  clk::set_paused(clk::kPauseNotVisible, false);
  advance(50);
  EXPECT_EQ(clk::now(), 100);
  clk::set_paused(clk::kPauseNotVisible, true);
  clk::set_paused(clk::kPauseWindowPaused, false);
  advance(50);
  EXPECT_EQ(clk::now(), 100);
  clk::set_paused(clk::kPauseNotVisible, false);
  advance(7);
  EXPECT_EQ(clk::now(), 107);
}

// Catches a restored default source that keeps the old virtual time.
TEST_F(KestrelClock, NullSourceRestartsAtZero) {
  advance(1'000'000'000);
  clk::set_speed(3.0f);
  ASSERT_GT(clk::now(), 0);
  clk::set_time_source(nullptr);
  const int64_t t = clk::now();
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 1'000'000'000);
  EXPECT_EQ(clk::speed(), 1.0f);
}

}  // namespace
