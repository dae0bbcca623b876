// Guest memory access costs: the inline RAM path every service and the
// module take, and the slow path for the locked cache and registers.
#include <benchmark/benchmark.h>

#include "runtime/memory.h"

namespace {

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
}
BENCHMARK(BM_RamStore32);

void BM_ReadSlowHandler(benchmark::State& state) {
  guest::initMemory();
  guest::mapMmio(0xCC006C00, 1024, &kBenchHandler);
  for (auto _ : state) benchmark::DoNotOptimize(guest::readSlow(0xCC006C04, 4));
  guest::mapMmio(0xCC006C00, 1024, nullptr);
}
BENCHMARK(BM_ReadSlowHandler);

void BM_WriteSlowHandler(benchmark::State& state) {
  guest::initMemory();
  guest::mapMmio(0xCC006C00, 1024, &kBenchHandler);
  uint32_t value = 0;
  for (auto _ : state) guest::writeSlow(0xCC006C04, ++value, 4);
  guest::mapMmio(0xCC006C00, 1024, nullptr);
}
BENCHMARK(BM_WriteSlowHandler);

void BM_ReadSlowShadow(benchmark::State& state) {
  guest::initMemory();
  for (auto _ : state) benchmark::DoNotOptimize(guest::readSlow(0xCC004402, 2));
}
BENCHMARK(BM_ReadSlowShadow);

void BM_WriteSlowShadow(benchmark::State& state) {
  guest::initMemory();
  uint32_t value = 0;
  for (auto _ : state) guest::writeSlow(0xCC004401, ++value, 1);
}
BENCHMARK(BM_WriteSlowShadow);

void BM_LockedCacheLoad32(benchmark::State& state) {
  guest::initMemory();
  uint32_t address = 0xE0000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(guest::load32(address));
    address = 0xE0000000 | ((address + 4) & 0x3FFC);
  }
}
BENCHMARK(BM_LockedCacheLoad32);

}  // namespace
