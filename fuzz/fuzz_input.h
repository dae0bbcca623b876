#pragma once
// Splits a fuzz input into fields: fixed-size values taken from the front
// (zero once the input runs out), the remainder handed over as bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

  template <class T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const size_t n = sizeof(T) < bytes_.size() ? sizeof(T) : bytes_.size();
    std::memcpy(&value, bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return value;
  }

  std::span<const uint8_t> take_bytes(size_t count) {
    const auto part = bytes_.first(count < bytes_.size() ? count : bytes_.size());
    bytes_ = bytes_.subspan(part.size());
    return part;
  }

  std::span<const uint8_t> rest() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
};
