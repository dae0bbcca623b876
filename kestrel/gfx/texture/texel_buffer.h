#pragma once
// An owned byte buffer made once at its final size: zero-filled, or left as
// it comes for a writer that fills every byte (a reused heap block would
// otherwise be cleared only to be overwritten).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kestrel::gfx {

class TexelBuffer {
 public:
  TexelBuffer() = default;
  // Empty when `size` is 0 or the allocation fails.
  static TexelBuffer zeroed(uint64_t size) {
    TexelBuffer buffer;
    if (size == 0 || size > SIZE_MAX) return buffer;
    buffer.bytes_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (buffer.bytes_) buffer.size_ = size;
    return buffer;
  }

  // Empty when `size` is 0 or the allocation fails; the bytes are undefined.
  // Starts on a cache line, so a decoder's 64-byte row stores each fill one.
  static TexelBuffer uninitialized(uint64_t size) {
    TexelBuffer buffer;
    if (size == 0 || size > SIZE_MAX - kLine) return buffer;
    const size_t whole = (static_cast<size_t>(size) + kLine - 1) / kLine * kLine;
    buffer.bytes_.reset(static_cast<uint8_t*>(std::aligned_alloc(kLine, whole)));
    if (buffer.bytes_) buffer.size_ = size;
    return buffer;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kLine = 64;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  uint64_t size_ = 0;
};

}  // namespace kestrel::gfx
