#pragma once
// The graphics core's frame cycle (module "kestrel::gfx"): two frame packets and
// five staging buffers that are mapped for the CPU while they wait for a frame.
// begin_frame takes a packet and a mapped staging buffer and points the packet's
// windows into it; each op recording closes is encoded on the render worker at
// once; end_frame posts the job that unmaps, submits and presents, frees the
// packet and maps the staging buffer again.
//
// Threads: the main thread initialises, begins, ends and shuts down; the FIFO
// processor records between begin and end; the render worker creates the
// encoder, runs the ops and the end job; map callbacks may come on any thread.
#include <cstdint>
#include <functional>
#include <vector>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/render_target_layout.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// Finishes and submits the encoder, presents, and runs or keeps the callbacks.
// Runs on the render worker; the encoder is released after it returns.
using PresentJob = std::function<void(WGPUCommandEncoder encoder, std::vector<std::function<void()>> callbacks)>;

enum StagingMapState : uint32_t {
  StagingMap_Idle = 0,     // not mapped, no map in flight
  StagingMap_Mapping = 1,  // a map request is in flight
  StagingMap_Mapped = 2,   // the CPU may write it
};

// Needs the device of the WebGPU bring-up (kestrel::gpu::g_device). False,
// with the device's error logged and nothing left running, when a shared or
// staging buffer or a bind group could not be made. Main thread.
bool initialize();
void shutdown();

// True when a packet and a mapped staging buffer were obtained and recording
// began; waits for both, false when the staging map was cancelled or, at once,
// when the device is lost or the host is ending. Main thread.
bool begin_frame();
// Ends recording (after `finish`) and posts the end-frame job. Main thread.
void end_frame(PresentJob presentJob);

WGPUBuffer staging_buffer(uint32_t slot);
uint32_t staging_map_state(uint32_t slot);
// Requests a map of the whole buffer unless one is in flight or done; with
// `releaseWhenMapped` the slot returns to the pool once the map completes. Any thread.
void map_staging_buffer(uint32_t slot, bool releaseWhenMapped);
// Free slots of the packet and staging pools.
uint32_t free_packet_slots();
uint32_t free_staging_slots();

uint32_t current_frame_index();
// The statistics block of the latest completed frame.
const detail::FrameStats* last_frame_stats();

// The layout of the main EFB targets. Main or recording thread.
RenderTargetLayout efb_render_target_layout();

namespace detail {
// Pumps WebGPU's events on the render worker: at once there, else through one
// queued task (never more than one queued at a time). Any thread.
void enqueue_process_events();
}  // namespace detail

}  // namespace kestrel::gfx

namespace kestrel::gfx {
// Accessors for hosts; the device and queue come with a reference added.
WGPUDevice get_device();
WGPUQueue get_queue();
WGPUTextureFormat get_surface_format();
WGPUTextureFormat get_depth_format();
uint32_t get_sample_count();
}  // namespace kestrel::gfx
