// Guest thread switches and interrupt delivery, on the sample game module:
// two guest threads ping-pong on a thread queue, and callbacks are posted
// from a host thread while every guest thread waits (the idle thread runs them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/guest_call.h"
#include "runtime/interrupts.h"
#include "sample_guest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Switches per second: each round hands the CPU from one guest thread to the
// other through OSWakeupThread and OSSleepThread on one queue.
void BM_GuestThreadSwitches(benchmark::State& state) {
  const std::string& error = qvbench::startSampleGuest();
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const uint32_t rounds = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<bool> started{false};
    sched::postInterrupt([rounds, &started](guest::Ctx& ctx) {
      sample::storeHandshake(guest::ramAt(sample::kPingIdle), 0);
      guest::store32(sample::kPingRounds, rounds);
      guest::call(ctx, sample::kWakeQueue, sample::kQueuePing);
      started = true;
    });
    if (!qvbench::waitFor([&] {
          return started.load() && sample::loadHandshake(guest::ramAt(sample::kPingIdle)) == 1;
        }))
      return state.SkipWithError("the ping-pong threads stopped");
  }
  state.SetItemsProcessed(state.iterations() * rounds);
  state.SetLabel("items: guest thread switches; target at least 100k/s");
}
BENCHMARK(BM_GuestThreadSwitches)->Arg(1000)->UseRealTime();

// Time from postInterrupt on a host thread to the callback's first line, with
// every guest thread waiting so that the idle thread delivers it; the median
// and the 99th percentile beside the latter's limit of 50 us.
void BM_InterruptPostToRun(benchmark::State& state) {
  const std::string& error = qvbench::startSampleGuest();
  if (!error.empty()) return state.SkipWithError(error.c_str());
  std::vector<double> micros;
  for (auto _ : state) {
    std::atomic<int64_t> ranAt{0};
    const auto posted = Clock::now();
    sched::postInterrupt([&ranAt](guest::Ctx&) {
      ranAt = Clock::now().time_since_epoch().count();
    });
    if (!qvbench::waitFor([&] { return ranAt.load() != 0; }))
      return state.SkipWithError("the callback did not run");
    const auto ran = Clock::time_point(Clock::duration(ranAt.load()));
    const std::chrono::duration<double> taken = ran - posted;
    state.SetIterationTime(taken.count());
    micros.push_back(taken.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["p99_limit_us"] = 50;
  state.SetLabel("time: post to run, idle thread delivering");
}
BENCHMARK(BM_InterruptPostToRun)->UseManualTime();

}  // namespace
