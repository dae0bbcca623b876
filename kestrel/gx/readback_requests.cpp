// The GX side of readback (module "kestrel::gx::readback"): requests are
// checked whole before a byte is written, so a refused one leaves the command
// stream untouched; accepted ones travel as extension commands and land at
// their place in the frame. Results are read from the store's newest packet.
#include "kestrel/gx/readback_requests.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrel/gfx/library_config.h"
#include "kestrel/gfx/readback_store.h"
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/log.h"

namespace kestrel::gx::readback {
namespace {

constexpr LogModule ReadbackLog{"kestrel::gx::readback"};
namespace store = gfx::readback;

// Returns false so that a check can log and refuse in one return statement.
bool reject(const std::string& why) {
  ReadbackLog.warn("capture rejected: {}", why);
  return false;
}

// Peek and copy items are both 16 bytes with the key first.
template <typename Item>
bool validate_capture(uint64_t handle, const Item* items, uint32_t count) {
  // Comes first because this refusal is silent, while the later ones log through reject.
  if (!store::is_available()) return false;
  if (count == 0 || items == nullptr || !store::is_valid_handle(handle))
    return reject("invalid capture arguments");
  // Tested before the key vector is allocated, which bounds it to 4096 keys or 32 KiB.
  if (count > kMaxCaptureItems) return reject("capture exceeds the item limit");
  if (fifo::in_display_list()) return reject("captures cannot be recorded into display lists");
  std::vector<uint64_t> keys(count);
  for (uint32_t i = 0; i < count; ++i) keys[i] = items[i].key;
  std::sort(keys.begin(), keys.end());
  // Sorting brings equal keys together: 5, 9, 5 becomes 5, 5, 9 and the search stops at the first
  // 5. A copy is sorted, so the items keep the caller's order.
  const auto duplicate = std::adjacent_find(keys.begin(), keys.end());
  if (duplicate != keys.end()) return reject(fmt::format("duplicate key {:#x}", *duplicate));
  return true;
}

void encode_header(uint16_t subCommand, uint64_t handle, uint32_t count) {
  enc::ext(subCommand);
  enc::u64(handle);
  // Reached only after the checks have passed, so a refused request takes no sequence number.
  enc::u64(store::next_sequence(handle));
  enc::u32(count);
}

void clear_found(GXKestrelReadItem* items, uint32_t count) {
  // read() clears the flags before it has ruled out a null array, so null must be accepted here.
  if (items == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) items[i].found = false;
}

}  // namespace

bool peek_efb(uint64_t handle, const GXKestrelPeekItem* items, uint32_t count, uint8_t alphaReadMode) {
  if (!validate_capture(handle, items, count)) return false;
  const EfbSize efb = get_efb_size();
  for (const GXKestrelPeekItem& item : std::span(items, count)) {
    if (item.kind > 1) return reject(fmt::format("invalid peek kind {}", item.kind));
    // Coordinates count from 0: with a width of 640, x 639 passes and 640 is refused.
    if (item.x >= efb.width || item.y >= efb.height)
      return reject(fmt::format("EFB point ({}, {}) is outside the {}x{} EFB", item.x, item.y, efb.width, efb.height));
  }
  encode_header(GX_KESTREL_PEEK_EFB, handle, count);
  enc::u8(alphaReadMode);
  for (const GXKestrelPeekItem& item : std::span(items, count)) {
    enc::u64(item.key);
    // The narrowing loses nothing, since kinds above 1 were refused in the first loop.
    enc::u8(uint8_t(item.kind));
    enc::u16(item.x);
    enc::u16(item.y);
  }
  return true;
}

bool capture_copies(uint64_t handle, const GXKestrelCopyItem* items, uint32_t count) {
  if (!validate_capture(handle, items, count)) return false;
  for (const GXKestrelCopyItem& item : std::span(items, count))
    if (item.destination == 0) return reject("null copy source");
  encode_header(GX_KESTREL_READBACK_COPY, handle, count);
  for (const GXKestrelCopyItem& item : std::span(items, count)) {
    enc::u64(item.key);
    enc::u64(item.destination);
  }
  return true;
}

bool read(uint64_t handle, GXKestrelReadItem* items, uint32_t count) {
  if (!store::is_available()) {
    clear_found(items, count);
    return false;
  }
  // The null test must stay in front, as any_of would otherwise walk a null array.
  const bool anyWithoutBuffer =
      items != nullptr && std::any_of(items, items + count, [](const GXKestrelReadItem& i) { return !i.destination; });
  if (count == 0 || items == nullptr || anyWithoutBuffer || !store::is_valid_handle(handle)) {
    ReadbackLog.warn("invalid read arguments");
    clear_found(items, count);
    return false;
  }
  // Holding the shared pointer keeps this packet alive until the copies are done, even if the
  // store moves on to a newer one.
  const std::shared_ptr<const store::Packet> packet = store::latest_packet(handle);
  // Cleared before the packet test, so the flags are also false when there is no packet yet.
  clear_found(items, count);
  if (!packet) return false;
  bool any = false;
  for (GXKestrelReadItem& item : std::span(items, count)) {
    // Needs the packet's items in ascending key order. The search gives the first key not below
    // the wanted one: among 10, 20, 30 a search for 25 lands on 30, which the comparison below
    // turns away.
    const auto match = std::lower_bound(packet->items.begin(), packet->items.end(), item.key,
                                        [](const store::PacketItem& p, uint64_t key) { return p.key < key; });
    if (match == packet->items.end() || match->key != item.key) continue;
    // Sizes must agree exactly, so the copy fills the caller's buffer without running past it. A
    // mismatch skips this item only.
    if (match->size != item.size) {
      ReadbackLog.warn("invalid read: key {:#x} has a {}-byte result, not {}", item.key, match->size, item.size);
      continue;
    }
    std::copy_n(packet->output.data() + match->offset, match->size, static_cast<uint8_t*>(item.destination));
    item.found = true;
    any = true;
  }
  return any;
}

}  // namespace kestrel::gx::readback
