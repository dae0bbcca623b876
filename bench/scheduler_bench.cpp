// Guest thread switches and interrupt delivery, on the sample game module:
// two guest threads ping-pong on a thread queue, and callbacks are posted
// from a host thread while every guest thread waits (the idle thread runs them).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/guest_call.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_thread.h"
#include "runtime/scheduler.h"
#include "sample/thread_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

void benchMemset(guest::Ctx& ctx) {
  if (auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]))
    std::memset(dst->data(), static_cast<int>(ctx.gpr[4]), dst->size());
}
void benchMemcpy(guest::Ctx& ctx) {
  auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]);
  auto src = guest::hostSpan(ctx.gpr[4], ctx.gpr[5]);
  if (dst && src) std::memmove(dst->data(), src->data(), dst->size());
}

bool waitFor(auto&& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The sample's ping-pong scenario, started once per process; its guest threads
// live until the process ends. Empty on success, else why it could not start.
const std::string& startGuest() {
  static const std::string error = [] {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    // The boot information places the reserved window the idle stack comes from.
    if (!bootDisc.open(std::string(QV_SAMPLE_DIR) + "/sample.gcm") || !boot::writeBootInfo())
      return std::string("the sample disc does not boot");
    hle::initOsThreads();
    if (!hle::findHandler("memset")) hle::registerHandler("memset", benchMemset);
    if (!hle::findHandler("memcpy")) hle::registerHandler("memcpy", benchMemcpy);
    std::string reason;
    if (!guest::loadModule(std::string(QV_SAMPLE_DIR) + "/psqt_game.so", &reason)) return reason;
    std::thread([] { sched::runMainThread(sample::kScenarioPingPong); }).detach();
    if (!waitFor([] { return guest::load32(sample::kPingIdle) == 1; }))
      return std::string("the ping-pong threads did not start");
    return std::string();
  }();
  return error;
}

// Switches per second: each round hands the CPU from one guest thread to the
// other through OSWakeupThread and OSSleepThread on one queue.
void BM_GuestThreadSwitches(benchmark::State& state) {
  if (!startGuest().empty()) return state.SkipWithError(startGuest().c_str());
  const uint32_t rounds = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<bool> started{false};
    sched::postInterrupt([rounds, &started](guest::Ctx& ctx) {
      guest::store32(sample::kPingIdle, 0);
      guest::store32(sample::kPingRounds, rounds);
      guest::call(ctx, sample::kWakeQueue, sample::kQueuePing);
      started = true;
    });
    if (!waitFor([&] { return started.load() && guest::load32(sample::kPingIdle) == 1; }))
      return state.SkipWithError("the ping-pong threads stopped");
  }
  state.SetItemsProcessed(state.iterations() * rounds);
  state.SetLabel("items: guest thread switches");
}
BENCHMARK(BM_GuestThreadSwitches)->Arg(1000)->UseRealTime();

// Time from postInterrupt on a host thread to the callback's first line, with
// every guest thread waiting so that the idle thread delivers it.
void BM_InterruptPostToRun(benchmark::State& state) {
  if (!startGuest().empty()) return state.SkipWithError(startGuest().c_str());
  for (auto _ : state) {
    std::atomic<int64_t> ranAt{0};
    const auto posted = Clock::now();
    sched::postInterrupt([&ranAt](guest::Ctx&) {
      ranAt = Clock::now().time_since_epoch().count();
    });
    if (!waitFor([&] { return ranAt.load() != 0; }))
      return state.SkipWithError("the callback did not run");
    const auto ran = Clock::time_point(Clock::duration(ranAt.load()));
    state.SetIterationTime(std::chrono::duration<double>(ran - posted).count());
  }
  state.SetLabel("time: post to run, idle thread delivering");
}
BENCHMARK(BM_InterruptPostToRun)->UseManualTime();

}  // namespace
