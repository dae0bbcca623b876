/*
 * Keeps running averages in atomics and recent present times in a mutex-guarded queue. One
 * steady-clock reading in note_present feeds both the interval average and the queue. present_rate
 * prunes that queue before counting, so the rate falls to 0 once presents stop.
 */
#include "kestrel/gfx/frame_stats.h"

#include <chrono>

namespace kestrel::gfx {

namespace {
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kLongestSampleNs = 250'000'000;
}  // namespace

void frame_time_average(std::atomic<int64_t>& average, int64_t sampleNs) {
  if (sampleNs < 1 || sampleNs > kLongestSampleNs) return;
  int64_t current = average.load();
  int64_t next;
  // A failed exchange reloads `current`, so the step is recomputed from the newest average and no
  // concurrent sample is lost. An average of 16,000,000 and a sample of 24,000,000 give
  // 17,000,000.
  do {
    next = current == 0 ? sampleNs : current + (sampleNs - current) / 8;
  } while (!average.compare_exchange_weak(current, next));
}

void PresentRing::prune(int64_t nowNs) {
  while (!times_.empty() && times_.front() + kSecondNs < nowNs) times_.pop_front();
}

void PresentRing::note(int64_t nowNs) {
  std::lock_guard lock(mutex_);
  times_.push_back(nowNs);
  prune(nowNs);
}

float PresentRing::rate(int64_t nowNs) {
  std::lock_guard lock(mutex_);
  prune(nowNs);
  if (times_.size() < 2) return 0.0f;
  const double span = double(times_.back() - times_.front()) / 1e9;
  if (span <= 0.0) return 0.0f;
  // Intervals are counted, not presents: entries at 0, 10 and 20 ms give 2 / 0.02 = 100.
  return float(double(times_.size() - 1) / span);
}

void PresentRing::clear() {
  std::lock_guard lock(mutex_);
  times_.clear();
}

void FrameTimes::clear() {
  frameStart = 0;
  cpuFrameAverage = 0;
  lastPresent = 0;
  presentIntervalAverage = 0;
  surfaceNs = 0;
  presents.clear();
}

FrameTimes& frame_times() {
  static FrameTimes times;
  return times;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void note_present() {
  FrameTimes& t = frame_times();
  const int64_t now = steady_now_ns();
  const int64_t previous = t.lastPresent.exchange(now);
  // Zero means no earlier present, hence no interval yet.
  if (previous != 0) frame_time_average(t.presentIntervalAverage, now - previous);
  t.presents.note(now);
}

float present_rate() { return frame_times().presents.rate(steady_now_ns()); }

}  // namespace kestrel::gfx
