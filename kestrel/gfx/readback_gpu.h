#pragma once
// The GPU half of readback (module "kestrel::gfx::readback"): the EFB gather
// and copy pack compute pipelines, the pack buffer they write their words
// into, a pool of mappable staging buffers, the encoding of each job on the
// render worker and the map that publishes its bytes.
//
// Threads: initialize and shutdown on the main thread while the render worker
// is drained; encoding and the pack buffer on the render worker; the staging
// pool from the render worker and the thread that completes maps.
#include <cstdint>
#include <memory>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/readback_job.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx::readback::gpu {

constexpr uint64_t kStagingPoolCapacity = 16u << 20;

void initialize();
void shutdown();

void encode_job(WGPUCommandEncoder encoder, detail::FramePacket& packet, const std::shared_ptr<Job>& job);

// max(n, 256) rounded up to a power of two.
uint64_t power_of_two_size(uint64_t n);
void ensure_pack_buffer(uint64_t bytes);
uint64_t pack_buffer_capacity();
BufferRef take_staging_buffer(uint64_t bytes);
void return_staging_buffer(BufferRef buffer, uint64_t bytes);
uint64_t pooled_staging_bytes();

struct DispatchSize {
  uint32_t x, y;
};
// One thread per word in workgroups of 64, a second dimension past 65535 groups.
DispatchSize dispatch_size(uint64_t words);

void dispatch_efb_gather(WGPUCommandEncoder encoder, const Job& job, WGPUBuffer packBuffer);
void dispatch_copy_pack(WGPUCommandEncoder encoder, const Job& job, WGPUBuffer packBuffer);

}  // namespace kestrel::gfx::readback::gpu
