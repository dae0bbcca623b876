#include "platform/ordered_clocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

bool listed(const std::vector<platform::OrderedClock>& clocks, const char* name) {
  return std::ranges::any_of(clocks, [&](const platform::OrderedClock& clock) { return clock.name == name; });
}

// Catches pricing the time base against a clock it could not run on: one that
// moves only once per scheduler tick. The monotonic clock is always there.
TEST(OrderedClocks, OnlyClocksFineEnoughForTheTimeBase) {
  const std::vector<platform::OrderedClock> fine = platform::orderedClocks(24);
  EXPECT_TRUE(listed(fine, "CLOCK_MONOTONIC"));
  timespec coarse{};
  ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &coarse), 0);
  if (coarse.tv_sec > 0 || coarse.tv_nsec > 24) {
    EXPECT_FALSE(listed(fine, "CLOCK_MONOTONIC_COARSE"));
  }
  EXPECT_TRUE(listed(platform::orderedClocks(1'000'000'000), "CLOCK_MONOTONIC_COARSE"));
}

// Catches a listed clock that steps back between threads: whatever one thread
// has read, a read after seeing it, on any thread, is at least as large.
TEST(OrderedClocks, NeverDecreaseAcrossThreads) {
  for (const platform::OrderedClock& clock : platform::orderedClocks(24)) {
    SCOPED_TRACE(clock.name);
    std::atomic<uint64_t> seen{0};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        for (int i = 0; i < 100000; ++i) {
          const uint64_t published = seen.load();
          const uint64_t value = clock.read();
          if (value < published) ++backwards;
          uint64_t max = published;
          while (max < value && !seen.compare_exchange_weak(max, value)) {
          }
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(backwards.load(), 0);
  }
}

// Catches the direct read drifting from the standard library's steady clock,
// which other code compares it with.
TEST(OrderedClocks, MonotonicIsTheSteadyClock) {
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  const uint64_t ns = platform::monotonicNs();
  const auto after = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_GE(ns, static_cast<uint64_t>(std::chrono::nanoseconds(before).count()));
  EXPECT_LE(ns, static_cast<uint64_t>(std::chrono::nanoseconds(after).count()));
}

}  // namespace
