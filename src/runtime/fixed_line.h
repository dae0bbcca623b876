#pragma once
// One log line built in a fixed buffer: no allocation and no lock, so crash
// reports and the trace and thread dumps share it. Text past the capacity is
// cut; room for the line end and the terminator is always kept.
#include <cstddef>
#include <cstdint>

namespace diag {

class FixedLine {
 public:
  static constexpr std::size_t kCapacity = 703;  // characters

  FixedLine& text(const char* s) {
    while (s && *s && length_ < kCapacity) buffer_[length_++] = *s++;
    return *this;
  }
  // Upper-case hex with at least `minDigits` digits.
  FixedLine& hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 15];
      value >>= 4;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i) text("0");
    while (count > 0 && length_ < kCapacity) buffer_[length_++] = digits[--count];
    return *this;
  }
  FixedLine& decimal(int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      text("-");
      magnitude = 0 - magnitude;
    }
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0 && length_ < kCapacity) buffer_[length_++] = digits[--count];
    return *this;
  }
  FixedLine& pointer(const void* address) {
    return text("0x").hex(reinterpret_cast<uintptr_t>(address), 12);
  }

  std::size_t length() const { return length_; }
  const char* c_str() {
    buffer_[length_] = '\0';
    return buffer_;
  }
  // The line and its line end, for a single write; `size` receives the length.
  const char* withLineEnd(std::size_t* size) {
    buffer_[length_] = '\n';
    buffer_[length_ + 1] = '\0';
    *size = length_ + 1;
    return buffer_;
  }

 private:
  char buffer_[kCapacity + 2];
  std::size_t length_ = 0;
};

}  // namespace diag
