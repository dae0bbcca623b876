#pragma once
// The readback service as the host GX API reaches it: handles from the
// graphics core's readback store, and the requests that record EFB peeks and
// copy readbacks into the command stream. While readback is unavailable (no
// core WebGPU features, or MSAA) requests are refused without a message.
//
// Threads: the thread that writes the command FIFO; the handle calls from any
// thread.
#include <cstdint>

// Caller records, host byte order.
struct GXKestrelPeekItem {
  uint64_t key;   // unique within a request
  uint32_t kind;  // 0 depth, 1 colour
  uint16_t x, y;  // EFB pixels
};
struct GXKestrelCopyItem {
  uint64_t key;
  uint64_t destination;  // address an EFB copy to texture was made to
};
struct GXKestrelReadItem {
  uint64_t key;
  void* destination;
  uint32_t size;  // bytes expected
  bool found;     // written by the read
};
static_assert(sizeof(GXKestrelPeekItem) == 16 && sizeof(GXKestrelCopyItem) == 16 &&
              sizeof(GXKestrelReadItem) == 24);

namespace kestrel::gfx::readback {
// generation << 32 | (slot + 1); never 0 for a live handle.
uint64_t allocate_handle();
void release_handle(uint64_t handle);
}  // namespace kestrel::gfx::readback

namespace kestrel::gx::readback {
inline constexpr uint32_t kMaxCaptureItems = 4096;
// Each returns false (logging why, unless readback is unavailable) and writes
// nothing when the request is refused.
bool peek_efb(uint64_t handle, const GXKestrelPeekItem* items, uint32_t count, uint8_t alphaReadMode);
bool capture_copies(uint64_t handle, const GXKestrelCopyItem* items, uint32_t count);
// True when at least one item was found; found flags are always written.
bool read(uint64_t handle, GXKestrelReadItem* items, uint32_t count);
}  // namespace kestrel::gx::readback
