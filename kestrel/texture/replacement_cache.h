#pragma once
// What the registry calls in the GPU replacement cache and the texture cache
// (request_texture_rebind, texture_cache.h). Until the GPU replacement cache
// exists, the bodies in replacement_cache_placeholder.cpp do nothing.
#include <cstdint>

#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::texture {

// Registry mutex held.
// Drops the GPU texture cached for `key`, whichever registration it came from.
void erase_cached(const ReplacementLookupKey& key);
// Removes a registration's id from the set of failed loads.
void forget_failed(uint64_t registrationId);
// Empties the GPU replacement cache, the failed set and the reported-missing set.
void clear_replacement_cache();

}  // namespace kestrel::texture
