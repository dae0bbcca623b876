#pragma once
// The ceiling figures beside which byte-moving benchmarks print their rates:
// the best memcpy over the same number of bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvbench {

// Best of 20 copies between two warm buffers of `bytes`, in bytes per second.
inline double memcpy_bytes_per_second(size_t bytes) {
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  double best = 0.0;
  for (int run = 0; run < 20; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, double(bytes) / took.count());
  }
  return best;
}

}  // namespace qvbench
