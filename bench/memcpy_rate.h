#pragma once
// The ceiling figures beside which byte-moving benchmarks print their rates:
// memcpy of the same bytes, timed the way the row was. A row calls it after
// its loop with what the loop moved, so the ceiling is a mean over as many
// bytes, taken just after, with its buffers as warm; not the best single copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvbench {

// Mean rate, in bytes per second, of copying `bytes` between two warm buffers
// until `moved` bytes (at least one copy) have gone.
inline double memcpy_bytes_per_second(size_t bytes, uint64_t moved) {
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  std::memcpy(dst.data(), src.data(), bytes);  // the first touch of dst is no copy
  benchmark::ClobberMemory();
  const uint64_t copies = std::max<uint64_t>(1, (moved + bytes - 1) / std::max<size_t>(bytes, 1));
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < copies; ++i) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return double(copies) * double(bytes) / took.count();
}

}  // namespace qvbench
