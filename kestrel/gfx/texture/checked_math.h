#pragma once
// Saturating u64 arithmetic for sizes derived from guest numbers: a result
// that would wrap becomes UINT64_MAX, which no buffer can satisfy.
#include <cstdint>
#include <limits>

namespace kestrel::gfx {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kSaturated : r;
}

constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kSaturated : r;
}

constexpr uint64_t div_ceil(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace kestrel::gfx
