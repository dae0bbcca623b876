#pragma once
// Offscreen rendering (module "kestrel::gfx"): the GX stream's extension
// commands 0x0039 and 0x003A redirect the following commands into a pass
// labelled "Offscreen" on targets of any size and back. The EFB pass in
// progress is set aside meanwhile so that it continues as one pass; when it
// already ended with a copy, a new "EFB" pass loads what it stored. Offscreen
// targets come from a cache keyed by size and formats, bounded by a byte
// budget and by age.
//
// Threads: the recording thread only; nothing is locked. The render worker
// uses targets through the passes' own references, so evicting an entry never
// frees textures a queued pass still uses. Misuse of begin/end is fatal; the
// host entry points create_pass and resolve_pass warn and return false.
#include <cstdint>
#include <list>

#include "absl/container/flat_hash_map.h"
#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {

struct OffscreenTargets {
  gpu::TextureWithSampler color;
  gpu::TextureWithSampler depth;
};

struct OffscreenTargetKey {
  uint32_t width = 0, height = 0, colorFormat = 0, depthFormat = 0;

  bool operator==(const OffscreenTargetKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const OffscreenTargetKey& k) {
    return H::combine(std::move(h), k.width, k.height, k.colorFormat, k.depthFormat);
  }
};

// Least recently used first out: an insertion past the budget evicts from
// the old end, and every 16th frame entries unused for more than 32 frames go.
class OffscreenTargetCache {
 public:
  static constexpr uint64_t kBudgetBytes = 64ull << 20;
  static constexpr uint64_t kMaxAgeFrames = 32;
  static constexpr uint64_t kEvictionPeriod = 16;

  // New references to the entry's targets, made on a miss; a pair larger
  // than the whole budget is returned but not kept.
  OffscreenTargets acquire(const OffscreenTargetKey& key);
  // Counts one ended frame; every kEvictionPeriod frames evicts by age.
  void end_frame();
  void clear();

  // For hosts; nothing in this program calls them.
  uint64_t bytes() const { return totalBytes_; }
  size_t entries() const { return list_.size(); }
  bool contains(const OffscreenTargetKey& key) const { return map_.contains(key); }
  // An entry without textures, charged as a real pair of its size and formats.
  void insert_without_textures(const OffscreenTargetKey& key);
  uint64_t frame_counter() const { return frameCounter_; }

 private:
  struct Entry {
    OffscreenTargetKey key;
    OffscreenTargets targets;
    uint64_t bytes = 0;
    uint64_t lastUsedFrame = 0;
  };
  using List = std::list<Entry>;

  void insert(const OffscreenTargetKey& key, OffscreenTargets&& targets, uint64_t bytes);
  void evict(List::iterator entry);

  List list_;  // most recently used first
  absl::flat_hash_map<OffscreenTargetKey, List::iterator> map_;
  uint64_t totalBytes_ = 0;
  uint64_t frameCounter_ = 0;
};

// The process's cache (recording thread).
OffscreenTargetCache& offscreen_target_cache();
// Bytes a colour and depth pair of this size charges.
uint64_t offscreen_pair_bytes(const OffscreenTargetKey& key);

// Extension command 0x0039: the following commands draw into a width x height
// target. Fatal with a zero side or outside a recording frame.
void begin_offscreen(uint32_t width, uint32_t height);
// Extension command 0x003A: back to the EFB. Fatal without an offscreen pass.
void end_offscreen();
// The steps of the two above.
void finish_current_offscreen();
void suspend_efb();
void start_offscreen(uint32_t width, uint32_t height);
void restore_efb();
// The key of the surface colour format and the configured depth format.
OffscreenTargets acquire_offscreen_targets(uint32_t width, uint32_t height);

// For hosts; nothing in this program calls them. Both drain the GX FIFO first.
bool create_pass(uint32_t width, uint32_t height);
struct SnapshotFlags {
  bool color = false, depth = false, normals = false;
};
// Copies of a pass's results, made by the executor after the pass.
struct SnapshotSet {
  gpu::TextureWithSampler color;    // the surface format
  gpu::TextureWithSampler depth;    // R32Float
  gpu::TextureWithSampler normals;  // RGB10A2Unorm
};
// Ends the current pass with the requested snapshots (out receives
// references to them) and continues in a new pass.
bool resolve_pass(SnapshotFlags flags, SnapshotSet& out);

namespace detail {
// Frame begin of packet slot `slot`: its snapshot cursor back to 0, an EFB
// pass still set aside from an earlier frame discarded.
void offscreen_begin_frame(uint64_t slot);
// After the packet was handed over: the cache's age eviction.
void offscreen_end_frame();
// Forgets everything: the cache, the snapshot pools, the active targets.
void reset_offscreen();
}  // namespace detail

}  // namespace kestrel::gfx
