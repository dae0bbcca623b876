#include "kestrel/gfx/frame_cycle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/device_errors.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/profiler.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/staging_layout.h"
#include "kestrel/gfx/type_registry.h"
#include "kestrel/gfx/wgpu_names.h"

namespace kestrel::gfx {

namespace {

// WebGPU's Null device refuses memory past 512 MiB, which five staging
// buffers and the shared ones pass; it draws nothing, so one frame in
// flight per packet is enough there.
constexpr uint32_t kNullDeviceStagingSlots = kPacketSlotCount;
static_assert(kNullDeviceStagingSlots <= kStagingSlotCount);

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Frame resources. Pools and map states: any thread (their own locks and
// atomics). Packets: the recording thread between begin and end, then the
// render worker's jobs. Staging buffers and the serial: main thread, read by
// the worker while the core lives.
struct FrameCycle {
  std::array<detail::FramePacket, kPacketSlotCount> packets;
  render_worker::SlotPool packetPool{kPacketSlotCount};
  render_worker::SlotPool stagingPool{kStagingSlotCount};
  std::array<BufferRef, kStagingSlotCount> staging;
  std::array<std::atomic<uint32_t>, kStagingSlotCount> mapState{};
  uint64_t frameSerial = 1;
  std::atomic<bool> processEventsQueued{false};
  NamedThread builder;  // of the deferred pipelines; main thread
};

// Never destroyed: shutdown() releases its buffers while the device lives,
// never a static destructor after it.
FrameCycle& cycle() {
  static FrameCycle* const c = new FrameCycle;
  return *c;
}

struct MapRequest {
  uint32_t slot;
  bool releaseWhenMapped;
};

void on_staging_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
  std::unique_ptr<MapRequest> request(static_cast<MapRequest*>(userdata));
  FrameCycle& c = cycle();
  switch (status) {
    case WGPUMapAsyncStatus_Success:
      c.mapState[request->slot] = StagingMap_Mapped;
      break;
    case WGPUMapAsyncStatus_CallbackCancelled:
    case WGPUMapAsyncStatus_Aborted:
      Log.warn("Buffer mapping {}: {}", gpu::map_async_status_name(status), gpu::to_view(message));
      c.mapState[request->slot] = StagingMap_Idle;
      break;
    default:
      Log.fatal("Buffer mapping failed: {} {}", gpu::map_async_status_name(status), gpu::to_view(message));
  }
  if (request->releaseWhenMapped) c.stagingPool.release(request->slot);
}

void pump_events() {
  if (gpu::g_instance) wgpuInstanceProcessEvents(gpu::g_instance);
}

// Makes sure map callbacks can arrive while nothing else pumps, then sleeps.
template <typename Duration>
void wait_step(Duration d) {
  if (render_worker::is_idle()) detail::enqueue_process_events();
  std::this_thread::sleep_for(d);
}

// A free slot, or none once the device is lost or the host is ending: a worker
// stuck in a failed present may never free one, and the caller must get back
// to its event pump, where a display that went away is found.
std::optional<uint32_t> acquire_slot(render_worker::SlotPool& pool) {
  for (;;) {
    if (std::optional<uint32_t> slot = pool.try_acquire()) return slot;
    if (gpu::frames_abandoned()) return std::nullopt;
    wait_step(microseconds(100));
  }
}

// A staging slot whose buffer is mapped, or none when its map was cancelled or
// the device is lost.
std::optional<uint32_t> acquire_mapped_staging() {
  FrameCycle& c = cycle();
  const std::optional<uint32_t> slot = acquire_slot(c.stagingPool);
  if (!slot) return std::nullopt;
  if (gpu::frames_abandoned()) {  // a worker stuck in the loss may hold the device's lock the map needs
    c.stagingPool.release(*slot);
    return std::nullopt;
  }
  map_staging_buffer(*slot, false);
  for (;;) {
    const uint32_t state = c.mapState[*slot].load();
    if (state == StagingMap_Mapped) return slot;
    if (state != StagingMap_Mapping) {
      c.stagingPool.release(*slot);
      return std::nullopt;
    }
    if (gpu::frames_abandoned()) return std::nullopt;  // its callback may never come: the slot stays taken
    wait_step(milliseconds(1));
  }
}

// Points the packet's windows at their ranges of the mapped staging buffer.
bool install_windows(detail::FramePacket& packet, WGPUBuffer buffer) {
  struct Window {
    ByteBuffer* target;
    StagingWindow range;
    const char* name;
  };
  const Window windows[] = {
      {&packet.vertices, kVertexWindow, "Vertex window"},
      {&packet.uniforms, kUniformWindow, "Uniform window"},
      {&packet.indices, kIndexWindow, "Index window"},
      {&packet.storage, kStorageWindow, "Storage window"},
      {&packet.textureStaging, kTextureStagingWindow, "Texture staging window"},
  };
  for (const Window& w : windows) {
    auto* data = static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer, w.range.offset, w.range.capacity));
    if (data == nullptr) {
      Log.error("{}: staging buffer range at {} is not mapped", w.name, w.range.offset);
      return false;
    }
    *w.target = ByteBuffer(data, w.range.capacity, w.name);
  }
  return true;
}

// Runs `make` with the device's errors caught in scopes: Dawn hands out a
// handle even for an object it could not make. False, with the error logged
// under `what`, when `make` failed or an error came.
bool make_without_device_errors(const char* what, bool (*make)()) {
  DeviceErrorScope scope;
  const bool made = make();
  const std::string error = scope.close();
  if (!error.empty()) Log.error("{}: {}", what, error);
  return made && error.empty();
}

bool make_shared_resources() { return create_shared_resources(gpu::g_device); }

// A slot without its buffer would be mapped through a null handle at its first
// begin, so a failed creation fails the initialisation.
bool create_staging_buffer(uint32_t slot) {
  FrameCycle& c = cycle();
  const std::string name = fmt::format("Staging Buffer {}", slot);
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu::label(name.c_str());
  desc.size = kStagingBufferSize;
  desc.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
  desc.mappedAtCreation = true;
  c.staging[slot] = BufferRef::adopt(wgpuDeviceCreateBuffer(gpu::g_device, &desc));
  if (!c.staging[slot]) {
    Log.error("Failed to create staging buffer {} of {} bytes", slot, kStagingBufferSize);
    return false;
  }
  c.mapState[slot] = StagingMap_Mapped;
  return true;
}

// All mapped at creation: no map request, and no clear, stands between the
// start and the first frame.
bool create_staging_buffers() {
  const uint32_t slots = gpu::g_backendType == WGPUBackendType_Null ? kNullDeviceStagingSlots : kStagingSlotCount;
  cycle().stagingPool.resize(slots);
  for (uint32_t slot = 0; slot < slots; ++slot) {
    if (!create_staging_buffer(slot)) return false;
  }
  return true;
}

// A software rasteriser makes pipelines under the lock its queue runs under:
// a builder there would hold up every frame it overlaps, so there the
// conversions' pipelines are made at their first use only, and alone (the
// rasteriser's own locks do not keep two makes apart).
bool on_cpu_adapter() {
  WGPUAdapter adapter = wgpuDeviceGetAdapter(gpu::g_device);
  if (adapter == nullptr) return false;
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  const bool cpu = wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success && info.adapterType == WGPUAdapterType_CPU;
  wgpuAdapterInfoFreeMembers(info);
  wgpuAdapterRelease(adapter);
  return cpu;
}

void start_pipeline_builder() {
  if (on_cpu_adapter()) return;
  std::vector<DeferredPipeline*> deferred = tex_copy_conv::deferred_pipelines();
  const std::vector<DeferredPipeline*> palette = tex_palette_conv::deferred_pipelines();
  deferred.insert(deferred.end(), palette.begin(), palette.end());
  cycle().builder = build_in_background(std::move(deferred));
}

// Lets maps still in flight finish so that releasing their buffers does not
// report them as aborted.
void settle_staging_maps() {
  FrameCycle& c = cycle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    bool inFlight = false;
    for (const auto& state : c.mapState) inFlight |= state.load() == StagingMap_Mapping;
    if (!inFlight || std::chrono::steady_clock::now() > deadline) return;
    pump_events();
    std::this_thread::sleep_for(microseconds(100));
  }
}

// The end-frame job: unmap, hand the encoder to the present job, recycle.
void finish_frame(uint32_t packetSlot, uint32_t stagingSlot, const PresentJob& presentJob) {
  FrameCycle& c = cycle();
  wgpuBufferUnmap(c.staging[stagingSlot].get());
  c.mapState[stagingSlot] = StagingMap_Idle;

  detail::FramePacket& packet = c.packets[packetSlot];
  CommandEncoderRef encoder = std::move(packet.encoder);
  std::vector<std::function<void()>> callbacks = std::move(packet.completionCallbacks);
  const detail::FrameStats stats = packet.stats;
  packet = detail::FramePacket{};
  shared_resources()->lastFrameStats = stats;

  if (presentJob) presentJob(encoder.get(), std::move(callbacks));
  c.packetPool.release(packetSlot);
  evict_stale_bind_groups();
  map_staging_buffer(stagingSlot, true);
  pump_events();
}

}  // namespace

namespace detail {

void enqueue_process_events() {
  if (render_worker::is_worker_thread()) {
    pump_events();
    return;
  }
  FrameCycle& c = cycle();
  bool expected = false;
  if (!c.processEventsQueued.compare_exchange_strong(expected, true)) return;
  render_worker::post_task([] {
    pump_events();
    cycle().processEventsQueued = false;
  });
}

}  // namespace detail

bool initialize() {
  if (gpu::g_device == nullptr) {
    Log.error("Graphics core needs a WebGPU device");
    return false;
  }
  FrameCycle& c = cycle();
  SharedResources& shared = *shared_resources();
  shared.frameIndex = 0;
  c.frameSerial = 1;
  c.processEventsQueued = false;
  frame_times().clear();

  set_deferred_makes_exclusive(on_cpu_adapter());  // before any compile thread starts
  render_worker::start();
  // A failure undoes everything started so far: no worker is left running.
  // The warm-up of the remembered pipelines starts first, right after the
  // layouts it needs, and compiles while the rest is made.
  const int64_t start = steady_now_ns();
  if (!make_without_device_errors("Failed to create the shared buffers", make_shared_resources)) {
    shutdown();
    return false;
  }
  initialize_gx_pipeline_layout();
  if (!initialize_pipeline_cache()) {
    shutdown();
    return false;
  }
  const int64_t warming = steady_now_ns();
  if (!make_without_device_errors("Failed to create the staging buffers", create_staging_buffers)) {
    shutdown();
    return false;
  }
  readback::initialize();
  tex_copy_conv::initialize();
  tex_palette_conv::initialize();
  start_pipeline_builder();
  clear_shared_buffers(gpu::g_device);
  const int64_t end = steady_now_ns();
  Log.info("Graphics core ready in {:.1f} ms (pipeline warm-up started after {:.1f} ms)", (end - start) / 1e6,
           (warming - start) / 1e6);
  return true;
}

void shutdown() {
  FrameCycle& c = cycle();
  render_worker::flush();
  render_worker::stop();
  c.builder = NamedThread{};  // joined before the pipelines it makes go
  c.processEventsQueued = false;
  frame_times().clear();

  shutdown_pipeline_cache();
  detail::finish_dropped_uploads();
  readback::shutdown();
  tex_copy_conv::shutdown();
  tex_palette_conv::shutdown();
  texture::shutdown();
  release_gx_texture_state();
  clear_binding_caches();
  clear_type_registries();

  settle_staging_maps();
  for (BufferRef& buffer : c.staging) {
    if (buffer) wgpuBufferDestroy(buffer.get());
    buffer.reset();
  }
  for (detail::FramePacket& packet : c.packets) packet = detail::FramePacket{};
  detail::reset_recording();
  release_shared_resources();
  pump_events();

  shared_resources()->frameIndex = 0xFFFFFFFF;
  c.packetPool.release_all();
  c.stagingPool.release_all();
  for (auto& state : c.mapState) state = StagingMap_Idle;
}

bool begin_frame() {
  FrameCycle& c = cycle();
  const std::optional<uint32_t> freePacket = acquire_slot(c.packetPool);
  if (!freePacket) return false;
  const uint32_t packetSlot = *freePacket;
  const std::optional<uint32_t> stagingSlot = acquire_mapped_staging();
  if (!stagingSlot) {
    c.packetPool.release(packetSlot);
    return false;
  }

  detail::FramePacket& packet = c.packets[packetSlot];
  packet = detail::FramePacket{};
  packet.serial = c.frameSerial++;
  packet.frameIndex = shared_resources()->frameIndex.load();
  packet.stagingSlot = *stagingSlot;
  if (!install_windows(packet, c.staging[*stagingSlot].get())) {
    packet = detail::FramePacket{};
    c.stagingPool.release(*stagingSlot);
    c.packetPool.release(packetSlot);
    return false;
  }

  detail::begin_frame(packet, packetSlot);
  pipeline_cache_begin_frame();
  render_worker::post_begin_frame(packet.serial, [packetSlot] {
    WGPUCommandEncoderDescriptor desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    desc.label = gpu::label("Redraw encoder");
    detail::FramePacket& p = cycle().packets[packetSlot];
    p.encoder = CommandEncoderRef::adopt(wgpuDeviceCreateCommandEncoder(gpu::g_device, &desc));
    profiler_begin_frame(p.encoder.get());
  });
  frame_times().frameStart = steady_now_ns();
  return true;
}

void end_frame(PresentJob presentJob) {
  FrameTimes& times = frame_times();
  if (const int64_t start = times.frameStart.load(); start != 0) {
    frame_time_average(times.cpuFrameAverage, steady_now_ns() - start);
  }
  const detail::EndedFrame ended = detail::end_frame();
  if (ended.packet == nullptr) {
    Log.warn("end_frame: no frame was begun");
    return;
  }
  pipeline_cache_end_frame();
  detail::settle_dropped_uploads(ended.packet->serial);
  shared_resources()->frameIndex.fetch_add(1);
  const auto packetSlot = uint32_t(ended.slot);
  const auto stagingSlot = uint32_t(ended.packet->stagingSlot);
  render_worker::post_end_frame(ended.packet->serial,
                                [packetSlot, stagingSlot, job = std::move(presentJob)] {
                                  finish_frame(packetSlot, stagingSlot, job);
                                });
}

WGPUBuffer staging_buffer(uint32_t slot) {
  return slot < kStagingSlotCount ? cycle().staging[slot].get() : nullptr;
}

uint32_t staging_map_state(uint32_t slot) {
  return slot < kStagingSlotCount ? cycle().mapState[slot].load() : StagingMap_Idle;
}

void map_staging_buffer(uint32_t slot, bool releaseWhenMapped) {
  FrameCycle& c = cycle();
  if (slot >= kStagingSlotCount) return;
  uint32_t expected = StagingMap_Idle;
  if (!c.mapState[slot].compare_exchange_strong(expected, StagingMap_Mapping)) return;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = on_staging_mapped;
  info.userdata1 = new MapRequest{slot, releaseWhenMapped};
  wgpuBufferMapAsync(c.staging[slot].get(), WGPUMapMode_Write, 0, kStagingBufferSize, info);
}

uint32_t free_packet_slots() { return cycle().packetPool.free_count(); }
uint32_t free_staging_slots() { return cycle().stagingPool.free_count(); }

uint32_t current_frame_index() { return shared_resources()->frameIndex.load(); }

const detail::FrameStats* last_frame_stats() { return &shared_resources()->lastFrameStats; }

RenderTargetLayout efb_render_target_layout() {
  RenderTargetLayout layout;
  const gpu::TextureWithSampler& main = gpu::g_renderTexture;
  layout.colorCount = 1;
  layout.colorTargets[0] = {RenderTargetKind_Main, uint32_t(main.format), main.size.width, main.size.height};
  if (const gpu::TextureWithSampler& normals = gpu::g_sceneNormals; normals.texture != nullptr) {
    layout.colorCount = 2;
    layout.colorTargets[1] = {RenderTargetKind_AuxiliaryNormal, uint32_t(normals.format), normals.size.width,
                              normals.size.height};
  }
  layout.depthFormat = uint32_t(gpu::g_graphicsConfig.depthFormat);
  layout.sampleCount = gpu::g_graphicsConfig.msaaSamples;
  layout.compute_hash();
  return layout;
}

WGPUDevice get_device() {
  if (gpu::g_device) wgpuDeviceAddRef(gpu::g_device);
  return gpu::g_device;
}

WGPUQueue get_queue() {
  if (gpu::g_queue) wgpuQueueAddRef(gpu::g_queue);
  return gpu::g_queue;
}

WGPUTextureFormat get_surface_format() { return gpu::g_graphicsConfig.surfaceConfiguration.format; }
WGPUTextureFormat get_depth_format() { return gpu::g_graphicsConfig.depthFormat; }
uint32_t get_sample_count() { return gpu::g_graphicsConfig.msaaSamples; }

}  // namespace kestrel::gfx
