#pragma once
// Dawn's blob cache as the device sees it: load and store by key. The SQLite
// store behind it belongs to the pipeline caches; until it exists the bodies in
// dawn_cache_placeholder.cpp keep nothing. Called from any Dawn thread.
#include <cstddef>
#include <cstdint>

namespace kestrel {

// Stored size of the entry for `key` (0 when absent); copies the value only
// when `valueSize` equals that size.
uint64_t dawn_cache_load(const void* key, size_t keySize, void* value, size_t valueSize);
// Stores or replaces the entry for `key`; failures are logged and ignored.
void dawn_cache_store(const void* key, size_t keySize, const void* value, size_t valueSize);
void close_dawn_cache();

}  // namespace kestrel
