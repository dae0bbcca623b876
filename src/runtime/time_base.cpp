#include "runtime/time_base.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace guest {

namespace {

std::atomic<uint64_t> g_baseTicks{0};
std::atomic<uint64_t> g_baseNs{0};
std::atomic<uint32_t> g_speed{1};
std::atomic<uint64_t> g_lastValue{0};
std::mutex g_speedMutex;

// A reader that races with a speed change loads the factor first, the base
// ticks next and the base time last, the reverse of the writer's stores: a
// mix then undercounts (the last-value clamp hides that) or runs the old rate
// for the nanoseconds of the race, never a whole interval too fast. The clock
// is read after the base time so the delta cannot wrap.
uint64_t computeAndPublish() {
  const uint32_t factor = g_speed.load();
  const uint64_t baseTicks = g_baseTicks.load();
  const uint64_t baseNs = g_baseNs.load();
  const uint64_t now = elapsedNs();
  const uint64_t ticks = timeBaseTicks(baseTicks, now > baseNs ? now - baseNs : 0, factor);
  uint64_t last = g_lastValue.load();
  while (last < ticks) {
    if (g_lastValue.compare_exchange_weak(last, ticks)) return ticks;
  }
  return last;
}

}  // namespace

uint64_t elapsedNs() {
  static const auto epoch = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch)
          .count());
}

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t timeBase() { return computeAndPublish(); }

void setTimeBaseSpeed(uint32_t factor) {
  std::lock_guard<std::mutex> lock(g_speedMutex);
  const uint64_t value = computeAndPublish();
  g_speed.store(1);
  g_baseNs.store(elapsedNs());
  g_baseTicks.store(value);
  g_speed.store(factor == 0 ? 1 : factor);
}

uint32_t timeBaseSpeed() { return g_speed.load(); }

void sleepUntilNs(int64_t time) {
  constexpr int64_t kMaxSleepMs = 86'400'000;
  for (int64_t now = steadyNowNs(); now < time; now = steadyNowNs()) {
    const int64_t ms = std::min((time - now + 999'999) / 1'000'000, kMaxSleepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace guest
