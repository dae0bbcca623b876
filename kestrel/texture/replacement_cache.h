#pragma once
// What the registry calls in the GPU replacement cache and the texture cache.
// Until those exist, the bodies in the *_placeholder.cpp files do nothing.
#include <cstdint>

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

namespace kestrel::gx {

// Counts one rebind request: every texture object resolves again before the
// next draw. Any thread.
void request_texture_rebind();

}  // namespace kestrel::gx
