#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "guest_scenario.h"

namespace {

double ownCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

std::string ringLine(const char* name, const TraceRing& ring) {
  diag::FixedLine line;
  diag::formatTraceRing(line, name, ring);
  return line.c_str();
}

// Catches entries printed in the wrong order, from the wrong slots once the
// ring wrapped, or past the line's limit.
TEST(TraceRingLine, EntriesOldestFirstWithinTheLimit) {
  TraceRing ring{};
  ring.loopMarker = 0x80001234;
  for (uint32_t i = 0; i < 3; ++i) ring.entries[i] = 0x80003000 + 4 * i;
  ring.count = 3;
  EXPECT_EQ(ringLine("t", ring), "trace t (loop 80001234; oldest first): 80003000 80003004 80003008");

  ring.count = 1000;  // entries 936 .. 999, entry i at slot i % 64
  for (uint32_t i = 936; i < 1000; ++i) ring.entries[i % 64] = i;
  std::string expected = "trace t (loop 80001234; oldest first):";
  for (uint32_t i = 936; i < 1000; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, " %08X", i);
    expected += word;
  }
  EXPECT_EQ(ringLine("t", ring), expected);

  // A long name: entries stop once the line reaches 692 characters.
  const std::string name(150, 'n');
  const std::string cut = ringLine(name.c_str(), ring);
  const std::string head = "trace " + name + " (loop 80001234; oldest first):";
  const size_t entries = (692 - head.size() + 8) / 9;  // appended while shorter than 692
  EXPECT_EQ(cut, expected.replace(0, expected.find(':') + 1, head).substr(0, head.size() + 9 * entries));
  EXPECT_GE(cut.size(), 692u);
  EXPECT_LT(cut.size(), 692u + 9);
  EXPECT_EQ(ringLine("", TraceRing{}), "trace  (loop 00000000; oldest first):");
}

// Catches a missing main-thread handle (the main loop's pacing reads 0 for
// ever), the CPU time of the wrong thread, and a handle that outlives its
// thread reading garbage.
TEST(MainThreadCpu, FollowsTheThreadRegisteredAsMain) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    std::string facts = "before=" + std::to_string(diag::mainThreadCpuMs());
    std::atomic<int> step{0};
    std::thread game([&] {
      diag::registerTraceThread("main");
      while (ownCpuMs() < 60) {
      }
      step = 1;
      while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    diag::registerTraceThread("other");  // only "main" is kept
    while (step != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double busy = diag::mainThreadCpuMs();
    facts += busy >= 60 && busy < 5000 ? " busy=ok" : " busy=" + std::to_string(busy);
    step = 2;
    game.join();
    facts += " after=" + std::to_string(diag::mainThreadCpuMs());
    return facts;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "before=0.000000 busy=ok after=0.000000") << child.log;
}

}  // namespace
