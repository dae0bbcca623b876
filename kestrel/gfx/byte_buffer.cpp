#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/gfx_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>


namespace kestrel::gfx {

namespace {

// Ranges carry 32-bit offsets and sizes, so no buffer may reach past 4 GiB.
constexpr uint64_t kAddressable = std::numeric_limits<uint32_t>::max();

}  // namespace

ByteBuffer::ByteBuffer(uint8_t* window, uint64_t capacity, const char* name)
    : data_(window), capacity_(capacity), owned_(false), name_(name) {}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      owned_(std::exchange(other.owned_, true)),
      name_(std::exchange(other.name_, "byte buffer")),
      dropped_(std::exchange(other.dropped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (owned_) std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    owned_ = std::exchange(other.owned_, true);
    name_ = std::exchange(other.name_, "byte buffer");
    dropped_ = std::exchange(other.dropped_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (owned_) std::free(data_);
}

bool ByteBuffer::make_room(uint64_t n) {
  if (n <= capacity_) return true;
  if (!owned_ || n > kAddressable) return false;
  // Without storage take exactly n; otherwise at least double.
  const uint64_t grown = data_ == nullptr ? n : std::min(std::max(2 * capacity_, n), kAddressable);
  auto* bigger = static_cast<uint8_t*>(std::realloc(data_, grown));
  if (bigger == nullptr) return false;
  std::memset(bigger + capacity_, 0, grown - capacity_);
  data_ = bigger;
  capacity_ = grown;
  return true;
}

BufferRange ByteBuffer::drop(uint64_t needed, uint64_t size) {
  // One line per window and frame: a runaway guest would otherwise flood the log.
  if (dropped_ == 0) {
    Log.error("{}: {} bytes needed, capacity {}; dropping data", name_, needed,
              owned_ ? kAddressable : capacity_);
  }
  dropped_ += std::max<uint64_t>(size, 1);
  return {};
}

BufferRange ByteBuffer::append(const void* data, uint64_t size, uint64_t alignment, uint64_t keepFree) {
  const uint64_t offset = size_;
  const uint64_t aligned = alignment == 0 ? offset : (offset + alignment - 1) & ~(alignment - 1);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (size > kMax - aligned || keepFree > kMax - aligned - size) return drop(kMax, size);
  const uint64_t end = aligned + size;
  if (!make_room(end + keepFree)) return drop(end + keepFree, size);
  size_ = end;
  // An empty append to a buffer that never grew has no storage to touch.
  if (data_ == nullptr) return {static_cast<uint32_t>(aligned), 0};
  // Staging memory is not cleared between frames, and its copies to the GPU
  // take the padding and run on to a multiple of 4: those bytes must be this
  // frame's too.
  std::memset(data_ + offset, 0, aligned - offset);
  std::memset(data_ + end, 0, std::min((end + 3) & ~uint64_t{3}, capacity_) - end);
  if (size != 0 && data != nullptr) std::memcpy(data_ + aligned, data, size);
  return {static_cast<uint32_t>(aligned), static_cast<uint32_t>(size)};
}

BufferRange ByteBuffer::allocate(uint64_t n) { return append(nullptr, n, 0); }

}  // namespace kestrel::gfx
