#pragma once
// Bit-field helpers of the register decoders.
#include <cstddef>
#include <cstdint>

namespace kestrel::gx {

// count bits of v starting at bit first.
constexpr uint32_t bits(uint32_t v, unsigned first, unsigned count) {
  return (v >> first) & ((count >= 32 ? 0u : 1u << count) - 1u);
}

// The low count bits of v as a two's-complement number.
constexpr int32_t sign_extend(uint32_t v, unsigned count) {
  const uint32_t m = 1u << (count - 1);
  return static_cast<int32_t>(((v & ((m << 1) - 1)) ^ m) - m);
}

}  // namespace kestrel::gx

namespace kestrel::gx {

// Word i of an unaligned word array, big-endian when bigEndian is set, else in
// host order.
inline uint32_t load_word(const void* words, uint32_t i, bool bigEndian) {
  uint32_t w;
  __builtin_memcpy(&w, static_cast<const unsigned char*>(words) + 4 * static_cast<size_t>(i), 4);
  return bigEndian ? __builtin_bswap32(w) : w;
}

}  // namespace kestrel::gx
