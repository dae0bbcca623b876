#pragma once
// memcpy over the same number of bytes: the ceiling a copying path is printed
// beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace benchref {

// Nanoseconds per byte of memcpy over a buffer of `size` bytes.
inline double memcpyNsPerByte(size_t size) {
  std::vector<uint8_t> from(size, 1), to(size);
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 50;
  for (int r = 0; r < kRounds; ++r) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / (double(kRounds) * double(size));
}

}  // namespace benchref
