#include "kestrel/gfx/dawn_cache.h"

#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/gfx/sqlite_cache.h"
#include "kestrel/log.h"

namespace kestrel {
namespace {

using gfx::sqlite_exec;
using gfx::SqliteTransaction;

constexpr LogModule Log{"kestrel::gpu::cache"};
constexpr int kSchemaVersion = 2;

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
constexpr const char* kSchemaTable = "CREATE TABLE IF NOT EXISTS kestrel_schema(value INTEGER);";
constexpr const char* kSchemaCheck = "SELECT * FROM kestrel_schema WHERE value = {}";
constexpr const char* kSchemaCreate =
    "DROP TABLE IF EXISTS cache;\nCREATE TABLE cache (\n  key BLOB PRIMARY KEY NOT NULL,\n  value BLOB NOT NULL,\n"
    "  size INTEGER NOT NULL,\n  compressed INTEGER NOT NULL\n);\nDELETE FROM kestrel_schema;\n"
    "INSERT INTO kestrel_schema VALUES ({});";
constexpr const char* kSelect = "SELECT value, size, compressed FROM cache WHERE key = ?";
constexpr const char* kReplace = "REPLACE INTO cache (key, value, size, compressed) VALUES (?, ?, ?, ?)";
constexpr const char* kKeyTable =
    "CREATE TEMP TABLE IF NOT EXISTS cache_keys_used (key BLOB PRIMARY KEY NOT NULL);DELETE FROM cache_keys_used;";
constexpr const char* kKeyInsert = "INSERT OR IGNORE INTO cache_keys_used (key) VALUES (?)";
constexpr const char* kRowCount = "SELECT COUNT(*) FROM cache";
constexpr const char* kDeleteStale =
    "DELETE FROM cache WHERE NOT EXISTS (  SELECT 1 FROM cache_keys_used WHERE cache_keys_used.key = cache.key)";

// XXH3-128 of Dawn's key: the low 64 bits, then the high 64 bits, each little-endian.
struct Key {
  uint8_t bytes[16];
};
static_assert(std::endian::native == std::endian::little);

// Guarded by `mutex`, but for close_dawn_cache at teardown.
struct BlobCache {
  std::mutex mutex;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* replace = nullptr;
  bool disabled = false;  // a failed open: set for the rest of the process
  std::vector<Key> usedKeys;       // loaded or stored since the open, duplicates kept
  std::vector<uint8_t> compressed; // reused for every store; only grows
};

BlobCache& cache() {
  static BlobCache c;
  return c;
}

Key hash_key(const void* key, size_t size) {
  const XXH128_hash_t h = XXH3_128bits_withSeed(key, size, 0);
  Key k;
  std::memcpy(k.bytes, &h.low64, 8);
  std::memcpy(k.bytes + 8, &h.high64, 8);
  return k;
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) Log.error("SQLite operation failed: {}", sqlite3_errmsg(db));
}

bool prepare_persistent(sqlite3* db, const char* sql, sqlite3_stmt** stmt) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK) return true;
  Log.error("Failed to prepare statement: {}", sqlite3_errmsg(db));
  return false;
}

void close_handles(BlobCache& c) {
  for (sqlite3_stmt** stmt : {&c.select, &c.replace}) {
    if (*stmt) check(c.db, sqlite3_finalize(*stmt));
    *stmt = nullptr;
  }
  if (c.db && sqlite3_close(c.db) != SQLITE_OK) Log.error("SQLite operation failed: {}", sqlite3_errmsg(c.db));
  c.db = nullptr;
}

bool validate_dawn_cache_schema(sqlite3* db) {
  SqliteTransaction tx(db, Log);
  if (!tx.active()) {
    Log.error("Failed to open schema check transaction");
    return false;
  }
  if (!sqlite_exec(db, kSchemaTable)) {
    Log.error("Failed to create schema table: {}", sqlite3_errmsg(db));
    return false;
  }
  bool found = false;
  if (!sqlite_exec(db, fmt::format(kSchemaCheck, kSchemaVersion).c_str(), &found)) {
    Log.error("Failed to check schema table: {}", sqlite3_errmsg(db));
    return false;
  }
  if (found) return true;
  if (!sqlite_exec(db, fmt::format(kSchemaCreate, kSchemaVersion).c_str())) {
    Log.error("Failed to update schema: {}", sqlite3_errmsg(db));
    return false;
  }
  return tx.commit();
}

bool open_dawn_cache(BlobCache& c) {
  Log.debug("SQLite version {}", sqlite3_libversion());
  const std::string path = gfx::cache_database_path("dawn_cache.db");
  Log.debug("Using dawn cache at {}", path);
  if (path.empty()) {
    Log.error("Failed to open database: {}", "no cache folder is set");
    return false;
  }
  if (sqlite3_open(path.c_str(), &c.db) != SQLITE_OK) {
    Log.error("Failed to open database: {}", sqlite3_errmsg(c.db));
    return false;
  }
  if (!gfx::is_own_cache_database(c.db, Log, path, "cache")) return false;
  if (!sqlite_exec(c.db, kPragmas)) {
    Log.error("Failed to set pragmas: {}", sqlite3_errmsg(c.db));
    return false;
  }
  if (!validate_dawn_cache_schema(c.db)) {
    Log.error("Failed to validate schema");
    return false;
  }
  return prepare_persistent(c.db, kSelect, &c.select) && prepare_persistent(c.db, kReplace, &c.replace);
}

// Called with the mutex held.
bool ensure_dawn_cache_open(BlobCache& c) {
  if (c.disabled) return false;
  if (c.db) return true;
  if (open_dawn_cache(c)) {
    Log.debug("SQLite cache init succeeded");
    return true;
  }
  Log.error("SQLite DB init failed");
  c.disabled = true;
  close_handles(c);
  return false;
}

// A row whose stored bytes cannot hold its recorded size is a miss: nothing
// may read past the blob, and Dawn must not be told to expect a size the row
// cannot deliver.
bool row_is_whole(const void* blob, size_t blobBytes, int64_t size, bool compressed) {
  if (size < 0) {
    Log.error("Cache entry has a negative size {}", size);
    return false;
  }
  if (compressed) {
    const unsigned long long framed = ZSTD_getFrameContentSize(blob, blobBytes);
    if (framed == ZSTD_CONTENTSIZE_UNKNOWN || framed == uint64_t(size)) return true;
    if (framed == ZSTD_CONTENTSIZE_ERROR) Log.error("Cache entry holds no zstd frame");
    else Log.error("zstd decompression size mismatch: expected {}, got {}", size, framed);
    return false;
  }
  if (blob == nullptr && size > 0) {
    Log.error("Cache entry is missing raw value data");
    return false;
  }
  if (blobBytes != uint64_t(size)) {
    Log.error("Cache entry holds {} bytes of raw value data, expected {}", blobBytes, size);
    return false;
  }
  return true;
}

// The selected row copied into `value`: its size, or 0 for a miss.
uint64_t read_selected_row(BlobCache& c, const Key& k, void* value, size_t valueSize) {
  const void* blob = sqlite3_column_blob(c.select, 0);
  const auto blobBytes = static_cast<size_t>(sqlite3_column_bytes(c.select, 0));
  const int64_t size = sqlite3_column_int64(c.select, 1);
  const bool compressed = sqlite3_column_int(c.select, 2) != 0;
  if (!row_is_whole(blob, blobBytes, size, compressed)) return 0;
  if (value == nullptr || valueSize != uint64_t(size)) return uint64_t(size);
  if (compressed) {
    const size_t n = ZSTD_decompress(value, valueSize, blob, blobBytes);
    if (ZSTD_isError(n)) {
      Log.error("zstd decompression error: {}", ZSTD_getErrorName(n));
      return 0;
    }
    if (n != valueSize) {
      Log.error("zstd decompression size mismatch: expected {}, got {}", size, n);
      return 0;
    }
  } else if (size > 0) {
    std::memcpy(value, blob, valueSize);
  }
  c.usedKeys.push_back(k);
  return uint64_t(size);
}

bool fill_used_keys(BlobCache& c) {
  if (!sqlite_exec(c.db, kKeyTable)) {
    Log.error("Failed to prepare dawn cache prune key table: {}", sqlite3_errmsg(c.db));
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v3(c.db, kKeyInsert, -1, 0, &insert, nullptr) != SQLITE_OK) {
    Log.error("Failed to prepare dawn cache prune key insert: {}", sqlite3_errmsg(c.db));
    return false;
  }
  bool ok = true;
  for (const Key& k : c.usedKeys) {
    if (sqlite3_bind_blob(insert, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT) != SQLITE_OK) {
      Log.error("Failed to bind dawn cache prune key: {}", sqlite3_errmsg(c.db));
      ok = false;
      break;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) {
      Log.error("Failed to insert dawn cache prune key: {}", sqlite3_errmsg(c.db));
      ok = false;
      break;
    }
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_finalize(insert);
  return ok;
}

std::optional<int64_t> count_rows(sqlite3* db) {
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v3(db, kRowCount, -1, 0, &count, nullptr) != SQLITE_OK) {
    Log.error("Failed to prepare statement '{}': {}", kRowCount, sqlite3_errmsg(db));
    return std::nullopt;
  }
  std::optional<int64_t> total;
  const int rc = sqlite3_step(count);
  if (rc == SQLITE_ROW) total = sqlite3_column_int64(count, 0);
  else if (rc != SQLITE_DONE) Log.error("Failed to execute statement '{}': {}", kRowCount, sqlite3_errmsg(db));
  sqlite3_finalize(count);
  return total;
}

// Deletes the unused rows in one transaction; the number deleted and the rows
// there were, or nothing when the deletion did not commit.
std::optional<std::pair<int64_t, int64_t>> delete_unused_rows(BlobCache& c) {
  SqliteTransaction tx(c.db, Log);
  if (!tx.active()) {
    Log.error("Failed to open dawn cache prune transaction");
    return std::nullopt;
  }
  if (!fill_used_keys(c)) return std::nullopt;
  const std::optional<int64_t> total = count_rows(c.db);
  if (!total) return std::nullopt;
  if (!sqlite_exec(c.db, kDeleteStale)) {
    Log.error("Failed to prune dawn cache rows: {}", sqlite3_errmsg(c.db));
    return std::nullopt;
  }
  const int64_t deleted = sqlite3_changes64(c.db);
  if (!tx.commit()) return std::nullopt;
  return std::pair{deleted, *total};
}

}  // namespace

uint64_t dawn_cache_load(const void* key, size_t keySize, void* value, size_t valueSize) {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c)) return 0;
  SqliteTransaction tx(c.db, Log, "BEGIN");
  if (!tx.active()) {
    Log.error("Failed to open load transaction");
    return 0;
  }
  const Key k = hash_key(key, keySize);
  check(c.db, sqlite3_bind_blob(c.select, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT));
  uint64_t result = 0;
  const int rc = sqlite3_step(c.select);
  if (rc == SQLITE_ROW) {
    result = read_selected_row(c, k, value, valueSize);
  } else if (rc != SQLITE_DONE) {
    Log.error("Looking up cache key failed: {}", sqlite3_errmsg(c.db));
    sqlite3_reset(c.select);  // repeats the step's error, already reported
    return 0;
  }
  check(c.db, sqlite3_reset(c.select));
  return result;
}

void dawn_cache_store(const void* key, size_t keySize, const void* value, size_t valueSize) {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c)) return;
  SqliteTransaction tx(c.db, Log);
  if (!tx.active()) {
    Log.error("Failed to open store transaction");
    return;
  }
  const size_t bound = ZSTD_compressBound(valueSize);
  if (ZSTD_isError(bound)) {
    Log.error("Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return;
  }
  if (c.compressed.size() < bound) c.compressed.resize(bound);
  const size_t n = ZSTD_compress(c.compressed.data(), c.compressed.size(), value, valueSize, 0);
  if (ZSTD_isError(n)) {
    Log.error("ZSTD compression error: {}", ZSTD_getErrorName(n));
    return;
  }
  const bool useCompressed = n < valueSize;
  const Key k = hash_key(key, keySize);
  check(c.db, sqlite3_bind_blob64(c.replace, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT));
  if (useCompressed) {
    check(c.db, sqlite3_bind_blob64(c.replace, 2, c.compressed.data(), n, SQLITE_STATIC));
  } else {
    // An empty value still needs a non-NULL blob for the NOT NULL column.
    check(c.db, sqlite3_bind_blob64(c.replace, 2, valueSize ? value : "", valueSize, SQLITE_TRANSIENT));
  }
  check(c.db, sqlite3_bind_int64(c.replace, 3, static_cast<sqlite3_int64>(valueSize)));
  check(c.db, sqlite3_bind_int(c.replace, 4, useCompressed ? 1 : 0));
  const bool stored = sqlite3_step(c.replace) == SQLITE_DONE;
  if (!stored) Log.error("Failed to insert row: {}", sqlite3_errmsg(c.db));
  // The compression buffer stays bound until these run.
  sqlite3_reset(c.replace);
  check(c.db, sqlite3_bind_null(c.replace, 2));
  check(c.db, sqlite3_bind_null(c.replace, 4));
  if (stored && tx.commit()) c.usedKeys.push_back(k);
}

void prune_dawn_cache() {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c)) return;
  if (c.usedKeys.empty()) {
    Log.warn("Skipping Dawn cache prune because no cache keys were used");
    return;
  }
  const auto counts = delete_unused_rows(c);
  if (!counts) return;
  const auto [deleted, total] = *counts;
  if (deleted == 0) {
    Log.debug("Dawn cache prune completed; no stale entries found");
    return;
  }
  Log.info("Pruned {} stale Dawn cache entries", deleted);
  if (total != 0 && deleted * 100 >= total * 25 && !sqlite_exec(c.db, "VACUUM;")) {
    Log.warn("Failed to vacuum dawn cache after pruning: {}", sqlite3_errmsg(c.db));
    return;
  }
  if (!sqlite_exec(c.db, "PRAGMA wal_checkpoint(TRUNCATE);"))
    Log.warn("Failed to checkpoint dawn cache WAL: {}", sqlite3_errmsg(c.db));
}

void close_dawn_cache() {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  std::vector<uint8_t>().swap(c.compressed);
  std::vector<Key>().swap(c.usedKeys);
  close_handles(c);
}

namespace detail {

void reset_dawn_cache() {
  close_dawn_cache();
  std::lock_guard lock(cache().mutex);
  cache().disabled = false;
}

}  // namespace detail
}  // namespace kestrel
