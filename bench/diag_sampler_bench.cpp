// What the profiler's sampling costs: one sample of a busy thread (the
// signal, the handler's walk, the wait for it), and how much less that
// thread gets done per second of its own CPU time while sampled about every
// millisecond, as the profiler does.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread_sampler.h"

namespace {

constexpr double kSamplePeriodUs = 900;  // the profiler's requested interval
// The sampled thread stops only while the handler runs, a few microseconds
// of every period.
constexpr double kSlowdownLimitPct = 1;

// A thread that counts as fast as it can until told to stop.
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          target_ = platform::currentSampledThread();
          ready_.store(true);
          while (!stop_.load(std::memory_order_relaxed)) work_.fetch_add(1, std::memory_order_relaxed);
        }) {
    while (!ready_.load()) std::this_thread::yield();
  }
  ~BusyThread() {
    stop_.store(true);
    thread_.join();
  }
  const platform::SampledThread& target() const { return target_; }
  uint64_t work() const { return work_.load(std::memory_order_relaxed); }
  // The thread's own CPU time: the handler runs on it, other programs do not.
  double cpuSeconds() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  std::atomic<bool> ready_{false}, stop_{false};
  std::atomic<uint64_t> work_{0};
  platform::SampledThread target_;
  std::thread thread_;
};

// One sample from request to answer, beside the period it must fit well
// within: "of_period" is the share of the period one sample takes.
void BM_ProfilerSampleCost(benchmark::State& state) {
  BusyThread busy;
  const int frames = static_cast<int>(state.range(0));
  platform::NativeSample sample;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(platform::sampleThread(busy.target(), frames, &sample));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["frames"] = frames;
  state.counters["period_us"] = kSamplePeriodUs;
  state.counters["of_period"] = us / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) /
                                kSamplePeriodUs;
}
BENCHMARK(BM_ProfilerSampleCost)->Arg(1)->Arg(24)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The busy thread's work per second of its own CPU time over `span`, sampled
// at the profiler's period or left alone.
double workRate(BusyThread& busy, bool sampled, std::chrono::milliseconds span) {
  const uint64_t before = busy.work();
  const double cpuBefore = busy.cpuSeconds();
  const auto end = std::chrono::steady_clock::now() + span;
  platform::NativeSample sample;
  while (std::chrono::steady_clock::now() < end) {
    if (sampled) platform::sampleThread(busy.target(), 1, &sample);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSamplePeriodUs)));
  }
  const double cpu = busy.cpuSeconds() - cpuBefore;
  return cpu > 0 ? static_cast<double>(busy.work() - before) / cpu : 0;
}

// Plain and sampled stretches taken in turns, so that a change of clock
// speed or cache state meanwhile falls on both.
void BM_ProfilerMainSlowdown(benchmark::State& state) {
  BusyThread busy;
  double plain = 0, sampled = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      plain += workRate(busy, false, std::chrono::milliseconds(100));
      sampled += workRate(busy, true, std::chrono::milliseconds(100));
    }
  }
  state.counters["slowdown_pct"] = plain > 0 ? (plain - sampled) * 100 / plain : 0;
  state.counters["period_us"] = kSamplePeriodUs;
  state.counters["limit_pct"] = kSlowdownLimitPct;
}
BENCHMARK(BM_ProfilerMainSlowdown)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
