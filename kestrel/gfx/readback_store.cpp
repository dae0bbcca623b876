/*
 * Keeps a table of slots addressed by generation-checked handles and hands each handle's newest
 * result to readers. A request takes a number from next_sequence, create_job wraps it in a packet
 * of zeros, and publish fills that packet and swaps it into the slot if it is still wanted. The
 * table is touched only under the store mutex, while the availability flag is atomic and needs no
 * lock. Packets being replaced are moved into locals declared before the guard, so they are let go
 * after the mutex is released.
 */
#include "kestrel/gfx/readback_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/readback_gpu.h"

namespace kestrel::gfx::readback {
namespace {

// Plain pointer: nothing is destroyed at process exit.
struct Store {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;  // last freed, first reused
  std::atomic<bool> available{false};
};
Store& store() {
  static Store* s = new Store;
  return *s;
}

// The slot `handle` names, or null; store mutex held.
Slot* slot_of(Store& s, uint64_t handle) {
  // The low half is the slot index plus one, so 0 has to be refused before the subtraction wraps.
  // A released slot has moved to another generation, so an old handle fails even after the slot is
  // reused.
  const auto low = uint32_t(handle);
  if (low == 0 || low > s.slots.size()) return nullptr;
  Slot& slot = s.slots[low - 1];
  if (!slot.active || slot.generation != uint32_t(handle >> 32)) return nullptr;
  return &slot;
}

}  // namespace

uint64_t allocate_handle() {
  Store& s = store();
  std::shared_ptr<Packet> old;
  const std::lock_guard lock(s.mutex);
  uint32_t index;
  if (!s.freeSlots.empty()) {
    index = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    index = uint32_t(s.slots.size());
    s.slots.emplace_back();
  }
  Slot& slot = s.slots[index];
  slot.active = true;
  slot.nextSequence = 1;
  old = std::move(slot.latest);
  // Slot index 2 in generation 5 gives 0x0000000500000003. A valid handle is never 0, since both
  // halves are at least 1.
  return uint64_t{slot.generation} << 32 | (index + 1);
}

void release_handle(uint64_t handle) {
  Store& s = store();
  std::shared_ptr<Packet> old;  // dropped after the mutex
  const std::lock_guard lock(s.mutex);
  Slot* slot = slot_of(s, handle);
  if (slot == nullptr) return;
  old = std::move(slot->latest);
  slot->active = false;
  // Skips 0 on wrap-around to keep generations nonzero.
  slot->generation = slot->generation == UINT32_MAX ? 1 : slot->generation + 1;
  s.freeSlots.push_back(uint32_t(handle) - 1);
}

std::optional<Slot> find_slot(uint64_t handle) {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const Slot* slot = slot_of(s, handle);
  if (slot == nullptr) return std::nullopt;
  // A snapshot: later changes to the slot do not show in it, but it shares the packet and keeps it
  // alive.
  return *slot;
}

bool is_valid_handle(uint64_t handle) { return find_slot(handle).has_value(); }

uint64_t next_sequence(uint64_t handle) {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  Slot* slot = slot_of(s, handle);
  // Numbers start at 1, which leaves 0 free to mean an invalid handle.
  return slot == nullptr ? 0 : slot->nextSequence++;
}

std::shared_ptr<const Packet> latest_packet(uint64_t handle) {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const Slot* slot = slot_of(s, handle);
  return slot == nullptr ? nullptr : slot->latest;
}

void reset_store() {
  Store& s = store();
  std::vector<Slot> old;
  const std::lock_guard lock(s.mutex);
  old.swap(s.slots);
  s.freeSlots.clear();
}

bool is_available() { return store().available.load(std::memory_order_acquire); }
// The release store pairs with the acquire load above: a thread that reads true also sees what was
// written before the flag was set.
void set_available(bool available) { store().available.store(available, std::memory_order_release); }

std::shared_ptr<Job> create_job(uint64_t handle, uint64_t sequence, uint32_t kind, std::vector<PacketItem> items,
                                uint32_t outputSize) {
  auto packet = std::make_shared<Packet>();
  packet->handle = handle;
  packet->sequence = sequence;
  packet->timestamp = uint64_t(steady_now_ns());
  // Offsets move with their items, so sorting leaves the output layout as the caller planned it.
  // Items with equal keys end up in no particular order.
  std::sort(items.begin(), items.end(), [](const PacketItem& a, const PacketItem& b) { return a.key < b.key; });
  packet->items = std::move(items);
  packet->output.assign(outputSize, 0);
  auto job = std::make_shared<Job>();
  job->packet = std::move(packet);
  job->kind = kind;
  job->outputSize = outputSize;
  return job;
}

void publish(const Job& job, const uint8_t* bytes, uint64_t length) {
  const std::shared_ptr<Packet>& packet = job.packet;
  if (!packet || length != packet->output.size()) {
    report_capture_failure("mapped size does not match the output");
    return;
  }
  // Copied before taking the mutex, so a large result does not hold up readers. The length test
  // also keeps a null pointer from an empty map out of memcpy.
  if (length != 0) std::memcpy(packet->output.data(), bytes, length);
  Store& s = store();
  std::shared_ptr<Packet> old;
  const std::lock_guard lock(s.mutex);
  Slot* slot = slot_of(s, packet->handle);
  // Maps may complete out of order: once sequence 7 is in the slot, a late 6 is dropped, and so is
  // a second 7.
  if (slot == nullptr || (slot->latest && slot->latest->sequence >= packet->sequence)) return;
  old = std::exchange(slot->latest, packet);
}

void report_capture_failure(std::string_view text) { ReadbackLog.warn("capture failed: {}", text); }

void initialize() {
  reset_store();
  gpu::initialize();
}

void shutdown() {
  // The GPU side goes first, so the table still exists for a publish that arrives while it shuts
  // down.
  gpu::shutdown();
  reset_store();
}

}  // namespace kestrel::gfx::readback
