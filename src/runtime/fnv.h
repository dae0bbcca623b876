#pragma once
// 64-bit FNV-1a: the DOL id a game module carries and the module build stamp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Incremental form, for ids over several inputs (the build stamp).
class Fnv1a64 {
 public:
  Fnv1a64() = default;
  // Another offset basis, for hashes that must not match the ids'.
  explicit Fnv1a64(uint64_t basis) : state_(basis) {}
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  uint64_t value() const { return state_; }
  // "%016llx": 16 lower-case hex digits, leading zeros kept.
  std::string hex() const;

 private:
  uint64_t state_ = 0xcbf29ce484222325ull;
};

std::string fnv1a64Hex(std::span<const uint8_t> bytes);
std::string fnv1a64Hex(std::string_view bytes);
