// Merging the read-only seed "initial_pipeline_cache.db" into the cache. A seed
// that is missing, of another schema or unreadable is reported and skipped;
// a failed transaction or upsert on the cache itself is the cache's failure,
// handled by its open as any other.
#include <optional>

#include "kestrel/config.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_cache_log.h"
#include "kestrel/gfx/sqlite_cache.h"

namespace kestrel::gfx {
namespace {

// Column order is fixed by this list; seed_row reads by the indices 0 to 5.
constexpr const char* kSeedRead =
    "SELECT type, hash, config_version, config_size, config, first_frame_used FROM pipeline_cache";

// The current row of `rows` as a cache row, or nothing when it fails validation.
// Versions and sizes are left to the prune and the loader.
std::optional<PipelineCacheRow> seed_row(sqlite3_stmt* rows) {
  const int type = sqlite3_column_int(rows, 0);
  const sqlite3_int64 hash = sqlite3_column_int64(rows, 1);
  const int version = sqlite3_column_int(rows, 2);
  const int size = sqlite3_column_int(rows, 3);
  const void* blob = sqlite3_column_blob(rows, 4);
  const int blobBytes = sqlite3_column_bytes(rows, 4);
  const sqlite3_int64 frame = sqlite3_column_int64(rows, 5);
  // The unsigned casts catch negatives with one comparison: a type of -1 becomes 4294967295 and
  // fails the limit of 255. An empty blob may come back as a null pointer, so null is refused only
  // when size is above 0.
  if (static_cast<unsigned>(type) > 255 || version < 0 || size < 0 || size != blobBytes ||
      static_cast<uint64_t>(frame) > UINT32_MAX || (size > 0 && blob == nullptr)) {
    return std::nullopt;
  }
  PipelineCacheRow row;
  row.type = static_cast<uint8_t>(type);
  // Restores the bit pattern: SQLite integers are signed, so a hash with its top bit set is stored
  // negative.
  row.hash = static_cast<uint64_t>(hash);
  row.configVersion = static_cast<uint32_t>(version);
  row.config.append(blob, static_cast<uint64_t>(size), 0);
  row.firstFrameUsed = static_cast<uint32_t>(frame);
  return row;
}

void close_seed(sqlite3* seed, sqlite3_stmt* rows) {
  // The statement goes first, as sqlite3_close refuses a connection with live statements; a null
  // one, after a failed prepare, is harmless.
  sqlite3_finalize(rows);
  sqlite3_close(seed);
}

}  // namespace

std::string initial_pipeline_cache_path() {
  const char* base = library_config().basePath;
  std::string path = base ? base : "";
  // A base of "/app" gives "/app/initial_pipeline_cache.db"; a null or empty base gives the bare
  // file name, a relative path.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + "initial_pipeline_cache.db";
}

sqlite3* open_initial_pipeline_cache(const std::string& path) {
  if (register_pipeline_cache_vfs() != SQLITE_OK) {
    pipeline_cache_log.warn("Failed to register SDL pipeline cache seed VFS");
    return nullptr;
  }
  sqlite3* seed = nullptr;
  if (sqlite3_open_v2(path.c_str(), &seed, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE,
                      kPipelineCacheVfsName) != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it must still be closed.
    sqlite3_close(seed);
    pipeline_cache_log.info("No bundled initial pipeline cache found at '{}'", path);
    return nullptr;
  }
  bool found = false;
  if (!sqlite_exec(seed, fmt::format(kPipelineCacheSchemaCheck, kPipelineCacheSchemaVersion).c_str(), &found)) {
    pipeline_cache_log.warn("Failed to read bundled pipeline cache schema from '{}': {}", path, sqlite3_errmsg(seed));
    sqlite3_close(seed);
    return nullptr;
  }
  if (!found) {
    pipeline_cache_log.warn("Bundled pipeline cache '{}' does not use schema version {}", path,
                            kPipelineCacheSchemaVersion);
    sqlite3_close(seed);
    return nullptr;
  }
  return seed;
}

// Runs with the connection open and the upsert statement prepared, and merges the valid rows in
// one transaction. Trouble with the seed itself still returns Own, so the cache opens without it.
CacheFile seed_pipeline_cache() {
  sqlite3* db = detail::pipeline_cache_connection();
  const std::string path = initial_pipeline_cache_path();
  sqlite3* seed = open_initial_pipeline_cache(path);
  if (seed == nullptr) return CacheFile::Own;
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v3(seed, kSeedRead, -1, 0, &rows, nullptr) != SQLITE_OK) {
    pipeline_cache_log.warn("Failed to read bundled pipeline cache rows from '{}': {}", path, sqlite3_errmsg(seed));
    close_seed(seed, rows);
    return CacheFile::Own;
  }
  size_t merged = 0, skipped = 0;
  // What a failed begin or upsert says about the cache, taken before the
  // rollback replaces SQLite's error.
  CacheFile cache = CacheFile::Own;
  bool readFailed = false, committed = false;
  {
    // Scoped so that an uncommitted merge is rolled back before the seed is closed and the result
    // returned.
    SqliteTransaction tx(db, pipeline_cache_log);
    if (!tx.active()) {
      if (failure_logged_here(db)) pipeline_cache_log.error("Failed to begin pipeline cache seed transaction");
      close_seed(seed, rows);
      return classify_sqlite_error(db);
    }
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
      std::optional<PipelineCacheRow> row = seed_row(rows);
      if (!row) {
        // A bad row does not stop the merge; it only counts towards the closing log line.
        ++skipped;
      } else if (upsert_pipeline_cache_row(*row)) {
        ++merged;
      } else {
        cache = classify_sqlite_error(db);
        break;
      }
    }
    // After a failed upsert rc is still SQLITE_ROW, so the test of cache keeps that failure from
    // being blamed on the seed.
    readFailed = cache == CacheFile::Own && rc != SQLITE_DONE;
    if (readFailed) {
      pipeline_cache_log.warn("Failed while reading bundled pipeline cache rows from '{}': {}", path,
                              sqlite3_errmsg(seed));
    }
    // A seed that breaks off midway is not committed, so the rows merged before the error are
    // undone too.
    if (cache == CacheFile::Own && !readFailed) committed = tx.commit();
  }
  close_seed(seed, rows);
  if (committed)
    pipeline_cache_log.info("Seeded pipeline cache from '{}' ({} rows merged, {} rows skipped)", path, merged,
                            skipped);
  return cache;
}

}  // namespace kestrel::gfx
