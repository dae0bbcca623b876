// What the profiler's sampling costs: one sample of a busy thread (the
// signal, the handler's copy, the walk, the wait for it); how much less that
// thread gets done per second of its own CPU time while sampled about every
// millisecond, as the profiler does; and what one sample costs the sampled
// thread, running (the stop it sees around the sample) or waiting as the
// game thread does between frames (its CPU time). Run it on an idle machine:
// a loaded one slows the signal's delivery, which most of the cost is. The
// floor row measures a signal whose handler does nothing: what any
// signal-based sampler costs on this machine before doing any work.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_platform.h"
#include "platform/thread_sampler.h"

namespace {

constexpr double kSamplePeriodUs = 900;  // the profiler's requested interval
// The sampled thread stops only while the handler runs, a few microseconds
// of every period.
constexpr double kSlowdownLimitPct = 1;
// The sampled thread's CPU time per sample: a few microseconds.
constexpr double kSampleCostLimitUs = 5;

// A stop of the busy thread: longer than the loop's own turn and its clock's
// jitter.
constexpr int64_t kMinStopNs = 500;

// A thread that counts as fast as it can until told to stop, and notes each
// time it stood still between two turns (a signal's delivery and handler, a
// timer tick, another thread given the processor).
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          target_ = platform::currentSampledThread();
          cpu_ = platform::currentThreadHandle();
          ready_.store(true);
          auto last = std::chrono::steady_clock::now();
          while (!stop_.load(std::memory_order_relaxed)) {
            const auto now = std::chrono::steady_clock::now();
            const int64_t gap = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
            if (gap >= kMinStopNs) {
              lastStopNs_.store(gap, std::memory_order_relaxed);
              stops_.fetch_add(1, std::memory_order_release);
            }
            last = now;
            work_.fetch_add(1, std::memory_order_relaxed);
          }
        }) {
    while (!ready_.load()) std::this_thread::yield();
  }
  ~BusyThread() {
    stop_.store(true);
    thread_.join();
  }
  const platform::SampledThread& target() const { return target_; }
  pthread_t handle() { return thread_.native_handle(); }
  uint64_t work() const { return work_.load(std::memory_order_relaxed); }
  uint64_t stops() const { return stops_.load(std::memory_order_acquire); }
  int64_t lastStopNs() const { return lastStopNs_.load(std::memory_order_relaxed); }
  // The thread's own CPU time: the handler runs on it, other programs do not.
  double cpuSeconds() { return platform::threadCpuMs(cpu_).value_or(0) * 1e-3; }

 private:
  std::atomic<bool> ready_{false}, stop_{false};
  std::atomic<uint64_t> work_{0};
  std::atomic<uint64_t> stops_{0};
  std::atomic<int64_t> lastStopNs_{0};
  platform::SampledThread target_;
  platform::ThreadHandle cpu_;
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

// The busy thread's work and CPU time over stretches sampled at the
// profiler's period or left alone.
struct Stretch {
  uint64_t work = 0;
  double cpu = 0;
};

// Adds the busy thread's work and CPU time over `span` into `total`.
void runStretch(BusyThread& busy, bool sampled, std::chrono::milliseconds span, Stretch& total) {
  const uint64_t before = busy.work();
  const double cpuBefore = busy.cpuSeconds();
  const auto end = std::chrono::steady_clock::now() + span;
  platform::NativeSample sample;
  while (std::chrono::steady_clock::now() < end) {
    if (sampled) platform::sampleThread(busy.target(), 1, &sample);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSamplePeriodUs)));
  }
  total.cpu += busy.cpuSeconds() - cpuBefore;
  total.work += busy.work() - before;
}

// Work per second of the thread's CPU time.
double rate(const Stretch& stretch) {
  return stretch.cpu > 0 ? static_cast<double>(stretch.work) / stretch.cpu : 0;
}

// Plain and sampled stretches taken in turns, so that a change of clock
// speed or cache state meanwhile falls on both.
void BM_ProfilerMainSlowdown(benchmark::State& state) {
  BusyThread busy;
  Stretch plain, sampled;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      runStretch(busy, false, std::chrono::milliseconds(100), plain);
      runStretch(busy, true, std::chrono::milliseconds(100), sampled);
    }
  }
  const double plainRate = rate(plain);
  const double sampledRate = rate(sampled);
  state.counters["slowdown_pct"] = plainRate > 0 ? (plainRate - sampledRate) * 100 / plainRate : 0;
  state.counters["period_us"] = kSamplePeriodUs;
  state.counters["limit_pct"] = kSlowdownLimitPct;
}
BENCHMARK(BM_ProfilerMainSlowdown)->Iterations(3)->Unit(benchmark::kMillisecond);

// The stops a running thread sees around each `poke` (a request that
// interrupts it), at the median and the 90th percentile, beside the limit.
// The median leaves out stops that found the thread without a processor,
// whose length is the other thread's time slice.
template <class Poke>
void reportStops(benchmark::State& state, BusyThread& busy, Poke&& poke) {
  std::vector<double> stopsUs;
  for (auto _ : state) {
    const uint64_t before = busy.stops();
    if (!poke()) continue;
    // The thread notes the stop once it runs again after the handler.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (busy.stops() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (busy.stops() != before) stopsUs.push_back(static_cast<double>(busy.lastStopNs()) * 1e-3);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSamplePeriodUs)));
  }
  std::sort(stopsUs.begin(), stopsUs.end());
  const auto at = [&](double share) {
    return stopsUs.empty() ? 0 : stopsUs[static_cast<size_t>(share * static_cast<double>(stopsUs.size() - 1))];
  };
  state.counters["cost_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["limit_us"] = kSampleCostLimitUs;
}

// What one sample of its instruction pointer costs a running thread: the
// stop it sees around the sample (the signal's delivery, the handler, the
// return).
void BM_ProfilerRunningThreadCost(benchmark::State& state) {
  BusyThread busy;
  platform::NativeSample sample;
  reportStops(state, busy, [&] { return platform::sampleThread(busy.target(), 1, &sample); });
}
BENCHMARK(BM_ProfilerRunningThreadCost)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The same stop for a signal whose handler does nothing: the machine's floor
// under the row above (a virtual machine's interrupt delivery alone can
// exceed the limit).
void BM_ProfilerSignalFloor(benchmark::State& state) {
  const int signal = SIGRTMIN + 4;  // unused by the program and the sampler
  struct sigaction action{}, before{};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, &before);
  {
    BusyThread busy;
    reportStops(state, busy, [&] { return pthread_kill(busy.handle(), signal) == 0; });
  }
  sigaction(signal, &before, nullptr);
}
BENCHMARK(BM_ProfilerSignalFloor)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A thread that waits on a condition variable until it is ended.
class WaitingThread {
 public:
  WaitingThread()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          target_ = platform::currentSampledThread();
          cpu_ = platform::currentThreadHandle();
          ready_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return stop_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~WaitingThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  const platform::SampledThread& target() const { return target_; }
  double cpuSeconds() { return platform::threadCpuMs(cpu_).value_or(0) * 1e-3; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, stop_ = false;
  platform::SampledThread target_;
  platform::ThreadHandle cpu_;
  std::thread thread_;
};

// The waiting thread's CPU time per sample, beside the limit: its
// instruction pointer alone (the profiler's and the spike detector's usual
// sample) and a 24-frame walk (their deep samples), which must wake it.
void BM_ProfilerWaitingThreadCost(benchmark::State& state) {
  WaitingThread waiting;
  const int frames = static_cast<int>(state.range(0));
  platform::NativeSample sample;
  const double cpuBefore = waiting.cpuSeconds();
  int samples = 0;
  for (auto _ : state) {
    samples += platform::sampleThread(waiting.target(), frames, &sample);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kSamplePeriodUs)));
  }
  const double cpu = waiting.cpuSeconds() - cpuBefore;
  state.counters["frames"] = frames;
  state.counters["cost_us"] = samples > 0 ? cpu * 1e6 / samples : 0;
  state.counters["limit_us"] = kSampleCostLimitUs;
}
BENCHMARK(BM_ProfilerWaitingThreadCost)->Arg(1)->Arg(24)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
