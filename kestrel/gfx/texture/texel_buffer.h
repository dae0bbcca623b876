#pragma once
// An owned byte buffer made once at its final size: zero-filled, or left as
// it comes for a writer that fills every byte (a reused heap block would
// otherwise be cleared only to be overwritten).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrel::gfx {

class TexelBuffer {
 public:
  TexelBuffer() = default;
  TexelBuffer(TexelBuffer&& other) noexcept
      : base_(std::move(other.base_)), bytes_(std::exchange(other.bytes_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  TexelBuffer& operator=(TexelBuffer&& other) noexcept {
    base_ = std::move(other.base_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  // Empty when `size` is 0 or the allocation fails.
  static TexelBuffer zeroed(uint64_t size) {
    TexelBuffer buffer;
    if (size == 0 || size > SIZE_MAX) return buffer;
    buffer.base_.reset(std::calloc(static_cast<size_t>(size), 1));
    buffer.bytes_ = static_cast<uint8_t*>(buffer.base_.get());
    if (buffer.bytes_) buffer.size_ = size;
    return buffer;
  }

  // Empty when `size` is 0 or the allocation fails; the bytes are undefined.
  // Starts on a cache line, so a decoder's 64-byte row stores each fill one.
  // Aligned by hand in a plain block: glibc's aligned_alloc frees the slack it
  // cuts off into the fast bins, and the next large request then sweeps them,
  // which costs more than decoding a small texture.
  static TexelBuffer uninitialized(uint64_t size) {
    TexelBuffer buffer;
    if (size == 0 || size > SIZE_MAX - 2 * kLine) return buffer;
    buffer.base_.reset(std::malloc(static_cast<size_t>(size) + kLine));
    if (!buffer.base_) return buffer;
    const auto at = reinterpret_cast<uintptr_t>(buffer.base_.get());
    buffer.bytes_ = static_cast<uint8_t*>(buffer.base_.get()) + ((kLine - at % kLine) % kLine);
    buffer.size_ = size;
    return buffer;
  }

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kLine = 64;
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> base_;
  uint8_t* bytes_ = nullptr;  // inside base_
  uint64_t size_ = 0;
};

}  // namespace kestrel::gfx
