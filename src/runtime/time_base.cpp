#include "runtime/time_base.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ordered_clocks.h"
#include "platform/tsc_clock.h"
#include "runtime/os_alarm.h"

namespace guest {

namespace {

// The clock under elapsedNs: the time-stamp counter where the processor and
// the kernel vouch for it (cheaper than a system clock read, which also
// orders the counter but goes through the kernel's clock page), else the
// steady clock. Chosen and calibrated on first use.
struct HostClock {
  std::optional<platform::TscScale> tsc;
  uint64_t tscOrigin = 0;
  uint64_t monotonicOrigin = 0;
};

const HostClock& hostClock() {
  static const HostClock clock = [] {
    HostClock chosen;
    chosen.tsc = platform::calibrateTsc();
    chosen.tscOrigin = platform::readTsc();
    chosen.monotonicOrigin = platform::monotonicNs();
    return chosen;
  }();
  return clock;
}

uint64_t nowNs(const HostClock& clock) {
  if (clock.tsc) {
    // Processors' counters agree, but not to the tick: never below the origin.
    const uint64_t now = platform::readTsc();
    return now > clock.tscOrigin ? clock.tsc->toNs(now - clock.tscOrigin) : 0;
  }
  return platform::monotonicNs() - clock.monotonicOrigin;
}

// Readers write nothing shared: the parameters sit under a sequence counter
// that is odd while a speed change rewrites them, and a reader retries when it
// changed around its loads and its clock read. The writer reads the clock only
// once the counter is odd, so a reader that used the old parameters read the
// clock no later than the writer did, and the old rate's value at that moment
// (the new base) bounds it: the time base never goes back.
std::atomic<uint32_t> g_sequence{0};
std::atomic<uint64_t> g_baseTicks{0};
std::atomic<uint64_t> g_baseNs{0};
std::atomic<uint32_t> g_speed{1};
std::mutex g_speedMutex;

uint64_t ticksAt(uint64_t baseTicks, uint64_t baseNs, uint32_t factor, uint64_t now) {
  return timeBaseTicks(baseTicks, now > baseNs ? now - baseNs : 0, factor);
}

}  // namespace

uint64_t elapsedNs() { return nowNs(hostClock()); }

int64_t steadyNowNs() { return static_cast<int64_t>(platform::monotonicNs()); }

namespace {

// One attempt; false when a speed change overlapped it. The parameters are
// loaded after the clock read: only the sequence has to outlive the call.
bool tryTimeBase(const HostClock& clock, uint64_t& value) {
  const uint32_t sequence = g_sequence.load(std::memory_order_acquire);
  if (sequence & 1) return false;
  const uint64_t now = nowNs(clock);
  const uint32_t factor = g_speed.load(std::memory_order_relaxed);
  const uint64_t baseTicks = g_baseTicks.load(std::memory_order_relaxed);
  const uint64_t baseNs = g_baseNs.load(std::memory_order_relaxed);
  // The check reads through an address made from the clock value: it cannot
  // run ahead of the clock read and miss a change begun after it.
  const std::atomic<uint32_t>& check = (&g_sequence)[platform::zeroAfter(now)];
  std::atomic_thread_fence(std::memory_order_acquire);
  if (check.load(std::memory_order_relaxed) != sequence) return false;
  value = ticksAt(baseTicks, baseNs, factor, now);
  return true;
}

[[gnu::noinline]] uint64_t timeBaseContended(const HostClock& clock) {
  uint64_t value = 0;
  for (uint32_t spins = 0; !tryTimeBase(clock, value); ++spins) {
    if (spins >= 64) std::this_thread::yield();  // the writer may have been preempted
  }
  return value;
}

}  // namespace

uint64_t timeBase() {
  const HostClock& clock = hostClock();
  uint64_t value;
  if (tryTimeBase(clock, value)) [[likely]]
    return value;
  return timeBaseContended(clock);
}

namespace {

void changeSpeed(uint32_t factor) {
  std::lock_guard<std::mutex> lock(g_speedMutex);
  const uint32_t sequence = g_sequence.load(std::memory_order_relaxed);
  g_sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint64_t now = elapsedNs();
  const uint64_t value = ticksAt(g_baseTicks.load(std::memory_order_relaxed),
                                 g_baseNs.load(std::memory_order_relaxed),
                                 g_speed.load(std::memory_order_relaxed), now);
  g_baseNs.store(now, std::memory_order_relaxed);
  g_baseTicks.store(value, std::memory_order_relaxed);
  g_speed.store(factor == 0 ? 1 : factor, std::memory_order_relaxed);
  g_sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

void setTimeBaseSpeed(uint32_t factor) {
  changeSpeed(factor);
  // Alarm waits reckoned in host time at the old factor would fire late.
  hle::retimeAlarms();
}

uint32_t timeBaseSpeed() { return g_speed.load(std::memory_order_relaxed); }

void sleepUntilNs(int64_t time) {
  constexpr int64_t kMaxSleepMs = 86'400'000;
  for (int64_t now = steadyNowNs(); now < time; now = steadyNowNs()) {
    const int64_t ms = std::min((time - now + 999'999) / 1'000'000, kMaxSleepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace guest
