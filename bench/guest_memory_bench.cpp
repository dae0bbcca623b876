// Guest memory access costs: the inline RAM path every service and the
// module take, and the slow path for the locked cache and registers. Each is
// printed beside "host_ns": a plain byte-swapped host load or store over the
// same addresses, the floor the RAM path is meant to reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/memory.h"

namespace {

// Nanoseconds per byte-swapped 32-bit access to a 64 KiB host buffer, walked
// as the RAM benchmarks walk guest memory.
double hostAccessNs(bool store) {
  std::vector<uint8_t> buffer(0x10000);
  constexpr uint32_t kAccesses = 1 << 22;
  uint32_t sum = 0;
  uint32_t offset = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kAccesses; ++i) {
    uint32_t word;
    if (store) {
      word = __builtin_bswap32(i);
      std::memcpy(&buffer[offset], &word, 4);
      benchmark::ClobberMemory();
    } else {
      std::memcpy(&word, &buffer[offset], 4);
      sum += __builtin_bswap32(word);
    }
    offset = (offset + 4) & 0xFFFC;
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kAccesses;
}

// Measured once per run: the figure does not depend on the row.
void reportHostLoad(benchmark::State& state) {
  static const double ns = hostAccessNs(false);
  state.counters["host_ns"] = ns;
}
void reportHostStore(benchmark::State& state) {
  static const double ns = hostAccessNs(true);
  state.counters["host_ns"] = ns;
}

uint32_t g_register = 0;
uint32_t readRegister(uint16_t offset, uint32_t size) { return g_register + offset; }
void writeRegister(uint16_t offset, uint32_t value, uint32_t size) { g_register = value; }
const guest::MmioHandler kBenchHandler{readRegister, writeRegister};

void BM_RamLoad32(benchmark::State& state) {
  guest::initMemory();
  uint32_t address = 0x80000000;
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += guest::load32(address);
    address = (address + 4) & 0x8000FFFC;
  }
  benchmark::DoNotOptimize(sum);
  reportHostLoad(state);
}
BENCHMARK(BM_RamLoad32);

void BM_RamStore32(benchmark::State& state) {
  guest::initMemory();
  uint32_t address = 0x80000000;
  uint32_t value = 0;
  for (auto _ : state) {
    guest::store32(address, ++value);
    address = (address + 4) & 0x8000FFFC;
    benchmark::ClobberMemory();
  }
  reportHostStore(state);
}
BENCHMARK(BM_RamStore32);

void BM_ReadSlowHandler(benchmark::State& state) {
  guest::initMemory();
  guest::mapMmio(0xCC006C00, 1024, &kBenchHandler);
  for (auto _ : state) benchmark::DoNotOptimize(guest::readSlow(0xCC006C04, 4));
  guest::mapMmio(0xCC006C00, 1024, nullptr);
  reportHostLoad(state);
}
BENCHMARK(BM_ReadSlowHandler);

void BM_WriteSlowHandler(benchmark::State& state) {
  guest::initMemory();
  guest::mapMmio(0xCC006C00, 1024, &kBenchHandler);
  uint32_t value = 0;
  for (auto _ : state) guest::writeSlow(0xCC006C04, ++value, 4);
  guest::mapMmio(0xCC006C00, 1024, nullptr);
  reportHostStore(state);
}
BENCHMARK(BM_WriteSlowHandler);

void BM_ReadSlowShadow(benchmark::State& state) {
  guest::initMemory();
  for (auto _ : state) benchmark::DoNotOptimize(guest::readSlow(0xCC004402, 2));
  reportHostLoad(state);
}
BENCHMARK(BM_ReadSlowShadow);

void BM_WriteSlowShadow(benchmark::State& state) {
  guest::initMemory();
  uint32_t value = 0;
  for (auto _ : state) guest::writeSlow(0xCC004401, ++value, 1);
  reportHostStore(state);
}
BENCHMARK(BM_WriteSlowShadow);

void BM_LockedCacheLoad32(benchmark::State& state) {
  guest::initMemory();
  uint32_t address = 0xE0000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(guest::load32(address));
    address = 0xE0000000 | ((address + 4) & 0x3FFC);
  }
  reportHostLoad(state);
}
BENCHMARK(BM_LockedCacheLoad32);

}  // namespace
