#include "platform/thread_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

template <typename Fn>
void on_new_thread(Fn fn) {
  std::thread(fn).join();
}

// Catches names the kernel refuses (over 15 bytes) and cuts inside a UTF-8 sequence.
TEST(ThreadPlatform, NamesAreCutTo15Bytes) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"Kestrel render worker", "Kestrel render "},
      {"short", "short"},
      {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",  // 8 x "Ä"
       "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
  };
  for (const auto& c : cases) {
    on_new_thread([&] {
      EXPECT_TRUE(platform::setCurrentThreadName(c.name));
      EXPECT_EQ(platform::currentThreadName(), c.want);
    });
  }
}

// Catches an affinity mask that is built or read back wrongly.
TEST(ThreadPlatform, AffinityRoundTrip) {
  on_new_thread([] {
    const auto cpus = platform::currentThreadAffinity();
    ASSERT_TRUE(cpus);
    ASSERT_FALSE(cpus->empty());
    const std::vector<uint32_t> one{cpus->back()};
    ASSERT_TRUE(platform::setCurrentThreadAffinity(one));
    EXPECT_EQ(platform::currentThreadAffinity(), one);
    EXPECT_EQ(platform::currentCpu(), one[0]);
    EXPECT_FALSE(platform::setCurrentThreadAffinity({}));
  });
}

// Catches a statistics line read from the wrong fields or a name cut at the
// first ')' or space.
TEST(ThreadPlatform, ParsesThreadStatLines) {
  const struct {
    const char* line;
    bool valid;
    std::string name;
    double cpuMs;
  } cases[] = {
      {"4242 (Game thread) S 1 2 3 4 5 6 7 8 9 10 250 50 11 12 20 0", true, "Game thread", 3000},
      {"7 (a) b (c) R 1 2 3 4 5 6 7 8 9 10 3 4 0 0", true, "a) b (c", 70},
      {"7 (x) R 1 2 3 4 5 6 7 8 9 10 3", false, "", 0},         // cut before stime
      {"7 (x) R 1 2 3 4 5 6 7 8 9 10 3x 4 0", false, "", 0},    // not a number
      {"7 x R 1 2 3 4 5 6 7 8 9 10 3 4 0", false, "", 0},       // no name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto thread = platform::parseThreadStat(c.line, 100);
    ASSERT_EQ(thread.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(thread->name, c.name);
    EXPECT_DOUBLE_EQ(thread->cpuMs, c.cpuMs);
  }
}

// Catches CPU time read for the wrong thread, in the wrong unit or from the
// wrong fields: a thread that used a known amount of CPU and one that used
// next to none are found by name, each with its own time. Both are held at
// a gate while they are read.
TEST(ThreadPlatform, ReadsEachThreadsCpuTimeByName) {
  constexpr double kBurnMs = 200;
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool release = false;
  double burnerOwnMs = 0;
  const auto holdAtGate = [&] {
    std::unique_lock lock(mutex);
    ++ready;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  std::thread burner([&] {
    platform::setCurrentThreadName("cpu burner");
    const platform::ThreadHandle self = platform::currentThreadHandle();
    volatile uint64_t sink = 0;
    while (platform::threadCpuMs(self).value_or(kBurnMs) < kBurnMs)
      for (int i = 0; i < 100000; ++i) sink = sink + i;
    {
      std::lock_guard lock(mutex);
      burnerOwnMs = *platform::threadCpuMs(self);
    }
    holdAtGate();
  });
  std::thread idler([&] {
    platform::setCurrentThreadName("cpu idler");
    holdAtGate();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready == 2; });
  }
  const std::vector<platform::ThreadCpuTime> threads = platform::processThreadCpuTimes();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  burner.join();
  idler.join();

  // Each of utime and stime is cut to whole clock ticks; the gate's wait adds
  // a little.
  const double tolerance = 2 * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) + 5;
  const auto find = [&](const std::string& name) {
    const auto it = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t.name == name; });
    return it == threads.end() ? -1.0 : it->cpuMs;
  };
  EXPECT_NEAR(find("cpu burner"), burnerOwnMs, tolerance);
  const double idle = find("cpu idler");
  EXPECT_GE(idle, 0);
  EXPECT_LT(idle, tolerance);
}

}  // namespace

