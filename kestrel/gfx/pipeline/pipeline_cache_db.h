#pragma once
// The SQLite store of pipeline configurations ("pipeline_cache.db" in the cache
// folder): one row per configuration ever used, with the earliest frame that
// used it. At start-up the rows are loaded, in first-use order, into pipeline
// resolution, which warms them up; new configurations (or ones seen earlier
// than recorded) are written back in batches by the "Kestrel pipeline cache
// writer" thread. The read-only seed "initial_pipeline_cache.db" beside the
// program is merged at every open. Any SQL failure closes the database and
// disables the cache until the next initialisation; pipelines keep working.
// A database locked by another copy of the program is closed with one warning
// and opened again after a while (by the writer, which keeps its rows until
// then), the cache still on. A damaged one, whichever step meets the damage
// (the seed merge too), is moved aside and made afresh, with one line, unless
// another copy of the program has it open: this copy's cache is then off
// until the next initialisation, and the file is left to that copy. One that
// refuses writing is read, with one warning, and left as it is when damaged.
// A file moved away while open is let go of and the one now at the path
// opened.
//
// Threads: the connection is used by the initialising thread until the writer
// starts, then only by the writer, and after it is joined by the thread that
// stops it. queue_pipeline_cache_write may be called from any thread, never
// with the pipeline mutex held; the writer mutex is taken with no other lock.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/sqlite_cache.h"

namespace kestrel::gfx {

// One configuration to store; owns a copy of its bytes.
struct PipelineCacheRow {
  uint8_t type = 0;  // ShaderType
  uint64_t hash = 0;
  uint32_t configVersion = 0;
  ByteBuffer config;
  uint32_t firstFrameUsed = 0;
};

// The configuration layouts the loader accepts: a row's blob must have this
// size and start with this version word (little-endian).
struct StoredConfigLayout {
  uint8_t type;
  uint32_t version;
  uint32_t size;
};
inline constexpr StoredConfigLayout kClearConfigLayout{0, 5, 8};
inline constexpr StoredConfigLayout kGxConfigLayout{1, 13, 2776};

// Hands pipeline resolution one stored configuration of a current layout, to
// remember without persisting; false when the row is damaged (a configuration
// no pipeline can be made from), which is not remembered. Defined by pipeline
// resolution.
bool remember_stored_config(uint8_t type, const uint8_t* config, size_t size, uint32_t frame);

// Clears the disabled flag and a wait for a lock; initialising thread.
void reset_pipeline_cache_db();
// True after a failure: nothing is written until the next reset.
bool pipeline_cache_disabled();
// True while the open database refuses writing: its rows are loaded, nothing
// is seeded, pruned or written, and the writer does not start.
bool pipeline_cache_read_only();
// When a database found locked may be tried again (a past time when it may).
std::chrono::steady_clock::time_point pipeline_cache_retry_at();

// Opens on first use (schema, statements, seed); false when disabled, failed,
// another build's file left in place (remove_stale_cache_database), or locked
// (then false until the retry time).
bool open_pipeline_cache_db();
// Deletes rows of older configuration versions.
void prune_pipeline_cache_db();
// Open, prune, then the clear and the GX configurations: rows handed on.
size_t load_pipeline_cache();
size_t load_clear_configs();
size_t load_gx_configs();
// Inserts or replaces the row, keeping the smaller first frame. Open database.
bool upsert_pipeline_cache_row(const PipelineCacheRow& row);
void close_pipeline_cache_db();
// Closes a database found locked without disabling the cache: warns once and
// waits for the retry time.
void close_locked_pipeline_cache_db();
// Closes a database found damaged (any transaction rolled back) and keeps its
// bytes aside; the next open makes it afresh. The cache is disabled when the
// file stays in use (read-only, open in another copy of the program, or it
// cannot be moved).
void set_damaged_pipeline_cache_aside();
// After a failed call, by what SQLite's error said of the file: a lock closes
// the database until the retry, damage sets it aside, anything else closes and
// disables the cache.
void close_failed_pipeline_cache_db(CacheFile kind);

// The seed: merged into the open cache while it opens; read through its own
// read-only VFS. Own unless the begin or an upsert on the cache failed: then
// what that says about the cache (logged, but for a lock or damage).
CacheFile seed_pipeline_cache();
std::string initial_pipeline_cache_path();
sqlite3* open_initial_pipeline_cache(const std::string& path);
// Registers (once per process) the read-only VFS over SDL IO streams that the
// seed is opened with; the registration's result code, remembered.
inline constexpr const char* kPipelineCacheVfsName = "kestrel_pipeline_cache_sdl_vfs";
int register_pipeline_cache_vfs();

// Any thread: queues the row for the writer while the cache is open, else
// drops it. The caller's row is left empty either way.
void queue_pipeline_cache_write(PipelineCacheRow row);
bool start_pipeline_cache_writer();
// Writes what is queued, joins the writer, drops anything still queued.
void stop_pipeline_cache_writer();

namespace detail {
// The open connection (null when closed); for the writer and the seed.
sqlite3* pipeline_cache_connection();
// Steps the stored rows of `layout` in first-use order (then insertion order)
// and hands `visit` each blob of the layout's size and version word; the
// number handed on. What load_clear_configs and load_gx_configs run.
using StoredConfigVisitor = std::function<void(const uint8_t* config, size_t size, uint32_t frame)>;
size_t load_stored_configs(const StoredConfigLayout& layout, const StoredConfigVisitor& visit);
}  // namespace detail

}  // namespace kestrel::gfx
