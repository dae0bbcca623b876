// Costs of the guest runtime's processor services: an indirect call through
// a function table the size of a real game's, the time base on one and on
// four threads, and quantized paired-single loads and stores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ordered_clocks.h"
#include "platform/thread_platform.h"
#include "platform/tsc_clock.h"
#include "runtime/code_regions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "runtime/time_base.h"

namespace {

constexpr uint32_t kTableSize = 30000;

void countCall(guest::Ctx& ctx) { ++ctx.gpr[3]; }

// 30,000 functions 16 bytes apart, as a recompiled game's table holds them.
const std::vector<guest::FunctionEntry>& mainTable() {
  static const std::vector<guest::FunctionEntry> table = [] {
    std::vector<guest::FunctionEntry> entries(kTableSize);
    for (uint32_t i = 0; i < kTableSize; ++i) entries[i] = {0x80003100 + 16 * i, 0, countCall};
    return entries;
  }();
  return table;
}

// Call targets in random order, so the search's branches cannot be learnt.
std::vector<uint32_t> randomTargets(uint32_t base, uint32_t count, uint32_t stride) {
  std::mt19937 random(42);
  std::vector<uint32_t> targets(4096);
  for (uint32_t& target : targets) target = base + stride * (random() % count);
  return targets;
}

// The main-table figure of this run, beside which the overlay call is printed.
double g_mainTableNs = 0;

void BM_IndirectCallMainTable(benchmark::State& state) {
  guest::setMainFunctionTable(mainTable().data(), kTableSize);
  const std::vector<uint32_t> targets = randomTargets(0x80003100, kTableSize, 16);
  guest::Ctx ctx{};
  size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    guest::callIndirect(&ctx, targets[i++ & 4095]);
  }
  g_mainTableNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(ctx.gpr[3]);
  guest::setMainFunctionTable(nullptr, 0);
  state.counters["entries"] = kTableSize;
  state.counters["limit_ns"] = 10;
}
BENCHMARK(BM_IndirectCallMainTable);

// An overlay call: the main table misses, then eight regions are scanned.
void BM_IndirectCallOverlay(benchmark::State& state) {
  static const guest::FunctionEntry overlay[] = {{0x00, 0, countCall}, {0x40, 0, countCall}};
  guest::setMainFunctionTable(mainTable().data(), kTableSize);
  setLogLevel(kLogWarn);  // no line per registered region
  for (uint32_t r = 0; r < 8; ++r) {
    guest::CodeRegion region;
    region.base = 0x80800000 + 0x1000 * r;
    region.size = 0x1000;
    region.functions = overlay;
    region.functionCount = 2;
    region.tableBase = region.base;
    region.relocatable = 1;
    std::strcpy(region.name, "BENCH");
    guest::addCodeRegion(region);
  }
  setLogLevel(kLogInfo);
  guest::Ctx ctx{};
  for (auto _ : state) {
    guest::callIndirect(&ctx, 0x80807040);
  }
  benchmark::DoNotOptimize(ctx.gpr[3]);
  for (uint32_t r = 0; r < 8; ++r) guest::removeCodeRegion(0x80800000 + 0x1000 * r);
  guest::setMainFunctionTable(nullptr, 0);
  state.counters["main_table_ns"] = g_mainTableNs;
}
BENCHMARK(BM_IndirectCallOverlay);

// The steady clock read through the standard library.
void BM_SteadyClockRead(benchmark::State& state) {
  int64_t sum = 0;
  for (auto _ : state) sum += std::chrono::steady_clock::now().time_since_epoch().count();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SteadyClockRead);

// The processor's counter read in order, whether or not the kernel trusts it
// as a clock (where it does not, BM_TimeBase is not compared with it).
void BM_OrderedCounterRead(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) sum += platform::readTsc();
  benchmark::DoNotOptimize(sum);
  state.SetLabel(platform::kernelTrustsTsc() ? "trusted: a clock here" : "not trusted here: not a clock");
}
BENCHMARK(BM_OrderedCounterRead);

// CPU nanoseconds per call of `read` on this thread (wall time on a shared
// machine mostly measures the other processes), the best of three rounds.
template <typename Read>
double cpuNsPerRead(Read read) {
  constexpr int kReads = 2'000'000;
  const platform::ThreadHandle self = platform::currentThreadHandle();
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    uint64_t sum = 0;
    const double startMs = platform::threadCpuMs(self).value_or(0);
    for (int i = 0; i < kReads; ++i) sum += read();
    const double ns = (platform::threadCpuMs(self).value_or(0) - startMs) * 1e6 / kReads;
    benchmark::DoNotOptimize(sum);
    if (round == 0 || ns < best) best = ns;
  }
  return best;
}

// The cheapest clock here that keeps its order between threads and advances
// at least once per time-base tick: what the time base cannot beat.
struct CheapestClock {
  std::string name;
  double ns = 0;
};
CheapestClock cheapestOrderedClock() {
  CheapestClock cheapest;
  for (const platform::OrderedClock& clock : platform::orderedClocks(guest::ticksToNs(1))) {
    const double ns = cpuNsPerRead(clock.read);
    if (cheapest.name.empty() || ns < cheapest.ns) cheapest = {clock.name, ns};
  }
  return cheapest;
}

// CPU nanoseconds per read on each thread, beside its limit: on one thread at
// most 1.3 times the cheapest ordered clock read, both taken the same way
// (the best of three rounds, one after the other, so that a busy machine
// weighs on both alike); on four threads, read by the benchmark's loop, at
// most twice the one-thread figure of this run.
constexpr double kOverCheapestClock = 1.3;
double g_oneThreadNsPerRead = 0;

void BM_TimeBase(benchmark::State& state) {
  const platform::ThreadHandle self = platform::currentThreadHandle();
  uint64_t sum = 0;
  const double startMs = platform::threadCpuMs(self).value_or(0);
  for (auto _ : state) sum += guest::timeBase();
  const double spentMs = platform::threadCpuMs(self).value_or(0) - startMs;
  benchmark::DoNotOptimize(sum);
  if (state.threads() == 1) {
    const CheapestClock clock = cheapestOrderedClock();
    g_oneThreadNsPerRead = cpuNsPerRead(guest::timeBase);
    state.counters["cpu_ns_per_read"] = g_oneThreadNsPerRead;
    state.counters["clock_ns"] = clock.ns;
    state.counters["limit_ns"] = kOverCheapestClock * clock.ns;
    state.SetLabel("cheapest ordered clock: " + clock.name);
    return;
  }
  const double nsPerRead = spentMs * 1e6 / static_cast<double>(state.iterations());
  state.counters["cpu_ns_per_read"] = benchmark::Counter(nsPerRead, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) state.counters["limit_ns"] = 2 * g_oneThreadNsPerRead;
}
BENCHMARK(BM_TimeBase)->Threads(1)->Threads(4)->UseRealTime();

// Nanoseconds per pair moved as two plain guest words (the RAM path with no
// quantization): what the paired-single loads and stores are printed beside.
double plainPairNs(bool store) {
  constexpr uint32_t kPairs = 1 << 20;
  uint32_t address = 0x80200000;
  uint32_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kPairs; ++i) {
    if (store) {
      guest::store32(address, i);
      guest::store32(address + 4, i);
      benchmark::ClobberMemory();
    } else {
      sum += guest::load32(address) ^ guest::load32(address + 4);
    }
    address = (address + 8) & 0x8020FFF8;
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kPairs;
}

// GQR 0 quantizes as floats, GQR 1 as signed 16-bit with a scale.
void setUpPairedSingles(guest::Ctx& ctx) {
  guest::initMemory();
  ctx.gqr[0] = 0;
  ctx.gqr[1] = 7 << 16 | 4 << 24 | 7 | 4 << 8;
  ctx.ps0[1] = 12.5;
  ctx.ps1[1] = -3.25;
}

void BM_PsqLoad(benchmark::State& state) {
  guest::Ctx ctx{};
  setUpPairedSingles(ctx);
  const uint32_t gqr = static_cast<uint32_t>(state.range(0));
  uint32_t address = 0x80200000;
  for (auto _ : state) {
    guest::psqLoad(&ctx, 2, address, 0, gqr);
    address = (address + 8) & 0x8020FFF8;
  }
  benchmark::DoNotOptimize(ctx.ps0[2]);
  state.SetLabel(gqr == 0 ? "float pair" : "s16 pair, scaled");
  static const double plainNs = plainPairNs(false);  // once per run, whatever the row
  state.counters["plain_pair_ns"] = plainNs;
}
BENCHMARK(BM_PsqLoad)->Arg(0)->Arg(1);

void BM_PsqStore(benchmark::State& state) {
  guest::Ctx ctx{};
  setUpPairedSingles(ctx);
  const uint32_t gqr = static_cast<uint32_t>(state.range(0));
  uint32_t address = 0x80200000;
  for (auto _ : state) {
    guest::psqStore(&ctx, 1, address, 0, gqr);
    address = (address + 8) & 0x8020FFF8;
    benchmark::ClobberMemory();
  }
  state.SetLabel(gqr == 0 ? "float pair" : "s16 pair, scaled");
  static const double plainNs = plainPairNs(true);  // once per run, whatever the row
  state.counters["plain_pair_ns"] = plainNs;
}
BENCHMARK(BM_PsqStore)->Arg(0)->Arg(1);

}  // namespace
