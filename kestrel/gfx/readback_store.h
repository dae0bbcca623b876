#pragma once
// The readback store (module "kestrel::gfx::readback"): handles with a
// generation per slot, the per-handle request sequence, and the newest
// published result packet of each handle. Handles are allocated and read on
// the thread that writes GX commands, jobs are made on the FIFO processor
// thread and published by whichever thread completes the buffer map; one
// mutex guards the table, and packets are swapped by pointer so a reader keeps
// a whole one. Handle: generation << 32 | (slot + 1).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/gfx/readback_job.h"
#include "kestrel/gx/readback_requests.h"

namespace kestrel::gfx::readback {

struct Slot {
  uint32_t generation = 1;  // never 0
  bool active = false;
  uint64_t nextSequence = 1;
  std::shared_ptr<Packet> latest;
};

// allocate_handle and release_handle are declared with the GX side's view of
// the store (readback_requests.h).
std::optional<Slot> find_slot(uint64_t handle);
bool is_valid_handle(uint64_t handle);
// The handle's next request number; 0 for an invalid handle.
uint64_t next_sequence(uint64_t handle);
std::shared_ptr<const Packet> latest_packet(uint64_t handle);
void reset_store();

// Set while the GPU passes exist (initialisation to shutdown).
bool is_available();
void set_available(bool available);

// A job whose packet holds the items sorted by key and `outputSize` zero bytes.
std::shared_ptr<Job> create_job(uint64_t handle, uint64_t sequence, uint32_t kind, std::vector<PacketItem> items,
                                uint32_t outputSize);
// Copies the mapped result into the job's packet and makes it the handle's
// newest, unless the handle was released or holds a newer one.
void publish(const Job& job, const uint8_t* bytes, uint64_t length);
// Warning "capture failed: <text>".
void report_capture_failure(std::string_view text);

}  // namespace kestrel::gfx::readback
