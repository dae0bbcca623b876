#pragma once
// The byte windows a frame packet collects its vertex, uniform, index, storage
// and texture bytes in. An owned buffer grows on the heap; a window onto a
// mapped staging range is not owned and never grows: data that would pass its
// end is dropped with an error, because guest data decides these sizes.
// Used by the thread that records the frame only.
#include <cstdint>

namespace kestrel::gfx {

// Bytes inside one window: u32 offset in the low half, u32 size in the high half.
struct BufferRange {
  uint32_t offset = 0;
  uint32_t size = 0;

  bool operator==(const BufferRange&) const = default;
  uint64_t bits() const { return uint64_t(size) << 32 | offset; }
};
static_assert(sizeof(BufferRange) == 8);

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A window onto memory it does not own; `name` labels its error messages.
  ByteBuffer(uint8_t* window, uint64_t capacity, const char* name);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Pads to a multiple of `alignment` (a power of two; 0 adds no padding), then
  // copies `size` bytes (left as they are when `data` is null). {0, 0} when the
  // bytes were dropped, also when `keepFree` more bytes would not fit after them.
  BufferRange append(const void* data, uint64_t size, uint64_t alignment, uint64_t keepFree = 0);
  // Reserves `n` bytes at the end for the caller to write; {0, 0} when dropped.
  BufferRange allocate(uint64_t n);

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  bool owned() const { return owned_; }
  // Bytes refused because the window was full (or offsets left 32 bits).
  uint64_t dropped_bytes() const { return dropped_; }

 private:
  bool make_room(uint64_t n);
  BufferRange drop(uint64_t needed, uint64_t size);

  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  bool owned_ = true;
  const char* name_ = "byte buffer";
  uint64_t dropped_ = 0;
};

}  // namespace kestrel::gfx
