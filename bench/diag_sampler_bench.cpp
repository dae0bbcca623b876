// What the profiler's sampling costs: one sample of a busy thread (the
// signal, the handler's walk, the wait for it), and how much slower that
// thread runs while sampled about every millisecond, as the profiler does.
#include <benchmark/benchmark.h>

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
  for (auto _ : state) benchmark::DoNotOptimize(platform::sampleThread(busy.target(), frames, &sample));
  state.counters["frames"] = frames;
  state.counters["period_us"] = kSamplePeriodUs;
  state.counters["of_period"] = benchmark::Counter(
      kSamplePeriodUs * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProfilerSampleCost)->Arg(1)->Arg(24)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Work done in the same time with and without sampling, as a slowdown.
double workRate(BusyThread& busy, bool sampled, std::chrono::milliseconds span) {
  const uint64_t before = busy.work();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + span;
  platform::NativeSample sample;
  while (std::chrono::steady_clock::now() < end) {
    if (sampled) platform::sampleThread(busy.target(), 1, &sample);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSamplePeriodUs)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (busy.work() - before) / seconds;
}

void BM_ProfilerMainSlowdown(benchmark::State& state) {
  BusyThread busy;
  double slowdown = 0;
  for (auto _ : state) {
    const double plain = workRate(busy, false, std::chrono::milliseconds(300));
    const double sampled = workRate(busy, true, std::chrono::milliseconds(300));
    slowdown = plain > 0 ? (plain - sampled) * 100 / plain : 0;
  }
  state.counters["slowdown_pct"] = slowdown;
  state.counters["period_us"] = kSamplePeriodUs;
  state.counters["limit_pct"] = kSlowdownLimitPct;
}
BENCHMARK(BM_ProfilerMainSlowdown)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
