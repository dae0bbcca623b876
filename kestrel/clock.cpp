/*
 * Computes a virtual time as a base value plus the source time passed since that base, scaled by
 * the speed. Each change of speed or pause first moves the base to the present, so time already
 * passed keeps its old rate and now() does not jump. One mutex guards the shared state, taken
 * shared by readers and exclusively by writers.
 */
#include "kestrel/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace kestrel::clock {

namespace {

struct State {
  std::shared_mutex mutex;
  TimeSource source = default_time_source;
  int64_t baseSource = default_time_source();
  int64_t baseVirtual = 0;
  double speed = 1.0;
  uint32_t pauseBits = 0;

  // Callers hold the mutex (shared or exclusive).
  int64_t virtual_at(int64_t t) const {
    if (pauseBits != 0 || speed == 0.0) return baseVirtual;
    return baseVirtual + static_cast<int64_t>(speed * static_cast<double>(t - baseSource));
  }
  void rebase(int64_t t) {
    // Must precede the next line, since virtual_at() still needs the old baseSource. At speed 2
    // with bases 0 and source 100, t = 150 gives 100.
    baseVirtual = virtual_at(t);
    baseSource = t;
  }
};

State& state() {
  static State s;
  return s;
}

}  // namespace

int64_t default_time_source() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t now() {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return s.virtual_at(s.source());
}

void set_speed(float speed) {
  if (std::isnan(speed) || std::isinf(speed) || (speed < 0.0f)) return;
  // -0 compares equal to 0 and freezes the clock like 0.
  const double wanted = speed == 0.0f ? 0.0 : std::min(16.0, static_cast<double>(speed));
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (wanted == s.speed) return;
  s.rebase(s.source());
  s.speed = wanted;
}

float speed() {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return static_cast<float>(s.speed);
}

void set_paused(uint32_t reasonBits, bool paused) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  const bool anySet = (s.pauseBits & reasonBits) != 0;
  if (paused == anySet) return;
  // On resume this moves baseSource past the pause, so the paused time is not counted.
  s.rebase(s.source());
  if (paused) {
    s.pauseBits |= reasonBits;
  } else {
    s.pauseBits &= ~reasonBits;
  }
}

void set_time_source(TimeSource source) {
  {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.source = source ? source : default_time_source;
  }
  // reset() locks the same non-recursive mutex, so the block above must have released it.
  reset();
}

void reset() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.baseSource = s.source();
  s.baseVirtual = 0;
  s.speed = 1.0;
  s.pauseBits = 0;
}

}  // namespace kestrel::clock
