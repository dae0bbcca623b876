#pragma once
// Dawn's blob cache: values stored by key in "dawn_cache.db" in the cache
// folder, zstd-compressed when that makes them smaller, keys hashed to 16
// bytes. Rows no key asked for since the start are pruned once the warm-up of
// cached pipelines has drained. A damaged database (whichever call meets the
// damage) is moved aside and made afresh, with one line, unless another copy
// of the program has it open: it is left to that copy, and the cache is off
// for this process. An open checks the table with a read, beside another
// copy's write lock, and takes the lock only to make the table; one that
// meets the lock then, or a file locked against reads, is tried again soon.
// A write that meets such a lock is rolled back and writes wait a while,
// with one line, while loads go on. One moved away while open
// is let go of for the one now at the path; one that refuses writing is read
// and not written (and left as it is when damaged); another build's file that
// a start had to leave in place (remove_stale_cache_database), one whose
// claim another copy held alone too long, or one that cannot be opened
// otherwise, switches the cache off for the rest of the process: Dawn then
// gets no cached data. Damaged rows are dropped as they are met and counted,
// once each, in one line when the cache closes; one met while the file cannot
// be written (read-only, or another copy's write lock) stays until a later
// load drops it, and until then is counted in a line of its own.
//
// Threads: Dawn calls load and store from any thread (compile threads, or a
// thread holding the pipeline mutex); one blob-cache mutex serialises them
// with the prune and never takes the pipeline mutex. close_dawn_cache runs at
// device teardown, when no callback can run any more.
#include <cstddef>
#include <cstdint>

namespace kestrel {

// Stored size of the entry for `key` (0 when absent); copies the value only
// when `valueSize` equals that size.
uint64_t dawn_cache_load(const void* key, size_t keySize, void* value, size_t valueSize);
// Stores or replaces the entry for `key`; failures are logged and ignored.
void dawn_cache_store(const void* key, size_t keySize, const void* value, size_t valueSize);
// Deletes the rows not loaded or stored since the cache opened.
void prune_dawn_cache();
void close_dawn_cache();

namespace detail {
// Closes the cache and clears its disabled flag, as a new process would have it.
void reset_dawn_cache();
}  // namespace detail

}  // namespace kestrel
