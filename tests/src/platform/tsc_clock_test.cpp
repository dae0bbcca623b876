#include "platform/tsc_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

// Catches trusting a counter the kernel does not (a name that only starts
// with "tsc", cpuinfo flags alone) or refusing one it does.
TEST(TscClock, KernelTrustTable) {
  const struct {
    const char* clocksources;  // nullptr: no such file
    bool trusted;
  } cases[] = {
      {"kvm-clock tsc acpi_pm\n", true},
      {"tsc\n", true},
      {"kvm-clock\n", false},
      {"hpet tsc_early\n", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clocksources ? c.clocksources : "-");
    qvtest::TempDir dir;
    if (c.clocksources) qvtest::writeText(dir / "sources", c.clocksources);
    EXPECT_EQ(platform::kernelTrustsTsc((dir / "sources").string()), c.trusted);
  }
}

uint64_t steadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Catches a wrong scale: over a stretch bracketed by steady-clock reads the
// counter's nanoseconds stay within the bracket, give or take 1%. A stall
// on a loaded machine widens the bracket rather than failing the test.
TEST(TscClock, TracksTheMonotonicClock) {
  const std::optional<platform::TscScale> scale = platform::measureTscScale();
  if (!scale) GTEST_SKIP() << "no invariant time-stamp counter here";
  struct Reading {
    uint64_t before, tsc, after;
  };
  const auto read = [] { return Reading{steadyNs(), platform::readTsc(), steadyNs()}; };
  const Reading start = read();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Reading end = read();
  const uint64_t counted = scale->toNs(end.tsc - start.tsc);
  EXPECT_GE(counted, (end.before - start.after) / 100 * 99);
  EXPECT_LE(counted, (end.after - start.before) / 100 * 101);
}

// Catches an unordered counter read: whatever one thread has read, a read
// after seeing it, on any thread, is at least as large.
TEST(TscClock, NeverDecreasesAcrossThreads) {
  const std::optional<platform::TscScale> scale = platform::measureTscScale();
  if (!scale) GTEST_SKIP() << "no invariant time-stamp counter here";
  std::atomic<uint64_t> seen{0};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200000; ++i) {
        const uint64_t published = seen.load();
        const uint64_t value = scale->toNs(platform::readTsc());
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

}  // namespace
