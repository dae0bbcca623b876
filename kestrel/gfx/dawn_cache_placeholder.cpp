// Placeholder Dawn blob cache: stores nothing, so every load misses.
#include "kestrel/gfx/dawn_cache.h"

namespace kestrel {

uint64_t dawn_cache_load(const void*, size_t, void*, size_t) { return 0; }
void dawn_cache_store(const void*, size_t, const void*, size_t) {}
void close_dawn_cache() {}

}  // namespace kestrel
