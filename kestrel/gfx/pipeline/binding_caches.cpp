/*
 * Hashes a WebGPU descriptor to a 64-bit key and keeps one object per key in process-wide maps.
 * The first request for a key creates the object and later ones find it. Requests for bind groups
 * also stamp the entry with the current frame, and eviction measures idleness from that stamp. A
 * key alone cannot rebuild a bind group, so it has to be looked up before its entry is evicted.
 */
#include "kestrel/gfx/pipeline/binding_caches.h"

#include <xxhash.h>

#include <cstddef>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {
namespace {

constexpr uint32_t kEvictionInterval = 16;
constexpr uint32_t kMaxIdleFrames = 32;

struct CachedBindGroup {
  BindGroupRef group;
  uint32_t lastUsedFrame = 0;
};

// Never destroyed: the handles are released by clear_binding_caches, while
// the device still exists.
struct BindingCaches {
  std::mutex bindGroupMutex;
  absl::flat_hash_map<uint64_t, CachedBindGroup> bindGroups;
  std::mutex samplerMutex;
  absl::flat_hash_map<uint64_t, SamplerRef> samplers;
};

BindingCaches& caches() {
  static BindingCaches& c = *new BindingCaches;
  return c;
}

// The descriptor's layout handle and entry count lie side by side.
static_assert(offsetof(WGPUBindGroupDescriptor, entryCount) == offsetof(WGPUBindGroupDescriptor, layout) + 8);
// Pins the record size that the key hashes, so a changed layout stops the build.
static_assert(sizeof(WGPUBindGroupEntry) == 56);
// Address modes through maximum anisotropy: the sampler state without chain or label.
constexpr size_t kSamplerStateBegin = offsetof(WGPUSamplerDescriptor, addressModeU);
constexpr size_t kSamplerStateEnd = offsetof(WGPUSamplerDescriptor, maxAnisotropy) + sizeof(uint16_t);
static_assert(kSamplerStateEnd - kSamplerStateBegin == 38);

}  // namespace

// The first hash covers 16 bytes, the layout handle and the entry count, and seeds the hash of the
// entries. The same entries under another layout thus get another key.
uint64_t bind_group_key(const WGPUBindGroupDescriptor& descriptor) {
  const uint64_t seed = XXH3_64bits_withSeed(&descriptor.layout, 16, 0);
  return XXH3_64bits_withSeed(descriptor.entries, descriptor.entryCount * sizeof(WGPUBindGroupEntry), seed);
}

uint64_t sampler_key(const WGPUSamplerDescriptor& descriptor) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&descriptor);
  return XXH3_64bits_withSeed(bytes + kSamplerStateBegin, kSamplerStateEnd - kSamplerStateBegin, 0);
}

uint64_t cache_bind_group(const WGPUBindGroupDescriptor& descriptor) {
  const uint64_t key = bind_group_key(descriptor);
  BindingCaches& c = caches();
  const uint32_t frame = current_frame_index();
  std::lock_guard lock(c.bindGroupMutex);
  auto [it, inserted] = c.bindGroups.try_emplace(key);
  // Stamped on a hit as well, which keeps a bind group in steady use from ageing out.
  it->second.lastUsedFrame = frame;
  if (inserted) it->second.group = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &descriptor));
  return key;
}

// The caller gets a reference of its own, so a later eviction does not take the bind group away
// from it.
BindGroupRef get_bind_group(uint64_t key) {
  BindingCaches& c = caches();
  std::lock_guard lock(c.bindGroupMutex);
  auto it = c.bindGroups.find(key);
  return it == c.bindGroups.end() ? BindGroupRef{} : it->second.group;
}

SamplerRef cache_sampler(const WGPUSamplerDescriptor& descriptor) {
  const uint64_t key = sampler_key(descriptor);
  BindingCaches& c = caches();
  std::lock_guard lock(c.samplerMutex);
  auto [it, inserted] = c.samplers.try_emplace(key);
  // Created under the lock, so two threads asking for the same new sampler end up with one object.
  if (inserted) it->second = SamplerRef::adopt(wgpuDeviceCreateSampler(gpu::g_device, &descriptor));
  return it->second;
}

void evict_stale_bind_groups() {
  BindingCaches& c = caches();
  const uint32_t frame = current_frame_index();
  std::lock_guard lock(c.bindGroupMutex);
  if (frame % kEvictionInterval != 0 || c.bindGroups.empty()) return;
  absl::erase_if(c.bindGroups, [frame](const auto& entry) {
    // At frame 64 an entry last used in frame 32 is 32 frames old and stays; one from frame 31
    // goes. The unsigned difference stays right when the frame counter wraps.
    return frame - entry.second.lastUsedFrame > kMaxIdleFrames;
  });
}

void clear_binding_caches() {
  BindingCaches& c = caches();
  {
    std::lock_guard lock(c.bindGroupMutex);
    c.bindGroups.clear();
  }
  std::lock_guard lock(c.samplerMutex);
  c.samplers.clear();
}

}  // namespace kestrel::gfx
