/*
 * Takes a recorded job from compute shader to CPU memory. encode_job runs the gather or pack
 * shader into one shared storage buffer, copies the result into a staging buffer owned by the job,
 * and leaves a completion callback that starts the map. on_mapped then publishes the bytes and
 * gives the staging buffer back to a pool for reuse. The shared buffer can serve successive jobs
 * because each job's copy is encoded directly after its dispatch. Availability gates both ends:
 * encoding needs it, and buffers returned after shutdown are dropped.
 */
#include "kestrel/gfx/readback_gpu.h"

#include <algorithm>
#include <bit>
#include <list>
#include <mutex>
#include <utility>

#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/readback_shaders.h"
#include "kestrel/gfx/readback_store.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/wgpu_names.h"

namespace kestrel::gfx::readback {

// Covers a job that dies before its map starts; map_result moves the buffer out, which leaves
// nothing to return here. gpu:: means readback::gpu at this point, not kestrel::gpu.
Job::~Job() {
  if (staging) gpu::return_staging_buffer(std::move(staging), stagingSize);
}

}  // namespace kestrel::gfx::readback

namespace kestrel::gfx::readback::gpu {
namespace {

using kestrel::gpu::g_device;
using kestrel::gpu::label;

// The layout is kept beside the pipeline because bind groups are created against it for each
// dispatch.
struct Pipeline {
  BindGroupLayoutRef layout;
  ComputePipelineRef pipeline;
};

// Render worker, and initialisation and shutdown while it is drained. Plain
// pointer: nothing is released at process exit.
struct PassState {
  Pipeline gather;
  Pipeline pack;
  // Holds a job's result only from its dispatch to the copy that follows. packCapacity is its size
  // in bytes, 0 before the first job.
  BufferRef packBuffer;
  uint64_t packCapacity = 0;
};
PassState* g_passes = nullptr;

// Idle staging buffers with their sizes in bytes. total is the sum of those sizes and changes
// together with the list, under the mutex.
struct StagingPool {
  std::mutex mutex;
  std::list<std::pair<uint64_t, BufferRef>> entries;
  uint64_t total = 0;
};
// Allocated once and never deleted, so a job destroyed during static destruction still finds a
// live mutex and list.
StagingPool& pool() {
  static StagingPool* p = new StagingPool;
  return *p;
}

WGPUBindGroupLayoutEntry layout_entry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Compute;
  return entry;
}
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUTextureSampleType type) {
  WGPUBindGroupLayoutEntry entry = layout_entry(binding);
  entry.texture.sampleType = type;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  return entry;
}
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUBufferBindingType type) {
  WGPUBindGroupLayoutEntry entry = layout_entry(binding);
  entry.buffer.type = type;
  return entry;
}

// Only the bind group layout and the pipeline are returned. The pipeline layout and shader module
// are released on return, as WebGPU keeps alive what a pipeline uses. The WGSL must name its entry
// point cs_main.
Pipeline create_pipeline(const char* name, const char* layoutName, const std::string& wgsl,
                         const WGPUBindGroupLayoutEntry* entries, size_t count) {
  Pipeline p;
  WGPUBindGroupLayoutDescriptor layoutDesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.label = label(layoutName);
  layoutDesc.entryCount = count;
  layoutDesc.entries = entries;
  p.layout = BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(g_device, &layoutDesc));
  WGPUBindGroupLayout layout = p.layout.get();
  WGPUPipelineLayoutDescriptor pipelineLayoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipelineLayoutDesc.label = label(name);
  pipelineLayoutDesc.bindGroupLayoutCount = 1;
  pipelineLayoutDesc.bindGroupLayouts = &layout;
  const PipelineLayoutRef pipelineLayout =
      PipelineLayoutRef::adopt(wgpuDeviceCreatePipelineLayout(g_device, &pipelineLayoutDesc));

  const ShaderModuleRef module = create_wgsl_module(name, wgsl);

  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.layout = pipelineLayout.get();
  desc.compute.module = module.get();
  desc.compute.entryPoint = label("cs_main");
  p.pipeline = ComputePipelineRef::adopt(wgpuDeviceCreateComputePipeline(g_device, &desc));
  return p;
}

// Binding numbers and types here have to agree with the WGSL and with the entries in
// dispatch_efb_gather; a change to one needs the others.
Pipeline init_efb_gather() {
  const WGPUBindGroupLayoutEntry entries[] = {
      texture_entry(0, WGPUTextureSampleType_Depth),
      texture_entry(1, WGPUTextureSampleType_UnfilterableFloat),
      buffer_entry(2, WGPUBufferBindingType_ReadOnlyStorage),
      buffer_entry(3, WGPUBufferBindingType_Uniform),
      buffer_entry(4, WGPUBufferBindingType_Storage),
  };
  return create_pipeline("Readback EFB Gather", "Readback EFB Gather Bind Group Layout", efb_gather_wgsl(), entries,
                         std::size(entries));
}

// The counterpart for dispatch_copy_pack: no storage input, since a copy's parameters fit in one
// uniform range.
Pipeline init_copy_pack() {
  const WGPUBindGroupLayoutEntry entries[] = {
      texture_entry(0, WGPUTextureSampleType_UnfilterableFloat),
      buffer_entry(1, WGPUBufferBindingType_Uniform),
      buffer_entry(2, WGPUBufferBindingType_Storage),
  };
  return create_pipeline("Readback Copy Pack", "Readback Copy Pack Bind Group Layout", copy_pack_wgsl(), entries,
                         std::size(entries));
}

WGPUBindGroupEntry texture_binding(uint32_t binding, WGPUTextureView view) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.textureView = view;
  return entry;
}
WGPUBindGroupEntry buffer_binding(uint32_t binding, WGPUBuffer buffer, uint64_t offset, uint64_t size) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.buffer = buffer;
  entry.offset = offset;
  entry.size = size;
  return entry;
}

BindGroupRef make_bind_group(const char* name, const Pipeline& p, const WGPUBindGroupEntry* entries,
                             size_t count) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.layout = p.layout.get();
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupRef::adopt(wgpuDeviceCreateBindGroup(g_device, &desc));
}

ComputePassEncoderRef begin_compute(WGPUCommandEncoder encoder, const char* name, const Pipeline& p) {
  WGPUComputePassDescriptor desc = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
  desc.label = label(name);
  ComputePassEncoderRef pass = ComputePassEncoderRef::adopt(wgpuCommandEncoderBeginComputePass(encoder, &desc));
  wgpuComputePassEncoderSetPipeline(pass.get(), p.pipeline.get());
  return pass;
}

void dispatch_words(WGPUComputePassEncoder pass, uint64_t words) {
  const DispatchSize size = dispatch_size(words);
  wgpuComputePassEncoderDispatchWorkgroups(pass, size.x, size.y, 1);
}

struct Mapping {
  std::shared_ptr<Job> job;
  BufferRef buffer;
};

// Runs on failure as well as success. The unique_ptr takes over the Mapping allocated in
// map_result, so every return frees it and drops its reference to the job.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  const std::unique_ptr<Mapping> m(static_cast<Mapping*>(userdata1));
  if (status != WGPUMapAsyncStatus_Success) {
    report_capture_failure(
        fmt::format("buffer mapping {}: {}", kestrel::gpu::map_async_status_name(status), kestrel::gpu::to_view(message)));
    return;  // the buffer is released, not pooled
  }
  const Job& job = *m->job;
  // Only outputSize bytes were mapped; the buffer itself is usually larger, being rounded up.
  const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(m->buffer.get(), 0, job.outputSize));
  if (bytes != nullptr) {
    publish(job, bytes, job.outputSize);
  } else {
    report_capture_failure("mapped range unavailable");
  }
  // Unmapping ends the life of the pointer, so it follows publish. It precedes the return to the
  // pool because a mapped buffer cannot be used by a later submission.
  wgpuBufferUnmap(m->buffer.get());
  return_staging_buffer(std::move(m->buffer), job.stagingSize);
}

// After the frame's submission: the staging buffer leaves the job for the map.
void map_result(const std::shared_ptr<Job>& job) {
  // Ownership passes through userdata1 to on_mapped. Moving staging out also keeps the job's
  // destructor from returning a buffer whose map is pending.
  auto* m = new Mapping{job, std::move(job->staging)};
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  // Never spontaneous: a device destroyed with the map pending would call back
  // from inside the buffer's own destruction, where dropping the last
  // reference frees it under Dawn's feet.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = on_mapped;
  info.userdata1 = m;
  wgpuBufferMapAsync(m->buffer.get(), WGPUMapMode_Read, 0, job->outputSize, info);
}

}  // namespace

// An early return leaves readback unavailable, and encode_job then reports each job as failed.
void initialize() {
  if (!kestrel::gpu::g_features.coreFeaturesAndLimits) {
    ReadbackLog.info("Asynchronous readback is unavailable without core WebGPU features");
    return;
  }
  // The texture bindings are declared as single-sample 2D views, which a multisampled attachment
  // cannot fill.
  if (kestrel::gpu::g_graphicsConfig.msaaSamples > 1) {
    ReadbackLog.info("Asynchronous readback is unavailable with MSAA");
    return;
  }
  if (g_passes == nullptr) g_passes = new PassState;
  g_passes->gather = init_efb_gather();
  g_passes->pack = init_copy_pack();
  // Last, so that availability is not announced before both pipelines are assigned.
  set_available(true);
}

void shutdown() {
  // Cleared before the pool is emptied: a buffer returned afterwards is released instead of
  // refilling it.
  set_available(false);
  if (g_passes != nullptr) {
    delete g_passes;
    g_passes = nullptr;
  }
  StagingPool& p = pool();
  // Declared before the lock so that it is destroyed after it; the buffers are then released with
  // the mutex free.
  std::list<std::pair<uint64_t, BufferRef>> released;
  const std::lock_guard lock(p.mutex);
  released.swap(p.entries);
  p.total = 0;
}

// Rounding makes jobs of similar size share pool entries: 300 becomes 512, while 0 to 256 become
// 256.
uint64_t power_of_two_size(uint64_t n) { return std::bit_ceil(std::max<uint64_t>(n, 256)); }

// The buffer only grows. Growth replaces it and loses its contents, so this must run before the
// work that writes to it is encoded. Commands already encoded keep the old buffer alive through
// WebGPU's own references.
void ensure_pack_buffer(uint64_t bytes) {
  if (g_passes == nullptr || g_passes->packCapacity >= bytes) return;
  const uint64_t size = power_of_two_size(bytes);
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = label("Readback Pack Buffer");
  desc.size = size;
  desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
  g_passes->packBuffer = BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));
  g_passes->packCapacity = size;
}

uint64_t pack_buffer_capacity() { return g_passes == nullptr ? 0 : g_passes->packCapacity; }

// Reuses a buffer only on an exact size match, which is why callers pass a rounded size. A new one
// is created outside the lock. WebGPU allows MapRead together with CopyDst alone, so shaders
// cannot write here directly and the pack buffer is needed.
BufferRef take_staging_buffer(uint64_t bytes) {
  StagingPool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    for (auto it = p.entries.begin(); it != p.entries.end(); ++it) {
      if (it->first != bytes) continue;
      BufferRef buffer = std::move(it->second);
      p.entries.erase(it);
      p.total -= bytes;
      return buffer;
    }
  }
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = label("Readback Staging Buffer");
  desc.size = bytes;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  return BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));
}

// bytes must be the buffer's real size, because it becomes the key for the next take and counts
// toward the capacity.
void return_staging_buffer(BufferRef buffer, uint64_t bytes) {
  StagingPool& p = pool();
  const std::lock_guard lock(p.mutex);
  if (!is_available() || p.total + bytes > kStagingPoolCapacity) return;  // released on return
  p.entries.emplace_back(bytes, std::move(buffer));
  p.total += bytes;
}

uint64_t pooled_staging_bytes() {
  StagingPool& p = pool();
  const std::lock_guard lock(p.mutex);
  return p.total;
}

// One group covers 64 words and WebGPU's default limit is 65535 groups per dimension. 130 words
// need 3 groups, so 3 x 1. 6,400,000 words need 100,000, which becomes 65535 x 2; the surplus
// groups mean the shader has to ignore indices past its count. Zero words still give 1 x 1.
DispatchSize dispatch_size(uint64_t words) {
  const uint64_t groups = (words + 63) / 64;
  const auto x = uint32_t(std::clamp<uint64_t>(groups, 1, 65535));
  const auto y = uint32_t(std::max<uint64_t>((groups + 65534) / 65535, 1));
  return {x, y};
}

// The job's inputs are ranges of the frame's shared buffers, while the output binding is limited
// to outputSize although the pack buffer may be larger. One point is one word, so the job count
// serves as the word count.
void dispatch_efb_gather(WGPUCommandEncoder encoder, const Job& job, WGPUBuffer packBuffer) {
  const SharedResources& shared = *shared_resources();
  const WGPUBindGroupEntry entries[] = {
      texture_binding(0, job.depthView.get()),
      texture_binding(1, job.colorView.get()),
      buffer_binding(2, shared.storageBuffer.get(), job.gatherJobs.offset, job.gatherJobs.size),
      buffer_binding(3, shared.uniformBuffer.get(), job.gatherParams.offset, sizeof(GatherParams)),
      buffer_binding(4, packBuffer, 0, job.outputSize),
  };
  const BindGroupRef group =
      make_bind_group("Readback EFB Gather Bind Group", g_passes->gather, entries, std::size(entries));
  const ComputePassEncoderRef pass = begin_compute(encoder, "Readback EFB Gather", g_passes->gather);
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  dispatch_words(pass.get(), job.gatherJobCount);
  wgpuComputePassEncoderEnd(pass.get());
}

// All copies run in one pass with a bind group each. Each binds the whole output from offset 0,
// and its PackParams hold the word where its own part starts.
void dispatch_copy_pack(WGPUCommandEncoder encoder, const Job& job, WGPUBuffer packBuffer) {
  const SharedResources& shared = *shared_resources();
  const ComputePassEncoderRef pass = begin_compute(encoder, "Readback Copy Pack", g_passes->pack);
  for (const CopyPack& pack : job.copyPacks) {
    const WGPUBindGroupEntry entries[] = {
        texture_binding(0, pack.view.get()),
        buffer_binding(1, shared.uniformBuffer.get(), pack.params.offset, sizeof(PackParams)),
        buffer_binding(2, packBuffer, 0, job.outputSize),
    };
    const BindGroupRef group =
        make_bind_group("Readback Copy Pack Bind Group", g_passes->pack, entries, std::size(entries));
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    dispatch_words(pass.get(), pack.wordCount);
  }
  wgpuComputePassEncoderEnd(pass.get());
}

void encode_job(WGPUCommandEncoder encoder, detail::FramePacket& packet, const std::shared_ptr<Job>& job) {
  if (!is_available() || g_passes == nullptr) {
    report_capture_failure("readback GPU resources are not initialized");
    return;
  }
  // Must precede packBuffer.get() below, as growth replaces the handle.
  ensure_pack_buffer(job->outputSize);
  // Kept in the job because the buffer goes back to the pool under this size, not outputSize.
  job->stagingSize = power_of_two_size(job->outputSize);
  job->staging = take_staging_buffer(job->stagingSize);
  if (job->kind == JobKind_CopyReadback) {
    dispatch_copy_pack(encoder, *job, g_passes->packBuffer.get());
  } else {
    dispatch_efb_gather(encoder, *job, g_passes->packBuffer.get());
  }
  // The size must be a multiple of 4 for WebGPU; both job kinds size their output in whole words.
  wgpuCommandEncoderCopyBufferToBuffer(encoder, g_passes->packBuffer.get(), 0, job->staging.get(), 0,
                                       job->outputSize);
  // The map waits for this callback because a buffer with a map pending may not be used in a
  // submission. The captured pointer keeps the job, with its views and staging buffer, alive until
  // then.
  packet.completionCallbacks.emplace_back([job] { map_result(job); });
}

}  // namespace kestrel::gfx::readback::gpu
