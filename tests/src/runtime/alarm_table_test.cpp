#include "runtime/alarm_table.h"

#include <gtest/gtest.h>

namespace {

using hle::AlarmEntry;
using hle::AlarmTable;

// Catches a grid point on or before now, or one a period too far.
TEST(AlarmTable, NextGridPointLiesStrictlyAfterNow) {
  struct Case {
    uint64_t base, period, now, expected;
  } cases[] = {
      {1000, 100, 1000, 1100},   // now on the grid: the next point
      {1000, 100, 1099, 1100},
      {1000, 100, 1100, 1200},
      {1000, 100, 1250, 1300},   // start in the past: the first point after now
      {0, 7, 50, 56},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hle::nextGridPoint(c.base, c.period, c.now), c.expected) << c.now;
}

// Catches a wait that ignores the speed factor (an alarm 10 ms of guest time
// away is 2.5 ms of host time at speed 4), rounds down, or is not capped.
TEST(AlarmTable, WaitIsHostTimeRoundedUpToMilliseconds) {
  constexpr uint64_t kMs = 40'500;  // ticks
  EXPECT_EQ(hle::alarmWaitMs(10 * kMs, 1), 10u);
  EXPECT_EQ(hle::alarmWaitMs(10 * kMs, 4), 3u);
  EXPECT_EQ(hle::alarmWaitMs(8 * kMs, 4), 2u);
  EXPECT_EQ(hle::alarmWaitMs(1, 1), 1u);  // 24 ns
  EXPECT_EQ(hle::alarmWaitMs(0, 1), 0u);
  EXPECT_EQ(hle::alarmWaitMs(0, 4), 0u);
  EXPECT_EQ(hle::alarmWaitMs(uint64_t{1} << 50, 1), 86'400'000u);
}

// Catches a wrong due order (fire time first, then the lowest record) and
// a re-arming that keeps the old entry.
TEST(AlarmTable, EarliestByFireTimeThenRecord) {
  AlarmTable table;
  EXPECT_FALSE(table.earliest());
  table.arm(0x80000300, AlarmEntry{500, 0, 0, 1});
  table.arm(0x80000200, AlarmEntry{700, 0, 0, 2});
  table.arm(0x80000100, AlarmEntry{500, 0, 0, 3});
  auto due = table.earliest();
  ASSERT_TRUE(due);
  EXPECT_EQ(due->record, 0x80000100u);

  table.arm(0x80000100, AlarmEntry{900, 0, 0, 4});  // re-armed: only the new time counts
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.earliest()->record, 0x80000300u);
  EXPECT_TRUE(table.cancel(0x80000300));
  EXPECT_FALSE(table.cancel(0x80000300));
  EXPECT_EQ(table.earliest()->record, 0x80000200u);
}

// Catches a periodic alarm that makes up missed periods or drifts off its
// grid after a late fire, and a one-shot alarm that stays in the table.
TEST(AlarmTable, FiredPeriodicAlarmResumesOnItsGrid) {
  AlarmTable table;
  table.arm(0x80001000, AlarmEntry{1000, 100, 900, 7});
  // The host thread was held up for 3.5 periods: one fire, then the grid.
  AlarmEntry fired = table.fire(0x80001000, 1350);
  EXPECT_EQ(fired.fire, 1000u);
  EXPECT_EQ(fired.handler, 7u);
  EXPECT_EQ(table.earliest()->entry.fire, 1400u);
  fired = table.fire(0x80001000, 1400);
  EXPECT_EQ(fired.fire, 1400u);
  EXPECT_EQ(table.earliest()->entry.fire, 1500u);

  table.arm(0x80002000, AlarmEntry{1450, 0, 0, 9});
  EXPECT_EQ(table.earliest()->record, 0x80002000u);
  fired = table.fire(0x80002000, 1460);
  EXPECT_EQ(fired.handler, 9u);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.earliest()->record, 0x80001000u);
}

}  // namespace
