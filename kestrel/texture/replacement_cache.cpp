/*
 * Keeps replacement textures in a map beside a list of the same keys ordered by use, with a
 * running byte total. Storing a texture adds to all three and then evicts from the list's back
 * until the total fits the budget. Both erasing and evicting go through one helper that keeps map,
 * list and total in step. Failed registrations are a separate set that eviction leaves alone.
 */
#include "kestrel/texture/replacement_cache.h"

#include <list>
#include <unordered_map>
#include <unordered_set>

#include "kestrel/texture/texture_dump.h"

namespace kestrel::texture {
namespace {

struct Slot {
  ReplacementCacheEntry entry;
  // Stays valid when the key moves to the front, since splicing a list does not invalidate its
  // iterators.
  std::list<ReplacementLookupKey>::iterator position;
};

struct ReplacementCache {
  std::unordered_map<ReplacementLookupKey, Slot, ReplacementLookupKeyHash> entries;
  std::list<ReplacementLookupKey> lru;  // most recently used first
  uint64_t totalBytes = 0;
  uint64_t budget = kReplacementCacheBudget;
  std::unordered_set<uint64_t> failed;
};

// Never destroyed: its textures go with the device at shutdown
// (unregister_everything), not from a static destructor.
ReplacementCache& cache() {
  static auto* c = new ReplacementCache;
  return *c;
}

// Takes the entry out; the caller decides what its loss means.
ReplacementCacheEntry take(std::unordered_map<ReplacementLookupKey, Slot, ReplacementLookupKeyHash>::iterator it) {
  ReplacementCache& c = cache();
  ReplacementCacheEntry entry = std::move(it->second.entry);
  // Stops at 0 because the total saturates when storing and may be less than the true sum.
  c.totalBytes = entry.bytes < c.totalBytes ? c.totalBytes - entry.bytes : 0;
  // Must come before the map erase, which destroys the slot holding this position.
  c.lru.erase(it->second.position);
  c.entries.erase(it);
  return entry;
}

}  // namespace

void erase_cached(const ReplacementLookupKey& key) {
  const auto it = cache().entries.find(key);
  if (it != cache().entries.end()) take(it);
}

// The pointer refers into the map and is good until that entry is removed. Looking up does not
// count as use; touch_cached does that.
const ReplacementCacheEntry* find_cached(const ReplacementLookupKey& key) {
  const auto it = cache().entries.find(key);
  return it == cache().entries.end() ? nullptr : &it->second.entry;
}

void touch_cached(const ReplacementLookupKey& key) {
  ReplacementCache& c = cache();
  const auto it = c.entries.find(key);
  if (it != c.entries.end()) c.lru.splice(c.lru.begin(), c.lru, it->second.position);
}

void cache_replacement(const ReplacementLookupKey& key, uint64_t registrationId,
                       std::shared_ptr<gfx::TextureRef> texture, bool complete) {
  // Runs before the empty check, so an empty texture still drops the old entry. Without it emplace
  // would keep the old slot while the list held the key twice.
  erase_cached(key);
  if (!texture) return;
  ReplacementCache& c = cache();
  // The size has to be read before the texture is moved into the slot.
  const uint64_t bytes = gx::texture_ref_size(texture);
  c.lru.push_front(key);
  c.entries.emplace(key, Slot{{std::move(texture), registrationId, bytes, complete}, c.lru.begin()});
  c.totalBytes = bytes > UINT64_MAX - c.totalBytes ? UINT64_MAX : c.totalBytes + bytes;
  evict_over_budget();
}

void evict_over_budget() {
  ReplacementCache& c = cache();
  while (c.totalBytes > c.budget && !c.lru.empty()) {
    const ReplacementCacheEntry evicted = take(c.entries.find(c.lru.back()));
    if (evicted.registrationId == 0) continue;
    gx::invalidate_replacement_key(evicted.registrationId);
    gx::mark_textures_dirty();
  }
}

uint64_t cached_bytes() { return cache().totalBytes; }
uint64_t cached_count() { return cache().entries.size(); }

void set_replacement_cache_budget(uint64_t bytes) {
  cache().budget = bytes;
  evict_over_budget();
}

bool is_failed(uint64_t registrationId) { return cache().failed.contains(registrationId); }
void mark_failed(uint64_t registrationId) { cache().failed.insert(registrationId); }
void forget_failed(uint64_t registrationId) { cache().failed.erase(registrationId); }

// The budget is kept.
void clear_replacement_cache() {
  ReplacementCache& c = cache();
  c.entries.clear();
  c.lru.clear();
  c.totalBytes = 0;
  c.failed.clear();
  forget_reported_keys();
}

}  // namespace kestrel::texture
