#pragma once
// Timing statistics of the frame cycle: running averages of the CPU frame time
// and the present interval, and presents per second over the last second.
// Any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kestrel::gfx {

// Folds `sampleNs` into `average` (average + (sample - average) / 8; the first
// sample is taken whole). Samples outside 1 ns to 0.25 s are ignored.
void frame_time_average(std::atomic<int64_t>& average, int64_t sampleNs);

// Present times within the last second.
class PresentRing {
 public:
  void note(int64_t nowNs);
  // (entries - 1) per second of span; 0 with fewer than two entries.
  float rate(int64_t nowNs);
  void clear();

 private:
  void prune(int64_t nowNs);  // caller holds mutex_
  std::mutex mutex_;
  std::deque<int64_t> times_;
};

struct FrameTimes {
  std::atomic<int64_t> frameStart{0};  // steady ns of the open frame's begin; 0: none
  std::atomic<int64_t> cpuFrameAverage{0};
  std::atomic<int64_t> lastPresent{0};
  std::atomic<int64_t> presentIntervalAverage{0};
  // Time the present jobs spent inside the surface's acquire and present
  // calls, summed: the driver's own present cost (a software copy on lavapipe).
  std::atomic<int64_t> surfaceNs{0};
  PresentRing presents;

  void clear();
};

FrameTimes& frame_times();
int64_t steady_now_ns();

// Called by the present job after each successful present.
void note_present();
// Presents per second over the last second.
float present_rate();

}  // namespace kestrel::gfx
