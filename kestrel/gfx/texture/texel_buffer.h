#pragma once
// An owned byte buffer made once at its final size: zero-filled, or left as
// it comes for a writer that fills every byte (a reused heap block would
// otherwise be cleared only to be overwritten).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kestrel::gfx {

namespace detail {
// Small blocks of 2^sizeClass bytes kept for reuse by the thread that frees
// them (a few per class, freed at that thread's exit). A decoded texture
// usually dies soon after its upload, and malloc and free of a few KiB cost
// as much as decoding a 32x32 level. A block freed on another thread lands in
// that thread's stock: any thread may own any block.
inline constexpr unsigned kSmallBlockMinClass = 10;  // 1 KiB
inline constexpr unsigned kSmallBlockMaxClass = 16;  // 64 KiB
void* take_small_block(unsigned sizeClass);
void give_small_block(void* block, unsigned sizeClass);
}  // namespace detail

class TexelBuffer {
 public:
  TexelBuffer() = default;
  TexelBuffer(TexelBuffer&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), bytes_(std::exchange(other.bytes_, nullptr)),
        size_(std::exchange(other.size_, 0)), sizeClass_(std::exchange(other.sizeClass_, 0)) {}
  TexelBuffer& operator=(TexelBuffer&& other) noexcept {
    if (this != &other) {
      release();
      base_ = std::exchange(other.base_, nullptr);
      bytes_ = std::exchange(other.bytes_, nullptr);
      size_ = std::exchange(other.size_, 0);
      sizeClass_ = std::exchange(other.sizeClass_, 0);
    }
    return *this;
  }
  ~TexelBuffer() { release(); }

  // Empty when `size` is 0 or the allocation fails.
  static TexelBuffer zeroed(uint64_t size) {
    TexelBuffer buffer;
    if (size == 0 || size > SIZE_MAX) return buffer;
    buffer.base_ = std::calloc(static_cast<size_t>(size), 1);
    buffer.bytes_ = static_cast<uint8_t*>(buffer.base_);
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
    const uint64_t block = size + kLine;
    if (block <= (uint64_t{1} << detail::kSmallBlockMaxClass)) {
      unsigned sizeClass = detail::kSmallBlockMinClass;
      while ((uint64_t{1} << sizeClass) < block) ++sizeClass;
      buffer.base_ = detail::take_small_block(sizeClass);
      if (buffer.base_) buffer.sizeClass_ = static_cast<uint8_t>(sizeClass);
    } else {
      buffer.base_ = std::malloc(static_cast<size_t>(block));
    }
    if (!buffer.base_) return buffer;
    const auto at = reinterpret_cast<uintptr_t>(buffer.base_);
    buffer.bytes_ = static_cast<uint8_t*>(buffer.base_) + ((kLine - at % kLine) % kLine);
    buffer.size_ = size;
    return buffer;
  }

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kLine = 64;
  void release() {
    if (sizeClass_ != 0) {
      detail::give_small_block(base_, sizeClass_);
    } else {
      std::free(base_);
    }
  }
  void* base_ = nullptr;
  uint8_t* bytes_ = nullptr;  // inside base_
  uint64_t size_ = 0;
  uint8_t sizeClass_ = 0;  // 0: a plain heap block
};

}  // namespace kestrel::gfx
