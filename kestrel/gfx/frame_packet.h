#pragma once
// Everything the GPU needs for one frame: passes and other GPU work in
// recording order, the five data windows, texture uploads, the encoder and the
// callbacks to run once the frame is done. Each closed piece of work becomes an
// op that is posted to the render worker at once, with how far every window had
// been written, so encoding overlaps recording.
//
// Threads: the recording thread (the FIFO processor, or the main thread at frame
// begin and end) appends; the render worker reads only finished items through
// pointers that stay put (double-ended queues never move their elements) and
// writes the copied-bytes fields, `issuedUploads`, `encoder` and
// `completionCallbacks`. Nothing is locked.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/render_pass.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx::readback {
struct Job;
}

namespace kestrel::gfx::detail {

// One texture write staged for the GPU. Holds its own references to the
// destination texture and to the overflow buffer.
struct TextureUpload {
  uint64_t offset = 0;    // in the texture-staging window, or 0 in the overflow buffer
  uint32_t rowBytes = 0;  // the caller's row length; the copy rounds it up to 256
  uint32_t rows = 0;
  WGPUTexelCopyTextureInfo destination{};
  WGPUExtent3D size{0, 1, 1};
  TextureRefHandle texture;  // keeps destination.texture alive
  BufferRef overflowBuffer;  // null while the data lies in the window
};

// A texture-to-texture copy; holds references to both textures.
struct TextureCopy {
  WGPUTexelCopyTextureInfo source{};
  WGPUTexelCopyTextureInfo destination{};
  WGPUExtent3D size{0, 1, 1};
  TextureRefHandle sourceTexture;
  TextureRefHandle destinationTexture;
};

struct EncoderTask {
  uint64_t type = 0;  // encoder-task type handle
  uint8_t payload[128] = {};
  uint64_t payloadSize = 0;
};

enum OpKind : uint8_t {
  OpKind_RenderPass = 0,
  OpKind_TextureCopy = 1,
  OpKind_EncoderTask = 2,
  OpKind_ReadbackJob = 3,
};

// One streamed unit of GPU work, with the state of the windows when it was made.
struct Op {
  uint8_t kind = OpKind_RenderPass;
  uint32_t index = 0;  // of the item in the deque of its kind
  // The one of its kind is set; null when the index was out of range.
  RenderPass* pass = nullptr;
  TextureCopy* copy = nullptr;
  EncoderTask* task = nullptr;
  std::shared_ptr<readback::Job>* job = nullptr;
  uint32_t vertexSize = 0;
  uint32_t uniformSize = 0;
  uint32_t indexSize = 0;
  uint32_t storageSize = 0;
  uint32_t textureStagingSize = 0;
  uint64_t uploadCount = 0;
  std::vector<TextureUpload*> uploads;  // every upload recorded so far, in order
};

struct FrameStats {
  uint32_t drawCount = 0;
  uint32_t mergedDrawCount = 0;
  uint32_t vertexBytes = 0;
  uint32_t uniformBytes = 0;
  uint32_t indexBytes = 0;
  uint32_t storageBytes = 0;
  uint32_t textureStagingBytes = 0;

  bool operator==(const FrameStats&) const = default;
};

struct FramePacket {
  std::deque<RenderPass> passes;
  std::deque<TextureCopy> textureCopies;
  std::deque<EncoderTask> encoderTasks;
  std::deque<std::shared_ptr<readback::Job>> readbackJobs;
  std::deque<Op> ops;
  std::deque<TextureUpload> pendingUploads;
  ByteBuffer vertices;
  ByteBuffer uniforms;
  ByteBuffer indices;
  ByteBuffer storage;
  ByteBuffer textureStaging;
  CommandEncoderRef encoder;  // created and released by the frame cycle's jobs
  std::vector<std::function<void()>> completionCallbacks;  // run after the frame's submission
  uint64_t serial = 0;
  uint32_t frameIndex = 0;
  uint64_t stagingSlot = 0;
  // Advanced only by the op executor on the render worker.
  uint32_t copiedVertexBytes = 0;
  uint32_t copiedUniformBytes = 0;
  uint32_t copiedIndexBytes = 0;
  uint32_t copiedStorageBytes = 0;
  uint32_t seenTextureStagingBytes = 0;
  uint64_t issuedUploads = 0;
  uint64_t overflowBytes = 0;  // of this frame's overflow upload buffers (recording thread)
  FrameStats stats;
};

// An op of `kind` for the item at `index`, with the packet's window sizes and
// upload list as they are now.
Op make_op(FramePacket& packet, uint8_t kind, uint32_t index);

}  // namespace kestrel::gfx::detail

namespace kestrel::gfx {

// Recording thread only. Each returns {0, 0} and writes nothing outside a frame
// (with the warning "<name>: called outside an active frame") or when the window
// is full (with an error).
BufferRange push_verts(const void* data, uint64_t size, uint64_t alignment);
BufferRange push_indices(const void* data, uint64_t size, uint64_t alignment);
// Aligned to the device's minUniformBufferOffsetAlignment; refused (as a full
// window) unless a whole uniform binding still fits after the block.
BufferRange push_uniform(const void* data, uint64_t size);
// Aligned to the device's minStorageBufferOffsetAlignment.
BufferRange push_storage(const void* data, uint64_t size);
uint32_t align_uniform_size(uint32_t size);
// False, with a warning naming `functionName`, when no frame is being recorded.
bool check_active_frame(const char* functionName);

// Copies `rows` rows of `rowBytes` bytes into the texture-staging window at a
// 256-byte pitch, or into an overflow buffer of its own when the window is too
// full. Refused with an error: data shorter than the rows, rows that do not
// cover the copy's extent in the texture's format, an upload larger than the
// device's largest buffer, and overflow buffers past a per-frame budget.
// Dropped uploads repeat at every resolve while the game is over the budget:
// only the first of such a run is logged, the rest are counted. Adds its own
// reference to destination.texture. False when refused (nothing will be
// copied). Recording thread.
bool stage_texture_upload(std::span<const uint8_t> data, uint32_t rowBytes, uint32_t rows,
                          const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size);
void push_texture_upload(detail::TextureUpload&& upload);

// Rows written in place into the texture-staging window.
struct StagedRows {
  std::span<uint8_t> bytes;  // rows of rowBytes one after another; empty when refused
  uint64_t offset = 0;       // in the window
};
// Room for `rows` rows that need no padding (a multiple of 256 bytes each,
// or a single row), for the caller to write in place and so spare one copy.
// Empty, without a message, outside a frame or when the window has no room:
// the caller stages the rows with stage_texture_upload instead.
StagedRows reserve_texture_rows(uint32_t rowBytes, uint32_t rows);
// Queues the copy of rows written into reserved room, with the checks of
// stage_texture_upload.
void push_reserved_upload(const StagedRows& staged, uint32_t rowBytes, uint32_t rows,
                          const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size);
void count_merged_draw();
// Seals the pass and posts its op.
void close_pass(uint32_t passIndex);
// Closes the current pass and records a texture-to-texture copy as an op of its own.
void push_texture_copy(const WGPUTexelCopyTextureInfo& source,
                       const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size);

namespace detail {
// Posts ops[opIndex] of `packet` to the render worker.
void enqueue_op(FramePacket& packet, uint32_t opIndex);
// Frames without a dropped upload that end a run of drops.
inline constexpr uint64_t kQuietFramesAfterDrops = 60;
// At the end of the frame `serial`: a run of dropped uploads followed by
// kQuietFramesAfterDrops frames without one is summed up in one line.
void settle_dropped_uploads(uint64_t serial);
// At shutdown: sums up a run of drops still open and forgets it.
void finish_dropped_uploads();
}  // namespace detail

}  // namespace kestrel::gfx
