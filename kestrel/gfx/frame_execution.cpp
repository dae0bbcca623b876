/*
 * Encodes the ops of a frame packet into the frame's command encoder, one execute_op call per op.
 * Each call first brings the shared buffers and destination textures up to what was staged when
 * the op was recorded, then encodes the op's own work by kind. The packet carries the progress
 * from op to op, as copied bytes per window and uploads issued. Those counts only move forward, so
 * ops must run in the order they were recorded.
 */
#include "kestrel/gfx/frame_execution.h"

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/profiler.h"
#include "kestrel/gfx/readback_gpu.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/staging_layout.h"
#include "kestrel/gfx/type_registry.h"

namespace kestrel::gfx {

namespace {

constexpr uint64_t align_down4(uint64_t v) { return v & ~uint64_t{3}; }
constexpr uint64_t align_up4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }
constexpr uint32_t align_up256(uint32_t v) { return uint32_t((uint64_t(v) + 255) & ~uint64_t{255}); }

// `copied` is how far earlier ops got, `opSize` the window's size when this op was recorded.
// WebGPU wants copy offsets and sizes in multiples of 4, so with 10 bytes copied and an op at 21
// the range is 8 to 24. `copied` then becomes 21, not 24: the next copy starts at 20 and takes in
// whatever was written at 21 to 23 since.
void copy_window(WGPUCommandEncoder encoder, WGPUBuffer staging, uint64_t windowOffset,
                 WGPUBuffer shared, uint32_t& copied, uint32_t opSize) {
  if (opSize <= copied) return;
  const uint64_t from = align_down4(copied);
  const uint64_t to = align_up4(opSize);
  wgpuCommandEncoderCopyBufferToBuffer(encoder, staging, windowOffset + from, shared, from, to - from);
  copied = opSize;
}

}  // namespace

void execute_op(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op) {
  // Must come first: the op's commands read these buffers and textures, and a copy cannot be
  // encoded inside a render pass.
  copy_staging_data(encoder, packet, op);
  switch (op.kind) {
    case detail::OpKind_RenderPass:
      if (op.pass != nullptr) execute_render_pass(encoder, *op.pass, op.index);
      break;
    case detail::OpKind_TextureCopy:
      if (op.copy != nullptr) {
        copy_texture(encoder, "Texture copy", op.copy->source, op.copy->destination, op.copy->size);
      }
      break;
    case detail::OpKind_EncoderTask:
      if (op.task != nullptr) execute_encoder_task(encoder, packet, *op.task);
      break;
    case detail::OpKind_ReadbackJob:
      if (op.job != nullptr) readback::gpu::encode_job(encoder, packet, *op.job);
      break;
    default: break;
  }
}

void execute_encoder_task(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::EncoderTask& task) {
  const std::optional<EncoderTaskType> type = find_encoder_task_type(task.type);
  if (!type) return;
  type->task(make_encoder_task_context(), encoder, task.payload, task.payloadSize, type->userData);
  if (type->completion == nullptr) return;
  // Captures the task by value: finish_frame resets the packet before it hands the callbacks to
  // the present job, so a reference into the packet would dangle.
  packet.completionCallbacks.push_back([payload = task, completion = type->completion, userData = type->userData] {
    const CompletionContext done{DeviceRef::share(gpu::g_device), QueueRef::share(gpu::g_queue)};
    completion(done, payload.payload, payload.payloadSize, userData);
  });
}

void copy_texture(WGPUCommandEncoder encoder, const char* zoneName, const WGPUTexelCopyTextureInfo& source,
                  const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size) {
  const ProfilerZone zone = profiler_begin_zone(encoder, zoneName);
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
  profiler_end_zone(zone);
}

EncoderTaskContext make_encoder_task_context() {
  const SharedResources& shared = *shared_resources();
  return {DeviceRef::share(gpu::g_device), QueueRef::share(gpu::g_queue), shared.vertexBuffer,
          shared.indexBuffer, shared.uniformBuffer, shared.storageBuffer};
}

void copy_staging_data(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op) {
  const bool grew = op.vertexSize > packet.copiedVertexBytes || op.uniformSize > packet.copiedUniformBytes ||
                    op.indexSize > packet.copiedIndexBytes || op.storageSize > packet.copiedStorageBytes;
  if (!grew && op.uploadCount <= packet.issuedUploads) return;

  const ProfilerZone zone = profiler_begin_zone(encoder, "Staging copies");
  WGPUBuffer staging = staging_buffer(uint32_t(packet.stagingSlot));
  const SharedResources& shared = *shared_resources();
  copy_window(encoder, staging, kVertexWindow.offset, shared.vertexBuffer.get(), packet.copiedVertexBytes,
              op.vertexSize);
  copy_window(encoder, staging, kUniformWindow.offset, shared.uniformBuffer.get(), packet.copiedUniformBytes,
              op.uniformSize);
  copy_window(encoder, staging, kIndexWindow.offset, shared.indexBuffer.get(), packet.copiedIndexBytes,
              op.indexSize);
  copy_window(encoder, staging, kStorageWindow.offset, shared.storageBuffer.get(), packet.copiedStorageBytes,
              op.storageSize);

  // Each op lists the frame's uploads from the first one on, so an index means the same upload in
  // every op. After an op with 2 uploads, one with 5 issues only 2, 3 and 4.
  for (uint64_t i = packet.issuedUploads; i < op.uploadCount && i < op.uploads.size(); ++i) {
    const detail::TextureUpload& upload = *op.uploads[i];
    WGPUTexelCopyBufferInfo source = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    if (upload.overflowBuffer) {
      source.buffer = upload.overflowBuffer.get();
      source.layout.offset = upload.offset;
    } else {
      source.buffer = staging;
      source.layout.offset = kTextureStagingWindow.offset + upload.offset;
    }
    // Must equal the pitch the rows were written with (row_pitch when staging): rows of 300 bytes
    // lie 512 apart, and another value here would read them skewed.
    source.layout.bytesPerRow = align_up256(upload.rowBytes);
    source.layout.rowsPerImage = upload.rows;
    wgpuCommandEncoderCopyBufferToTexture(encoder, &source, &upload.destination, &upload.size);
  }
  if (op.uploadCount > packet.issuedUploads) packet.issuedUploads = op.uploadCount;
  packet.seenTextureStagingBytes = op.textureStagingSize;
  profiler_end_zone(zone);
}

}  // namespace kestrel::gfx
