/*
 * Folds bytes one at a time into a running state, so an input split over several update calls
 * hashes the same as in one piece.
 */
#include "runtime/fnv.h"

#include <cstdio>

void Fnv1a64::update(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    // XOR must precede the multiplication; the reverse order is FNV-1.
    state_ ^= b;
    state_ *= 0x100000001b3ull;
  }
}

void Fnv1a64::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Fnv1a64::hex() const {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(state_));
  return text;
}

std::string fnv1a64Hex(std::span<const uint8_t> bytes) {
  Fnv1a64 hash;
  hash.update(bytes);
  return hash.hex();
}

std::string fnv1a64Hex(std::string_view bytes) {
  Fnv1a64 hash;
  hash.update(bytes);
  return hash.hex();
}
