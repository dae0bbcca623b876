#pragma once
// The GPU buffers and bind groups every frame shares: four shared data buffers
// that the staging windows are copied into, the static bind group over the
// vertex and storage buffers and the uniform bind group addressed by dynamic
// offsets. Created by `initialize` and released by `shutdown` on the main
// thread; read by any thread in between.
#include <atomic>
#include <cstdint>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// The window of the uniform buffer that every dynamic offset selects.
constexpr uint64_t kUniformBindingSize = 3840;

struct SharedResources {
  BufferRef vertexBuffer;   // "Shared Vertex Buffer", 8 MiB
  BufferRef uniformBuffer;  // "Shared Uniform Buffer", 24 MiB
  BufferRef indexBuffer;    // "Shared Index Buffer", 4 MiB
  BufferRef storageBuffer;  // "Shared Storage Buffer", 32 MiB
  BindGroupLayoutRef staticBindGroupLayout;
  BindGroupRef staticBindGroup;
  BindGroupLayoutRef uniformBindGroupLayout;
  BindGroupRef uniformBindGroup;
  WGPULimits limits = WGPU_LIMITS_INIT;  // the device's, read once at initialisation
  bool cleared = true;                    // zeroed by clear_shared_buffers (else left as made)
  detail::FrameStats lastFrameStats;     // of the latest completed frame (render worker writes)
  // 0 after initialisation, +1 per end_frame, 0xFFFFFFFF outside the core's life.
  std::atomic<uint32_t> frameIndex{0xFFFFFFFF};
  // Pipeline resolution's statistics: jobs queued and pipelines created.
  std::atomic<uint32_t> pipelinesQueued{0};
  std::atomic<uint32_t> pipelinesCreated{0};
};

SharedResources* shared_resources();

// Creates the four buffers (uncleared: see clear_shared_buffers), makes both bind
// groups with their layouts on `device` and reads its limits. False (with the
// reason logged) when a step failed.
bool create_shared_resources(WGPUDevice device);
// Queues the zeroing of the shared buffers that need it; main thread, once
// the rest of the graphics core is made.
void clear_shared_buffers(WGPUDevice device);
// Releases the buffers, bind groups and layouts; keeps the counters.
void release_shared_resources();

}  // namespace kestrel::gfx
