// Placeholder readback service: no readback store or GPU passes yet, so
// readback is unavailable. Requests are refused without a message, as the
// service does when it cannot read back, and reads find nothing.
#include "kestrel/gx/readback_requests.h"

namespace kestrel::gfx::readback {
uint64_t allocate_handle() { return 0; }
void release_handle(uint64_t) {}
}  // namespace kestrel::gfx::readback

namespace kestrel::gx::readback {
bool peek_efb(uint64_t, const GXKestrelPeekItem*, uint32_t, uint8_t) { return false; }
bool capture_copies(uint64_t, const GXKestrelCopyItem*, uint32_t) { return false; }
bool read(uint64_t, GXKestrelReadItem* items, uint32_t count) {
  if (items != nullptr)
    for (uint32_t i = 0; i < count; ++i) items[i].found = false;
  return false;
}
}  // namespace kestrel::gx::readback
