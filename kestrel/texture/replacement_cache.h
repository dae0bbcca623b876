#pragma once
// The GPU replacement cache: the GPU texture made for each lookup key, with
// the registration it came from, in a least-recently-used list under a byte
// budget (4 GiB). Evicting an entry makes the texture objects resolved
// through its registration resolve again. Also the set of registrations whose
// load failed, which are never loaded again.
//
// Everything here is guarded by the registry mutex (replacement_registry.h):
// every function expects the caller to hold it.
#include <cstdint>
#include <memory>

#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::texture {

inline constexpr uint64_t kReplacementCacheBudget = uint64_t{1} << 32;

struct ReplacementCacheEntry {
  std::shared_ptr<gfx::TextureRef> texture;
  uint64_t registrationId = 0;
  uint64_t bytes = 0;
  // The whole image: a full load, an in-memory image or a preview from level 0.
  bool complete = false;
};

// Drops the GPU texture cached for `key`, whichever registration it came from.
void erase_cached(const ReplacementLookupKey& key);
const ReplacementCacheEntry* find_cached(const ReplacementLookupKey& key);
// Moves the key to the front of the least-recently-used list.
void touch_cached(const ReplacementLookupKey& key);
// Replaces the key's entry (an empty texture is not cached), then evicts
// from the back of the list while the total is above the budget; the new
// entry too when the others leave no room.
void cache_replacement(const ReplacementLookupKey& key, uint64_t registrationId,
                       std::shared_ptr<gfx::TextureRef> texture, bool complete);
void evict_over_budget();
uint64_t cached_bytes();
uint64_t cached_count();
// The budget defaults to kReplacementCacheBudget; tests make it small.
void set_replacement_cache_budget(uint64_t bytes);

bool is_failed(uint64_t registrationId);
void mark_failed(uint64_t registrationId);
// Removes a registration's id from the set of failed loads.
void forget_failed(uint64_t registrationId);

// Empties the GPU replacement cache, the failed set and the reported-missing set.
void clear_replacement_cache();

}  // namespace kestrel::texture
