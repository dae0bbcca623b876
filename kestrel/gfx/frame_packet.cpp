/*
 * Records draw data, texture uploads, passes and texture copies into the current frame packet and
 * posts the finished work to the render worker. Pushed bytes land in the packet's staging windows;
 * uploads that do not fit there get a buffer of their own, within a budget per frame, or are
 * dropped. Closing a pass or pushing a texture copy makes an op, which notes how full each window
 * is and which uploads are pending, so the worker knows what to copy before it. Whatever an op
 * needs must therefore be pushed before the op is made, and all of it between begin_frame and
 * end_frame.
 */
#include "kestrel/gfx/frame_packet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/staging_layout.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/checked_math.h"

namespace kestrel::gfx {

namespace {

// Buffer-to-texture copies need rows on 256-byte boundaries.
constexpr uint64_t kRowPitchAlignment = 256;
// Overflow buffers one frame may allocate: uploads past it are dropped.
constexpr uint64_t kOverflowBytesPerFrame = 256 * kMiB;
// The number is spelled out in the text, so the assertion below breaks the build when the constant
// changes without it.
constexpr const char* kLaterDropsCounted = "later drops are counted until 60 frames pass without one";
static_assert(detail::kQuietFramesAfterDrops == 60);

// Takes a deque on purpose: ops keep these pointers while recording appends more items, and
// appending to a deque leaves its existing elements in place, where a vector could move them.
template <typename T>
T* item_at(std::deque<T>& items, uint32_t index) {
  return index < items.size() ? &items[index] : nullptr;
}

// The device's alignment, or none before the limits were read.
uint64_t device_alignment(uint32_t limit) {
  return limit == 0 || limit == WGPU_LIMIT_U32_UNDEFINED ? 0 : limit;
}

// `window` is a member pointer, so it can be named before a packet is known to exist; outside a
// frame the result is an empty range.
BufferRange push_to(ByteBuffer detail::FramePacket::*window, const char* name, const void* data, uint64_t size,
                    uint64_t alignment, uint64_t keepFree = 0) {
  if (!check_active_frame(name)) return {};
  return (get_current_packet()->*window).append(data, size, alignment, keepFree);
}

// Source rows are packed, target rows lie `pitch` apart: with 300-byte rows and a pitch of 512,
// row 1 is read at 300 and written at 512. The padding between rows is left unwritten.
void copy_rows(uint8_t* to, const uint8_t* from, uint32_t rowBytes, uint32_t rows, uint64_t pitch) {
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(to + row * pitch, from + uint64_t(row) * rowBytes, rowBytes);
  }
}

// A mapped-at-creation buffer holding the rows, unmapped and ready to copy from.
BufferRef make_overflow_buffer(const uint8_t* data, uint32_t rowBytes, uint32_t rows, uint64_t pitch,
                               uint64_t total) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu::label("Overflow Texture Upload Buffer");
  desc.size = total;
  desc.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
  // Mapping at creation avoids waiting for a map callback. It needs a size that is a multiple of
  // 4, which `total` is, as a multiple of the 256-byte row alignment.
  desc.mappedAtCreation = WGPU_TRUE;
  BufferRef buffer = BufferRef::adopt(wgpuDeviceCreateBuffer(gpu::g_device, &desc));
  if (!buffer) return {};
  auto* mapped = static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer.get(), 0, size_t(total)));
  if (mapped == nullptr) return {};
  copy_rows(mapped, data, rowBytes, rows, pitch);
  wgpuBufferUnmap(buffer.get());
  return buffer;
}

// Whether the rows hold the whole copy in the texture's format: one row of
// blocks per row, each row as wide as the extent's blocks, one layer.
bool rows_cover_copy(WGPUTexture texture, uint32_t rowBytes, uint32_t rows, const WGPUExtent3D& size) {
  // For a format with 4x4 blocks of 8 bytes, a 10x6 copy needs 3 blocks, so 24 bytes, per row and
  // 2 rows.
  const TexelBlockInfo info = texel_block_info(wgpuTextureGetFormat(texture));
  const uint64_t rowNeeded = div_ceil(size.width, info.blockWidth) * info.bytesPerBlock;
  return size.depthOrArrayLayers <= 1 && rowNeeded <= rowBytes && div_ceil(size.height, info.blockHeight) <= rows;
}

// The largest buffer the device can create; the overflow path cannot go beyond it.
uint64_t largest_buffer() {
  const uint64_t limit = shared_resources()->limits.maxBufferSize;
  return limit == WGPU_LIMIT_U64_UNDEFINED || limit == 0 ? 256 * kMiB : limit;
}

// A run of frames dropping uploads: a game over the budget drops them at
// every resolve, frame after frame. Recording thread.
struct DroppedUploads {
  uint64_t count = 0;
  uint64_t frames = 0;
  uint64_t lastSerial = 0;
};

DroppedUploads& dropped_uploads() {
  static DroppedUploads d;
  return d;
}

// Counts a drop; true for the first of a run, the only one logged in full.
bool first_drop(const detail::FramePacket& packet) {
  // Two drops in frame 7 and one in frame 8 give a count of 3 over 2 frames, and only the first
  // returns true. Testing the count as well makes a new run count its first frame whatever
  // `lastSerial` holds.
  DroppedUploads& d = dropped_uploads();
  if (d.count == 0 || d.lastSerial != packet.serial) ++d.frames;
  d.lastSerial = packet.serial;
  return d.count++ == 0;
}

}  // namespace

namespace detail {

void settle_dropped_uploads(uint64_t serial) {
  const DroppedUploads& d = dropped_uploads();
  // With the last drop in frame 100, the run ends when frame 160 does. The subtraction is
  // unsigned, so `serial` must not be below `lastSerial`; shutdown clears the run, and initialize
  // starts the serials at 1 again.
  if (d.count > 0 && serial - d.lastSerial >= kQuietFramesAfterDrops) finish_dropped_uploads();
}

void finish_dropped_uploads() {
  DroppedUploads& d = dropped_uploads();
  // A single drop was already logged in full by first_drop, so only longer runs get a summary. The
  // reset below makes the next drop a first one again.
  if (d.count > 1) Log.warn("stage_texture_upload: {} uploads dropped over {} frames", d.count, d.frames);
  d = {};
}

Op make_op(FramePacket& packet, uint8_t kind, uint32_t index) {
  Op op;
  op.kind = kind;
  op.index = index;
  switch (kind) {
    case OpKind_RenderPass: op.pass = item_at(packet.passes, index); break;
    case OpKind_TextureCopy: op.copy = item_at(packet.textureCopies, index); break;
    case OpKind_EncoderTask: op.task = item_at(packet.encoderTasks, index); break;
    case OpKind_ReadbackJob: op.job = item_at(packet.readbackJobs, index); break;
    default: break;
  }
  // Totals since the frame began, not this op's share: if the vertex window holds 100 bytes at one
  // op and 160 at the next, copy_window copies bytes 100 to 159 for the second.
  op.vertexSize = uint32_t(packet.vertices.size());
  op.uniformSize = uint32_t(packet.uniforms.size());
  op.indexSize = uint32_t(packet.indices.size());
  op.storageSize = uint32_t(packet.storage.size());
  op.textureStagingSize = uint32_t(packet.textureStaging.size());
  op.uploadCount = packet.pendingUploads.size();
  op.uploads.reserve(packet.pendingUploads.size());
  // Includes uploads that earlier ops already issue; the worker skips those by count. It reads
  // this list rather than the packet's container, which recording may be extending at the same
  // time.
  for (TextureUpload& upload : packet.pendingUploads) op.uploads.push_back(&upload);
  return op;
}

void enqueue_op(FramePacket& packet, uint32_t opIndex) {
  if (opIndex >= packet.ops.size()) return;
  // The op is copied because `ops` may grow while the job waits. The packet is taken by address,
  // which holds because its slot is released only by the end-frame job, posted after the frame's
  // ops.
  render_worker::post_op(packet.serial, opIndex, [p = &packet, op = packet.ops[opIndex]] {
    // An op without an item makes no staging copies either, but the packet's counts stay put, so
    // the next op that runs picks those bytes up.
    if (!op.pass && !op.copy && !op.task && !op.job) return;
    // This Dawn build crashes encoding passes with objects made after a loss.
    if (gpu::g_deviceLost) return;
    // The encoder is looked up here, when the job runs, because the begin-frame job creates it on
    // the worker.
    execute_op(p->encoder.get(), *p, op);
  });
}

}  // namespace detail

bool check_active_frame(const char* functionName) {
  if (get_current_packet() != nullptr) return true;
  Log.warn("{}: called outside an active frame", functionName);
  return false;
}

BufferRange push_verts(const void* data, uint64_t size, uint64_t alignment) {
  return push_to(&detail::FramePacket::vertices, "push_verts", data, size, alignment);
}

BufferRange push_indices(const void* data, uint64_t size, uint64_t alignment) {
  return push_to(&detail::FramePacket::indices, "push_indices", data, size, alignment);
}

BufferRange push_uniform(const void* data, uint64_t size) {
  const uint64_t alignment = device_alignment(shared_resources()->limits.minUniformBufferOffsetAlignment);
  // Each block is bound with the uniform binding's window at its offset, and
  // `finish` keeps that window free after the last block: a block closer to the
  // end would be bound past the buffer and fail the whole frame's validation.
  return push_to(&detail::FramePacket::uniforms, "push_uniform", data, size, alignment, kUniformBindingSize);
}

BufferRange push_storage(const void* data, uint64_t size) {
  const uint64_t alignment = device_alignment(shared_resources()->limits.minStorageBufferOffsetAlignment);
  return push_to(&detail::FramePacket::storage, "push_storage", data, size, alignment);
}

uint32_t align_uniform_size(uint32_t size) {
  const uint64_t alignment = device_alignment(shared_resources()->limits.minUniformBufferOffsetAlignment);
  // Without this return an alignment of 0 would turn the mask below into 0 and every size with it.
  // With 256, a size of 300 becomes 512.
  if (alignment == 0) return size;
  return uint32_t((uint64_t(size) + alignment - 1) & ~(alignment - 1));
}

namespace {

uint64_t row_pitch(uint32_t rowBytes) {
  return (uint64_t(rowBytes) + kRowPitchAlignment - 1) & ~(kRowPitchAlignment - 1);
}

// Bytes the texture-staging window may still take this frame.
uint64_t window_room(const ByteBuffer& window) {
  const uint64_t room = window.owned() ? kTextureStagingWindow.capacity
                                       : std::min(kTextureStagingWindow.capacity, window.capacity());
  // The inner min stops the unsigned subtraction from wrapping to a huge room when the window is
  // already past the limit.
  return room - std::min(room, window.size());
}

// The checks every upload passes before a byte is copied; `data` bytes were given.
bool upload_allowed(const char* name, uint64_t data, uint32_t rowBytes, uint32_t rows,
                    const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size) {
  // Has to come before rows_cover_copy, which asks the texture for its format.
  if (destination.texture == nullptr) {
    Log.error("{}: no destination texture", name);
    return false;
  }
  // 64-bit sizes: a 32-bit product of guest-sized rows could wrap to a small buffer.
  if (data < uint64_t(rowBytes) * rows) {
    Log.error("{}: {} rows of {} bytes need more than the {} bytes given", name, rows, rowBytes, data);
    return false;
  }
  // Caught here because a copy that fails validation on the worker would make the frame's whole
  // command buffer invalid.
  if (!rows_cover_copy(destination.texture, rowBytes, rows, size)) {
    Log.error("{}: {} rows of {} bytes do not cover a {}x{}x{} copy", name, rows, rowBytes, size.width,
              size.height, size.depthOrArrayLayers);
    return false;
  }
  return true;
}

detail::TextureUpload make_upload(uint32_t rowBytes, uint32_t rows, const WGPUTexelCopyTextureInfo& destination,
                                  const WGPUExtent3D& size) {
  detail::TextureUpload upload;
  upload.rowBytes = rowBytes;
  upload.rows = rows;
  upload.destination = destination;
  upload.size = size;
  // The destination holds only a raw handle; this reference keeps the texture alive until the
  // worker has encoded the copy, even if the caller lets go of it.
  upload.texture = TextureRefHandle::share(destination.texture);
  return upload;
}

}  // namespace

bool stage_texture_upload(std::span<const uint8_t> data, uint32_t rowBytes, uint32_t rows,
                          const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size) {
  if (!check_active_frame("stage_texture_upload")) return false;
  if (!upload_allowed("stage_texture_upload", data.size(), rowBytes, rows, destination, size)) return false;
  const uint64_t pitch = row_pitch(rowBytes);
  const uint64_t total = pitch * rows;
  detail::FramePacket& packet = *get_current_packet();
  detail::TextureUpload upload = make_upload(rowBytes, rows, destination, size);

  ByteBuffer& window = packet.textureStaging;
  if (total <= window_room(window)) {
    const BufferRange range = window.allocate(total);
    copy_rows(window.data() + range.offset, data.data(), rowBytes, rows, pitch);
    upload.offset = range.offset;
  } else if (total > largest_buffer()) {
    if (first_drop(packet)) {
      Log.error("stage_texture_upload: upload of {} bytes ({} rows at {} bytes) exceeds the largest buffer {}; {}",
                total, rows, pitch, largest_buffer(), kLaterDropsCounted);
    }
    return false;
  } else if (packet.overflowBytes + total > kOverflowBytesPerFrame) {
    // With 200 MiB already in overflow buffers, 60 MiB more would pass the 256 MiB budget and is
    // dropped. A dropped upload adds nothing to the total, so a later one of 50 MiB still fits.
    if (first_drop(packet)) {
      Log.error("stage_texture_upload: upload of {} bytes dropped: this frame's overflow buffers already hold {} "
                "of at most {} bytes; {}",
                total, packet.overflowBytes, kOverflowBytesPerFrame, kLaterDropsCounted);
    }
    return false;
  } else {
    upload.overflowBuffer = make_overflow_buffer(data.data(), rowBytes, rows, pitch, total);
    if (!upload.overflowBuffer) {
      if (first_drop(packet)) {
        Log.error("stage_texture_upload: an overflow buffer of {} bytes could not be made; {}", total,
                  kLaterDropsCounted);
      }
      return false;
    }
    packet.overflowBytes += total;
    upload.offset = 0;
  }
  push_texture_upload(std::move(upload));
  return true;
}

StagedRows reserve_texture_rows(uint32_t rowBytes, uint32_t rows) {
  if (get_current_packet() == nullptr) return {};
  const uint64_t pitch = row_pitch(rowBytes);
  // The caller writes packed rows straight into the window, so several rows work only when they
  // need no padding: two rows of 512 bytes pass, two of 300 do not, a single one of 300 does. A
  // refusal is neither logged nor counted as a drop.
  if (rows == 0 || (rows > 1 && pitch != rowBytes)) return {};
  ByteBuffer& window = get_current_packet()->textureStaging;
  if (pitch * rows > window_room(window)) return {};
  const BufferRange range = window.allocate(pitch * rows);
  if (range.size == 0) return {};
  return {{window.data() + range.offset, size_t(uint64_t(rowBytes) * rows)}, range.offset};
}

// Queues rows the caller has already written, so nothing is copied. `staged` must come from
// reserve_texture_rows in the same frame, since its offset refers to that packet's window.
void push_reserved_upload(const StagedRows& staged, uint32_t rowBytes, uint32_t rows,
                          const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size) {
  if (!check_active_frame("push_reserved_upload")) return;
  if (!upload_allowed("push_reserved_upload", staged.bytes.size(), rowBytes, rows, destination, size)) return;
  detail::TextureUpload upload = make_upload(rowBytes, rows, destination, size);
  upload.offset = staged.offset;
  push_texture_upload(std::move(upload));
}

void push_texture_upload(detail::TextureUpload&& upload) {
  if (!check_active_frame("push_texture_upload")) return;
  const detail::RecordingState& r = detail::recording();
  detail::FramePacket& packet = *r.currentPacket;
  // A sealed pass has its op, and with it its list of uploads, already made; an upload added now
  // would reach the texture only after the pass had used it.
  if (r.currentPassIndex < packet.passes.size() && packet.passes[r.currentPassIndex].sealed) {
    Log.fatal("Attempted to append texture upload to sealed render pass {}", r.currentPassIndex);
  }
  packet.pendingUploads.push_back(std::move(upload));
}

void count_merged_draw() {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket != nullptr) ++r.mergedDrawCount;
}

// Seals the pass and posts it to the worker, which may start on it at once through a pointer, so
// nothing may be recorded into the pass afterwards. The op has to be in `ops` before enqueue_op
// looks it up by index. The current pass index is left alone: resetting it is up to the caller.
void close_pass(uint32_t passIndex) {
  detail::FramePacket* packet = get_current_packet();
  if (packet == nullptr || passIndex >= packet->passes.size()) {
    Log.warn("close_pass: no pass {} in the current frame", passIndex);
    return;
  }
  packet->passes[passIndex].sealed = true;
  const auto opIndex = uint32_t(packet->ops.size());
  packet->ops.push_back(detail::make_op(*packet, detail::OpKind_RenderPass, passIndex));
  detail::enqueue_op(*packet, opIndex);
}

void push_texture_copy(const WGPUTexelCopyTextureInfo& source, const WGPUTexelCopyTextureInfo& destination,
                       const WGPUExtent3D& size) {
  if (!check_active_frame("push_texture_copy")) return;
  detail::RecordingState& r = detail::recording();
  detail::FramePacket& packet = *r.currentPacket;
  // A texture copy cannot be encoded inside a render pass, and it may read what the open pass
  // draws, so that pass is closed and posted ahead of it.
  if (r.currentPassIndex != detail::kNoPass) {
    close_pass(r.currentPassIndex);
    // Left at the sealed pass, the index would make the next texture upload a fatal error.
    r.currentPassIndex = detail::kNoPass;
  }
  detail::TextureCopy& copy = packet.textureCopies.emplace_back();
  copy.source = source;
  copy.destination = destination;
  copy.size = size;
  copy.sourceTexture = TextureRefHandle::share(source.texture);
  copy.destinationTexture = TextureRefHandle::share(destination.texture);
  const auto opIndex = uint32_t(packet.ops.size());
  packet.ops.push_back(detail::make_op(packet, detail::OpKind_TextureCopy, uint32_t(packet.textureCopies.size() - 1)));
  detail::enqueue_op(packet, opIndex);
}

}  // namespace kestrel::gfx
