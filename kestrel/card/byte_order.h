/*
 * Reverses the bytes of 16-, 32- and 64-bit values on a little-endian host and returns them
 * unchanged on a big-endian one, so a second call restores the value.
 */
#pragma once
// Host order <-> big-endian for the card's multi-byte fields.
#include <bit>
#include <cstdint>

namespace kestrel::card {

constexpr uint16_t to_big16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t to_big32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint64_t to_big64(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  // The low half, reversed, becomes the high half.
  return (uint64_t{to_big32(static_cast<uint32_t>(v))} << 32) | to_big32(static_cast<uint32_t>(v >> 32));
}

}  // namespace kestrel::card
