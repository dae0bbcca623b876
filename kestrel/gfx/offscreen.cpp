/*
 * Records offscreen passes in the middle of a frame and takes snapshots of passes. create_pass
 * sets the open EFB pass aside and starts an offscreen one on targets from a cache; resolve_pass
 * attaches snapshot textures to the open pass, closes it and resumes EFB recording. Both work on
 * the shared recording state, where currentPassIndex has to follow each pass added to or taken
 * from the packet. Targets are cached by size and format under a byte budget and an age limit,
 * while snapshot textures come from pools tied to the frame-packet slots.
 */
#include "kestrel/gfx/offscreen.h"

#include <algorithm>
#include <vector>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/copy_conversion.h"
#include "kestrel/gx/fifo.h"

namespace kestrel::gfx {

namespace {

// One pool per frame-packet slot: a set is reused two frames later, when the
// render worker is done with the frame that used it.
struct SnapshotPool {
  std::vector<SnapshotSet> sets;
  // Index of the next unused set; those before it are taken by the slot's current frame.
  size_t cursor = 0;
};
constexpr size_t kPacketSlots = 2;

struct OffscreenModule {
  OffscreenTargetCache cache;
  SnapshotPool pools[kPacketSlots];
};

// Lives until the process ends, like the recording state; reset_offscreen
// releases its GPU objects at shutdown.
OffscreenModule& module() {
  static auto* m = new OffscreenModule;
  return *m;
}

// Both tests are needed: suspend_efb can leave a packet without passes, whose index is kNoPass.
bool recording_pass() {
  const detail::RecordingState& r = detail::recording();
  return r.currentPacket != nullptr && r.currentPassIndex != detail::kNoPass;
}

void append_viewport_and_scissor(const float viewport[6], const uint32_t scissor[4]) {
  detail::RecordingState& r = detail::recording();
  std::copy(viewport, viewport + 6, r.viewportState);
  std::copy(scissor, scissor + 4, r.scissorState);
  detail::restore_viewport_and_scissor();
}

}  // namespace

uint64_t offscreen_pair_bytes(const OffscreenTargetKey& key) {
  return texture_data_size(WGPUTextureFormat(key.colorFormat), key.width, key.height, 1) +
         texture_data_size(WGPUTextureFormat(key.depthFormat), key.width, key.height, 1);
}

// A hit moves the entry to the front, which keeps the list in order of last use for insert and
// end_frame; splice leaves iterators valid, so the map needs no update. The caller gets references
// of its own, which outlast an eviction. Calls with the same key share one pair of textures while
// it stays cached.
OffscreenTargets OffscreenTargetCache::acquire(const OffscreenTargetKey& key) {
  if (const auto found = map_.find(key); found != map_.end()) {
    const List::iterator entry = found->second;
    entry->lastUsedFrame = frameCounter_;
    list_.splice(list_.begin(), list_, entry);
    return {entry->targets.color.share(), entry->targets.depth.share()};
  }
  OffscreenTargets made;
  made.color = gpu::create_target("Offscreen Color", nullptr, nullptr, WGPUTextureFormat(key.colorFormat),
                                  WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                                  1, key.width, key.height);
  made.depth = gpu::create_target("Offscreen Depth", nullptr, nullptr, WGPUTextureFormat(key.depthFormat),
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, 1,
                                  key.width, key.height);
  // Shared before the move into the cache, because insert may evict the pair at once.
  OffscreenTargets returned{made.color.share(), made.depth.share()};
  insert(key, std::move(made), offscreen_pair_bytes(key));
  return returned;
}

void OffscreenTargetCache::insert_without_textures(const OffscreenTargetKey& key) {
  insert(key, {}, offscreen_pair_bytes(key));
}

// An entry with the same key goes first, so its bytes are not counted twice. Were the budget 100,
// with an older pair of 40 and a newer one of 50 held, a pair of 30 would make 120, evict the 40
// and stop at 80. A pair of 150 would itself be evicted at once and leave the others in place.
void OffscreenTargetCache::insert(const OffscreenTargetKey& key, OffscreenTargets&& targets, uint64_t bytes) {
  if (const auto old = map_.find(key); old != map_.end()) evict(old->second);
  list_.push_front({key, std::move(targets), bytes, frameCounter_});
  map_[key] = list_.begin();
  totalBytes_ += bytes;
  // The caller keeps its own references: a pair past the budget stays usable.
  if (bytes > kBudgetBytes) evict(list_.begin());
  while (totalBytes_ > kBudgetBytes && !list_.empty()) evict(std::prev(list_.end()));
}

// Size and key are read from the entry, so the list node has to be erased last.
void OffscreenTargetCache::evict(List::iterator entry) {
  totalBytes_ -= entry->bytes;
  map_.erase(entry->key);
  list_.erase(entry);  // releases the textures and views
}

// Ages are checked only once per kEvictionPeriod frames. The tail is the least recently used
// entry, so the loop can stop at the first one young enough; an age of exactly kMaxAgeFrames is
// kept.
void OffscreenTargetCache::end_frame() {
  ++frameCounter_;
  if (frameCounter_ % kEvictionPeriod != 0) return;
  while (!list_.empty() && frameCounter_ - list_.back().lastUsedFrame > kMaxAgeFrames) {
    evict(std::prev(list_.end()));
  }
}

void OffscreenTargetCache::clear() {
  map_.clear();
  list_.clear();
  totalBytes_ = 0;
  frameCounter_ = 0;
}

OffscreenTargetCache& offscreen_target_cache() { return module().cache; }

OffscreenTargets acquire_offscreen_targets(uint32_t width, uint32_t height) {
  const OffscreenTargetKey key{width, height, uint32_t(gpu::g_graphicsConfig.surfaceConfiguration.format),
                               uint32_t(gpu::g_graphicsConfig.depthFormat)};
  return offscreen_target_cache().acquire(key);
}

// Misuse is fatal here, while create_pass checks first and only warns. When one offscreen pass
// follows another, the suspended EFB pass and the saved viewport stay untouched, so a single
// end_offscreen returns to the EFB.
void begin_offscreen(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) Log.fatal("begin_offscreen requires nonzero dimensions ({}x{})", width, height);
  if (!recording_pass()) Log.fatal("begin_offscreen called outside of an active recording frame");
  if (detail::recording().offscreenActive) {
    finish_current_offscreen();  // one offscreen pass follows another
  } else {
    suspend_efb();
  }
  start_offscreen(width, height);
}

void end_offscreen() {
  finish_current_offscreen();
  restore_efb();
}

// Leaves offscreenActive set: either start_offscreen follows at once, or restore_efb, which
// requires the flag, clears it.
void finish_current_offscreen() {
  detail::RecordingState& r = detail::recording();
  if (!recording_pass()) Log.fatal("finish_current_offscreen called outside of an active recording frame");
  if (!r.offscreenActive) Log.fatal("finish_current_offscreen called without an active offscreen pass");
  RenderPass& pass = r.currentPacket->passes[r.currentPassIndex];
  // Nothing it drew can be observed: the executor encodes no pass for it
  // (its palette conversions still run).
  if (!pass.copyDestination && !pass.passSnapshot && !pass.depthSnapshot && !pass.normalSnapshot) pass.skip = true;
  close_pass(r.currentPassIndex);
  r.offscreenColorTarget.release();
  r.offscreenDepthTarget.release();
}

void suspend_efb() {
  detail::RecordingState& r = detail::recording();
  if (!recording_pass()) Log.fatal("suspend_efb called outside of an active recording frame");
  if (r.offscreenActive) Log.fatal("suspend_efb called while offscreen rendering is active");
  if (r.suspendedEfbPass) Log.fatal("suspend_efb called with an EFB pass already suspended");
  RenderPass& pass = r.currentPacket->passes[r.currentPassIndex];
  if (pass.copyDestination || pass.passSnapshot || pass.depthSnapshot || pass.normalSnapshot) {
    close_pass(r.currentPassIndex);  // not resumed: restore_efb opens a pass that loads its results
  } else {
    // No op exists for it yet: its work runs after the offscreen passes, once it is closed.
    r.suspendedEfbPass = std::move(pass);
    r.currentPacket->passes.pop_back();
    --r.currentPassIndex;
  }
  // Saved here because start_offscreen overwrites both; restore_efb puts them back.
  std::copy(std::begin(r.viewportState), std::end(r.viewportState), r.savedViewport);
  std::copy(std::begin(r.scissorState), std::end(r.scissorState), r.savedScissor);
}

// The index must already stand at the packet's last pass, or at kNoPass for an empty packet, since
// the new pass is appended and the index raised by one.
void start_offscreen(uint32_t width, uint32_t height) {
  detail::RecordingState& r = detail::recording();
  if (width == 0 || height == 0) Log.fatal("start_offscreen requires nonzero dimensions ({}x{})", width, height);
  if (r.currentPacket == nullptr) Log.fatal("start_offscreen called outside of an active recording frame");
  OffscreenTargets targets = acquire_offscreen_targets(width, height);
  r.offscreenColorTarget = std::move(targets.color);
  r.offscreenDepthTarget = std::move(targets.depth);
  const gpu::TextureWithSampler& color = r.offscreenColorTarget;
  const gpu::TextureWithSampler& depth = r.offscreenDepthTarget;

  RenderPass pass;
  pass.label = "Offscreen";
  pass.colorCount = 1;
  ColorAttachment& attachment = pass.colorAttachments[0];
  attachment.kind = RenderTargetKind_Main;
  attachment.format = uint32_t(color.format);
  attachment.size = {width, height, 1};
  // The pass takes shares of its own, because finish_current_offscreen releases those in the
  // recording state.
  attachment.view = TextureViewRef::share(color.view);
  // A cached pair may still hold an earlier pass's image, so colour is cleared to zero here and
  // depth to 0 below.
  attachment.clear = true;
  attachment.clearColor = {0, 0, 0, 0};
  attachment.loadOp = AttachmentLoad_FromClearFlag;
  attachment.storeOp = AttachmentStore_Store;
  pass.depthView = TextureViewRef::share(depth.view);
  pass.depthFormat = uint32_t(depth.format);
  pass.copySourceTexture = TextureRefHandle::share(color.texture);
  pass.copySourceView = TextureViewRef::share(color.view);
  pass.depthCopyView = TextureViewRef::share(depth.view);
  pass.sampleCount = 1;
  pass.depthClearValue = 0.0f;
  pass.depthLoadOp = AttachmentLoad_FromClearFlag;
  pass.depthStoreOp = AttachmentStore_Store;
  pass.clearDepth = true;
  pass.hasDepth = true;
  pass.hasStencil = false;
  pass.copyFormat = 6;
  pass.pixelFormat = 1;
  r.currentPacket->passes.push_back(std::move(pass));
  r.currentPassIndex += 1;  // kNoPass + 1 is 0: the first pass of a packet emptied by suspend_efb
  r.offscreenActive = true;

  // Drawing starts with the whole target: 320 x 240 gives the viewport {0, 0, 320, 240, 0, 1} and
  // the scissor {0, 0, 320, 240}.
  const float viewport[6] = {0, 0, float(width), float(height), 0, 1};
  const uint32_t scissor[4] = {0, 0, width, height};
  append_viewport_and_scissor(viewport, scissor);
}

void restore_efb() {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket == nullptr) Log.fatal("restore_efb called outside of an active recording frame");
  if (!r.offscreenActive) Log.fatal("restore_efb called without a suspended EFB pass");
  r.offscreenActive = false;
  // A suspended pass returns behind the offscreen passes, with what it had already recorded.
  // Without one, a new EFB pass starts with its clear flags off, so it loads what the closed pass
  // left.
  if (r.suspendedEfbPass) {
    r.currentPacket->passes.push_back(std::move(*r.suspendedEfbPass));
    r.suspendedEfbPass.reset();
  } else {
    RenderPass pass;
    pass.label = "EFB";
    detail::bind_efb_targets(pass);
    for (ColorAttachment& attachment : pass.colorAttachments) {
      attachment.loadOp = AttachmentLoad_FromClearFlag;
      attachment.clear = false;
    }
    pass.clearDepth = false;
    r.currentPacket->passes.push_back(std::move(pass));
  }
  r.currentPassIndex += 1;
  // A restored pass picks up targets recreated meanwhile; its clears stay.
  detail::bind_efb_targets(r.currentPacket->passes[r.currentPassIndex]);
  append_viewport_and_scissor(r.savedViewport, r.savedScissor);
}

bool create_pass(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    Log.warn("create_pass: invalid size {}x{}", width, height);
    return false;
  }
  // Drained before the checks, so that queued commands are recorded while the current pass is
  // still open and the checks see the state they leave.
  gx::fifo::drain();
  if (!recording_pass()) {
    Log.warn("create_pass: called outside an active render pass");
    return false;
  }
  if (detail::recording().offscreenActive) {
    Log.warn("create_pass: an offscreen pass is already active (nesting is unsupported)");
    return false;
  }
  begin_offscreen(width, height);
  return true;
}

namespace {

// Makes `target` a texture of this size and format unless it already is one.
void ensure_snapshot(gpu::TextureWithSampler& target, const char* label, WGPUTextureFormat format,
                     WGPUTextureUsage usage, WGPUExtent3D size) {
  if (target.texture && target.format == format && target.size.width == size.width &&
      target.size.height == size.height) {
    return;
  }
  target = gpu::create_target(label, nullptr, nullptr, format, usage, 1, size.width, size.height);
}

// Sets are handed out in order and added when the pool runs out: the third call in a frame takes
// sets[2]. Growing the vector can move the sets, so a returned reference holds only until the next
// call.
SnapshotSet& next_snapshot_set() {
  SnapshotPool& pool = module().pools[detail::recording().currentSlot % kPacketSlots];
  if (pool.cursor == pool.sets.size()) pool.sets.emplace_back();
  return pool.sets[pool.cursor++];
}

}  // namespace

// Flags that cannot be met are cleared, so a true result can come with empty members in `out`;
// only the lack of an open pass returns false. From an offscreen pass, recording goes back to the
// EFB; an EFB pass is closed and continued in another.
bool resolve_pass(SnapshotFlags flags, SnapshotSet& out) {
  out = SnapshotSet{};
  gx::fifo::drain();
  detail::RecordingState& r = detail::recording();
  if (!recording_pass()) {
    Log.warn("resolve_pass: called outside an active render pass");
    return false;
  }
  if (flags.depth && !tex_copy_conv::depth_snapshot_supported()) {
    Log.warn("resolve_pass: depth snapshots are unsupported on this device");
    flags.depth = false;
  }
  RenderPass& pass = r.currentPacket->passes[r.currentPassIndex];
  // Without a normals texture this call yields no normals. A request is noted only for the EFB,
  // with core features, at most one sample and no scene normals texture yet.
  if (flags.normals && !pass.normalsTexture) {
    flags.normals = false;
    if (!gpu::g_sceneNormals.texture && !r.offscreenActive && gpu::g_features.coreFeaturesAndLimits &&
        gpu::g_graphicsConfig.msaaSamples <= 1) {
      r.sceneNormalsRequested = true;
    }
  }
  if (flags.color || flags.depth || flags.normals) {
    SnapshotSet& set = next_snapshot_set();
    const WGPUExtent3D size = pass.colorAttachments[0].size;
    if (flags.color) {
      ensure_snapshot(set.color, "Pass Snapshot Color", gpu::g_graphicsConfig.surfaceConfiguration.format,
                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, size);
      pass.passSnapshot = TextureRefHandle::share(set.color.texture);
      out.color = set.color.share();
    }
    if (flags.depth) {
      ensure_snapshot(set.depth, "Pass Snapshot Depth", WGPUTextureFormat_R32Float,
                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                      size);
      pass.depthSnapshot = TextureViewRef::share(set.depth.view);
      out.depth = set.depth.share();
    }
    if (flags.normals) {
      ensure_snapshot(set.normals, "Pass Snapshot Normal", WGPUTextureFormat_RGB10A2Unorm,
                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, size);
      pass.normalSnapshot = TextureRefHandle::share(set.normals.texture);
      out.normals = set.normals.share();
    }
  }
  // The snapshots have to be attached by now: end_offscreen marks a pass with neither snapshot nor
  // copy destination as skipped, then closes it.
  if (r.offscreenActive) {
    end_offscreen();
    return true;
  }
  if (pass.empty()) pass.skip = true;
  close_pass(r.currentPassIndex);
  detail::continue_efb_pass(pass);
  return true;
}

namespace detail {

// Rewinds the slot's pool without freeing it, so that textures of matching size and format are
// reused; slot 3 uses pool 1. A pass still suspended from an earlier frame is dropped.
void offscreen_begin_frame(uint64_t slot) {
  module().pools[slot % kPacketSlots].cursor = 0;
  recording().suspendedEfbPass.reset();
}

void offscreen_end_frame() { offscreen_target_cache().end_frame(); }

// Empties the cache and the pools, cursors included; the module object itself stays usable.
void reset_offscreen() {
  OffscreenModule& m = module();
  m.cache.clear();
  for (SnapshotPool& pool : m.pools) pool = SnapshotPool{};
}

}  // namespace detail

}  // namespace kestrel::gfx
