#include "kestrel/gfx/dawn_cache.h"

#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <chrono>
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

constexpr LogModule CacheLog{"kestrel::gpu::cache"};
constexpr int kSchemaVersion = 2;

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
constexpr const char* kSchemaTable = "CREATE TABLE IF NOT EXISTS kestrel_schema(value INTEGER);";
constexpr const char* kHasSchemaTable = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kestrel_schema'";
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
constexpr const char* kDelete = "DELETE FROM cache WHERE key = ?";
constexpr const char* kRowCount = "SELECT COUNT(*) FROM cache";
constexpr const char* kDeleteStale =
    "DELETE FROM cache WHERE NOT EXISTS (  SELECT 1 FROM cache_keys_used WHERE cache_keys_used.key = cache.key)";

// XXH3-128 of Dawn's key: the low 64 bits, then the high 64 bits, each little-endian.
struct Key {
  uint8_t bytes[16];
  bool operator==(const Key&) const = default;
};
static_assert(std::endian::native == std::endian::little);

using Clock = std::chrono::steady_clock;

// An open that met another copy's lock (it had to make the table, or the file
// was locked against reads) tries again soon, as that copy's prune and VACUUM
// take a second or so; then less often while the lock stays (each try waits
// the busy timeout with the cache's mutex held), but never less often than
// writes try again.
class OpenRetry {
 public:
  bool waiting(Clock::time_point now) const { return now < at_; }
  void busy(Clock::time_point now) {
    delay_ = std::min(std::max(2 * delay_, std::chrono::milliseconds(1000)), gfx::cache_retry_delay());
    at_ = now + delay_;
  }

 private:
  Clock::time_point at_{};
  std::chrono::milliseconds delay_{0};
};

// Damaged rows met since the start, each counted once by its key, reported
// in one line at the close. Past kMaxKeyed rows no key is kept, so that a
// cache damaged throughout costs bounded memory: such rows count at each
// meeting, and stay counted when later dropped.
class DamagedRows {
 public:
  struct Row {
    Key key;
    std::string damage;  // what was wrong with it
    uint64_t met;        // the order in which rows were first met
  };

  // Nothing for a row counted already.
  void add(Row row) {
    if (find(row.key) != rows_.end()) return;
    if (rows_.size() < kMaxKeyed) {
      rows_.push_back(std::move(row));
      return;
    }
    ++unkeyed_;
    if (!firstUnkeyed_ || row.met < firstUnkeyed_->met) firstUnkeyed_ = std::move(row);
  }
  std::optional<Row> take(const Key& k) {
    const auto it = find(k);
    if (it == rows_.end()) return std::nullopt;
    Row row = std::move(*it);
    rows_.erase(it);
    return row;
  }
  int64_t count() const { return int64_t(rows_.size()) + unkeyed_; }
  // What was wrong with the row met first.
  std::string first() const {
    const auto byMet = [](const Row& a, const Row& b) { return a.met < b.met; };
    const auto keyed = std::min_element(rows_.begin(), rows_.end(), byMet);
    if (keyed == rows_.end()) return firstUnkeyed_ ? firstUnkeyed_->damage : std::string();
    return firstUnkeyed_ && byMet(*firstUnkeyed_, *keyed) ? firstUnkeyed_->damage : keyed->damage;
  }

 private:
  static constexpr size_t kMaxKeyed = 4096;

  std::vector<Row>::iterator find(const Key& k) {
    return std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.key == k; });
  }

  std::vector<Row> rows_;
  int64_t unkeyed_ = 0;
  std::optional<Row> firstUnkeyed_;
};

// Guarded by `mutex`, but for close_dawn_cache at teardown.
struct BlobCache {
  std::mutex mutex;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* replace = nullptr;
  bool disabled = false;  // a failed open: set for the rest of the process
  bool readOnly = false;  // the file cannot be written: loads only
  gfx::BusyRetry busy;  // another copy's lock: one line, and writes wait
  OpenRetry openRetry;  // of an open that found the file locked
  gfx::CacheFileClaim claim;  // held while `db` is open
  std::vector<Key> usedKeys;       // loaded or stored since the open, duplicates kept
  std::vector<uint8_t> compressed; // reused for every store; only grows
  DamagedRows dropped;
  DamagedRows kept;  // read as misses but left: the file is read-only, or another copy held the write lock
  uint64_t damagedRowsMet = 0;  // orders the rows of `dropped` and `kept` by first meeting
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
  if (rc != SQLITE_OK) CacheLog.error("SQLite operation failed: {}", sqlite3_errmsg(db));
}

bool prepare_persistent(sqlite3* db, const char* sql, sqlite3_stmt** stmt) {
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK;
}

void close_handles(BlobCache& c) {
  for (sqlite3_stmt** stmt : {&c.select, &c.replace}) {
    if (*stmt) check(c.db, sqlite3_finalize(*stmt));
    *stmt = nullptr;
  }
  if (c.db && sqlite3_close(c.db) != SQLITE_OK) CacheLog.error("SQLite operation failed: {}", sqlite3_errmsg(c.db));
  c.db = nullptr;
  c.claim.release();
}

// Inside the schema transaction.
bool update_schema(sqlite3* db) {
  if (!sqlite_exec(db, kSchemaTable)) {
    gfx::report_cache_failure(db, CacheLog, "Failed to create schema table");
    return false;
  }
  bool found = false;
  if (!sqlite_exec(db, fmt::format(kSchemaCheck, kSchemaVersion).c_str(), &found)) {
    gfx::report_cache_failure(db, CacheLog, "Failed to check schema table");
    return false;
  }
  if (found) return true;
  if (!sqlite_exec(db, fmt::format(kSchemaCreate, kSchemaVersion).c_str())) {
    gfx::report_cache_failure(db, CacheLog, "Failed to update schema");
    return false;
  }
  return true;
}

// What a failed set-up step says about the file; logged, but for a lock,
// which the caller reports. Taken before any rollback clears SQLite's error.
gfx::CacheFile setup_failed(sqlite3* db) {
  return gfx::report_cache_failure(db, CacheLog, "Failed to set up the cache");
}

// Whether the schema row holds the current version, read in a read
// transaction: another copy's write lock does not stop it.
gfx::CacheFile read_schema(sqlite3* db, bool* current) {
  if (!sqlite_exec(db, "BEGIN")) return setup_failed(db);
  bool hasTable = false;
  const bool read = sqlite_exec(db, kHasSchemaTable, &hasTable) &&
                    (!hasTable || sqlite_exec(db, fmt::format(kSchemaCheck, kSchemaVersion).c_str(), current));
  const gfx::CacheFile kind = read ? gfx::CacheFile::Own : setup_failed(db);
  sqlite_exec(db, "ROLLBACK");
  return kind;
}

// Own when the schema is current (made so when the file can be written).
// Only a new file or an older schema takes the write lock, and checks again
// under it: another copy may have made the table meanwhile.
gfx::CacheFile validate_dawn_cache_schema(sqlite3* db) {
  bool current = false;
  if (const gfx::CacheFile read = read_schema(db, &current); read != gfx::CacheFile::Own || current) return read;
  if (!sqlite_exec(db, "BEGIN IMMEDIATE")) return setup_failed(db);
  if (update_schema(db) && sqlite_exec(db, "COMMIT")) return gfx::CacheFile::Own;
  const gfx::CacheFile kind = setup_failed(db);
  sqlite_exec(db, "ROLLBACK");
  return kind;
}

// Own when the cache is ready; otherwise what kept it from opening. A file
// that cannot be written is read with its journal mode as it is, and so is
// one in another journal mode that another copy is writing (the switch to WAL
// takes the write lock): a later open switches it.
gfx::CacheFile open_dawn_cache(BlobCache& c, const std::string& path) {
  CacheLog.debug("SQLite version {}", sqlite3_libversion());
  CacheLog.debug("Using dawn cache at {}", path);
  const gfx::CacheFile opened = gfx::open_cache_database(path, c.claim, CacheLog, &c.db);
  if (opened == gfx::CacheFile::Unreadable) CacheLog.error("Failed to open database: {}", sqlite3_errmsg(c.db));
  if (opened != gfx::CacheFile::Own) return opened;
  const gfx::CacheFile kind = gfx::check_cache_database(c.db, CacheLog, path, "cache");
  if (kind != gfx::CacheFile::Own) return kind;
  c.readOnly = gfx::database_read_only(c.db);
  if (!c.readOnly && !sqlite_exec(c.db, kPragmas) && gfx::classify_sqlite_error(c.db) != gfx::CacheFile::Busy)
    return setup_failed(c.db);
  if (const gfx::CacheFile schema = validate_dawn_cache_schema(c.db); schema != gfx::CacheFile::Own) return schema;
  if (!prepare_persistent(c.db, kSelect, &c.select) || !prepare_persistent(c.db, kReplace, &c.replace))
    return gfx::report_cache_failure(c.db, CacheLog, "Failed to prepare statement");
  if (c.readOnly) CacheLog.warn("'{}' is read-only: the cache is read but not written", path);
  return gfx::CacheFile::Own;
}

constexpr const char* kFileName = "dawn_cache.db";

// Closes a database found damaged and sets it aside; false (the cache off for
// the process) when it stays in use.
bool set_aside(BlobCache& c, const std::string& path) {
  if (gfx::set_damaged_database_aside(c.db, c.claim, CacheLog, path, [&] { close_handles(c); })) return true;
  c.disabled = true;
  return false;
}

// Closes a database found damaged while in use; the next call makes it
// afresh, as an open that meets the damage does.
void set_damaged_cache_aside(BlobCache& c, SqliteTransaction& tx) {
  tx.rollback();
  set_aside(c, gfx::cache_database_path(kFileName));
}

// After a failed call: true when it met damage (the cache set aside, with a
// line of its own) or another copy's lock held past the busy timeout (that
// copy's prune and VACUUM): the call's transaction is rolled back and writes
// wait until the retry, with one line for the whole wait, while the
// connection stays for loads, which in WAL mode go on beside the lock (one
// that meets the lock itself is a miss). Otherwise SQLite's error is left
// for the caller to log.
bool handled_damage_or_lock(BlobCache& c, SqliteTransaction& tx) {
  switch (gfx::classify_sqlite_error(c.db)) {
    case gfx::CacheFile::Damaged: set_damaged_cache_aside(c, tx); return true;
    case gfx::CacheFile::Busy:
      tx.rollback();
      c.busy.note_busy(CacheLog, gfx::cache_database_path(kFileName), Clock::now());
      return true;
    default: return false;
  }
}

// While another copy's lock is waited out; the cache may be open for loads.
bool writes_wait(const BlobCache& c) { return c.busy.waiting(Clock::now()); }

// Called with the mutex held. A damaged file is moved aside and the cache made
// afresh (a read-only one stays, and the cache is off); a file locked by
// another copy of the program is tried again soon, with one line for the
// whole wait; anything else switches the cache off for the process.
bool ensure_dawn_cache_open(BlobCache& c) {
  if (c.disabled) return false;
  if (c.db && !gfx::cache_database_moved(c.db)) return true;
  const std::string path = gfx::cache_database_path(kFileName);
  if (c.db) {
    gfx::log_cache_database_replaced(CacheLog, path, c.claim);
    close_handles(c);
  }
  const auto now = Clock::now();
  if (c.openRetry.waiting(now)) return false;
  if (path.empty()) {
    CacheLog.error("Failed to open database: {}", "no cache folder is set");
    CacheLog.error("SQLite DB init failed");
    c.disabled = true;
    return false;
  }
  // Another build's file, left to the copy that has it open: off for the run.
  if (gfx::stale_cache_database_kept(path)) {
    c.disabled = true;
    return false;
  }
  gfx::CacheFile kind = open_dawn_cache(c, path);
  if (kind == gfx::CacheFile::Damaged && set_aside(c, path)) {
    kind = open_dawn_cache(c, path);
    // A fresh file damaged as well is set aside too, and the cache is off.
    if (kind == gfx::CacheFile::Damaged) set_aside(c, path);
  }
  if (kind == gfx::CacheFile::Own) {
    CacheLog.debug("SQLite cache init succeeded");
    c.busy.reset();
    c.openRetry = {};
    return true;
  }
  close_handles(c);
  if (kind == gfx::CacheFile::Busy) {
    c.busy.note_busy(CacheLog, path, now);
    c.openRetry.busy(now);
    return false;
  }
  // Damage and a claim given up have lines of their own.
  if (kind != gfx::CacheFile::Damaged && kind != gfx::CacheFile::Held) CacheLog.error("SQLite DB init failed");
  c.disabled = true;
  return false;
}

// Far above any pipeline Dawn caches; a row claiming more is damaged, and
// Dawn would allocate whatever size it is told.
constexpr int64_t kMaxValueBytes = int64_t{64} << 20;

// A row whose stored bytes cannot hold its recorded size is a miss: nothing
// may read past the blob, and Dawn must not be told to expect a size the row
// cannot deliver. What is wrong with the row, or empty when it is whole.
std::string damage_of_row(const void* blob, size_t blobBytes, int64_t size, bool compressed) {
  if (size < 0 || size > kMaxValueBytes) return fmt::format("an impossible size {}", size);
  if (compressed) {
    const unsigned long long framed = ZSTD_getFrameContentSize(blob, blobBytes);
    if (framed == uint64_t(size)) return {};
    if (framed == ZSTD_CONTENTSIZE_UNKNOWN) return "a zstd frame that records no size";
    if (framed == ZSTD_CONTENTSIZE_ERROR) return "no zstd frame";
    return fmt::format("zstd decompression size mismatch: expected {}, got {}", size, framed);
  }
  if (blob == nullptr && size > 0) return "no raw value data";
  if (blobBytes != uint64_t(size)) return fmt::format("{} bytes of raw value data, expected {}", blobBytes, size);
  return {};
}

// The selected row copied into `value`: its size, or 0 for a miss. `damage`
// says what is wrong with a row that can never be read.
uint64_t read_selected_row(BlobCache& c, const Key& k, void* value, size_t valueSize, std::string* damage) {
  const void* blob = sqlite3_column_blob(c.select, 0);
  const auto blobBytes = static_cast<size_t>(sqlite3_column_bytes(c.select, 0));
  const int64_t size = sqlite3_column_int64(c.select, 1);
  const bool compressed = sqlite3_column_int(c.select, 2) != 0;
  *damage = damage_of_row(blob, blobBytes, size, compressed);
  if (!damage->empty()) return 0;
  if (value == nullptr || valueSize != uint64_t(size)) return uint64_t(size);
  if (compressed) {
    const size_t n = ZSTD_decompress(value, valueSize, blob, blobBytes);
    if (ZSTD_isError(n)) {
      *damage = fmt::format("zstd decompression error: {}", ZSTD_getErrorName(n));
      return 0;
    }
    if (n != valueSize) {
      *damage = fmt::format("zstd decompression size mismatch: expected {}, got {}", size, n);
      return 0;
    }
  } else if (size > 0) {
    std::memcpy(value, blob, valueSize);
  }
  c.usedKeys.push_back(k);
  return uint64_t(size);
}

// A damaged row would be a miss on every run; Dawn stores it afresh once it
// has compiled the pipeline. It is counted, not logged: one damaged cache must
// not fill the log. One that cannot be deleted now (a read-only file, another
// copy's write lock) stays, and a later load tries again.
void drop_row(BlobCache& c, const Key& k, std::string damage, SqliteTransaction& tx) {
  tx.rollback();
  DamagedRows::Row row{k, std::move(damage), c.damagedRowsMet++};
  if (c.readOnly || writes_wait(c)) {
    c.kept.add(std::move(row));
    return;
  }
  SqliteTransaction write(c.db, CacheLog);
  if (!write.active()) {
    const bool locked = gfx::classify_sqlite_error(c.db) == gfx::CacheFile::Busy;
    handled_damage_or_lock(c, write);
    if (locked) c.kept.add(std::move(row));
    return;
  }
  sqlite3_stmt* drop = nullptr;
  if (sqlite3_prepare_v3(c.db, kDelete, -1, 0, &drop, nullptr) != SQLITE_OK) {
    CacheLog.error("Failed to prepare statement '{}': {}", kDelete, sqlite3_errmsg(c.db));
    return;
  }
  const bool deleted = sqlite3_bind_blob(drop, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_step(drop) == SQLITE_DONE;
  if (deleted) {
    sqlite3_finalize(drop);
    if (!write.commit()) return;
    c.busy.ended();
    // Left at an earlier meeting, it keeps its place in the order met.
    c.dropped.add(c.kept.take(k).value_or(std::move(row)));
    return;
  }
  const bool damagedFile = gfx::classify_sqlite_error(c.db) == gfx::CacheFile::Damaged;
  if (!damagedFile) CacheLog.error("Failed to drop a damaged cache entry: {}", sqlite3_errmsg(c.db));
  // A connection with a statement still open cannot close.
  sqlite3_finalize(drop);
  if (damagedFile) set_damaged_cache_aside(c, write);
}

// The damaged rows met since the start: those dropped in one line, those
// left in another.
void report_damaged_rows(BlobCache& c) {
  if (c.dropped.count() != 0)
    CacheLog.warn("{} damaged Dawn cache entries dropped (the first: {})", c.dropped.count(), c.dropped.first());
  if (c.kept.count() != 0) {
    CacheLog.warn("{} damaged Dawn cache entries read as misses, not dropped: {} (the first: {})", c.kept.count(),
                  c.readOnly ? "the cache is read-only" : "another copy of the program held the write lock",
                  c.kept.first());
  }
  c.dropped = {};
  c.kept = {};
}

bool fill_used_keys(BlobCache& c) {
  if (!sqlite_exec(c.db, kKeyTable)) {
    CacheLog.error("Failed to prepare dawn cache prune key table: {}", sqlite3_errmsg(c.db));
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v3(c.db, kKeyInsert, -1, 0, &insert, nullptr) != SQLITE_OK) {
    CacheLog.error("Failed to prepare dawn cache prune key insert: {}", sqlite3_errmsg(c.db));
    return false;
  }
  bool ok = true;
  for (const Key& k : c.usedKeys) {
    if (sqlite3_bind_blob(insert, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT) != SQLITE_OK) {
      CacheLog.error("Failed to bind dawn cache prune key: {}", sqlite3_errmsg(c.db));
      ok = false;
      break;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) {
      CacheLog.error("Failed to insert dawn cache prune key: {}", sqlite3_errmsg(c.db));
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
    CacheLog.error("Failed to prepare statement '{}': {}", kRowCount, sqlite3_errmsg(db));
    return std::nullopt;
  }
  std::optional<int64_t> total;
  const int rc = sqlite3_step(count);
  if (rc == SQLITE_ROW) total = sqlite3_column_int64(count, 0);
  else if (rc != SQLITE_DONE)
    gfx::report_cache_failure(db, CacheLog, fmt::format("Failed to execute statement '{}'", kRowCount));
  sqlite3_finalize(count);
  return total;
}

// Deletes the unused rows in one transaction; the number deleted and the rows
// there were, or nothing when the deletion did not commit.
std::optional<std::pair<int64_t, int64_t>> delete_unused_rows(BlobCache& c) {
  SqliteTransaction tx(c.db, CacheLog);
  if (!tx.active()) {
    if (!handled_damage_or_lock(c, tx)) CacheLog.error("Failed to open dawn cache prune transaction");
    return std::nullopt;
  }
  if (!fill_used_keys(c)) return std::nullopt;
  const std::optional<int64_t> total = count_rows(c.db);
  if (!total) {
    handled_damage_or_lock(c, tx);
    return std::nullopt;
  }
  if (!sqlite_exec(c.db, kDeleteStale)) {
    if (!handled_damage_or_lock(c, tx)) CacheLog.error("Failed to prune dawn cache rows: {}", sqlite3_errmsg(c.db));
    return std::nullopt;
  }
  const int64_t deleted = sqlite3_changes64(c.db);
  if (!tx.commit()) return std::nullopt;
  c.busy.ended();
  return std::pair{deleted, *total};
}

}  // namespace

uint64_t dawn_cache_load(const void* key, size_t keySize, void* value, size_t valueSize) {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c)) return 0;
  SqliteTransaction tx(c.db, CacheLog, "BEGIN");
  if (!tx.active()) {
    if (!handled_damage_or_lock(c, tx)) CacheLog.error("Failed to open load transaction");
    return 0;
  }
  const Key k = hash_key(key, keySize);
  check(c.db, sqlite3_bind_blob(c.select, 1, k.bytes, sizeof(k.bytes), SQLITE_TRANSIENT));
  uint64_t result = 0;
  std::string damage;
  const int rc = sqlite3_step(c.select);
  if (rc == SQLITE_ROW) {
    result = read_selected_row(c, k, value, valueSize, &damage);
  } else if (rc != SQLITE_DONE) {
    // Repeats the step's error, and leaves it as the connection's error.
    sqlite3_reset(c.select);
    if (!handled_damage_or_lock(c, tx)) CacheLog.error("Looking up cache key failed: {}", sqlite3_errmsg(c.db));
    return 0;
  }
  check(c.db, sqlite3_reset(c.select));
  if (!damage.empty()) drop_row(c, k, std::move(damage), tx);
  return result;
}

void dawn_cache_store(const void* key, size_t keySize, const void* value, size_t valueSize) {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c) || c.readOnly || writes_wait(c)) return;
  SqliteTransaction tx(c.db, CacheLog);
  if (!tx.active()) {
    if (!handled_damage_or_lock(c, tx)) CacheLog.error("Failed to open store transaction");
    return;
  }
  const size_t bound = ZSTD_compressBound(valueSize);
  if (ZSTD_isError(bound)) {
    CacheLog.error("Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return;
  }
  if (c.compressed.size() < bound) c.compressed.resize(bound);
  const size_t n = ZSTD_compress(c.compressed.data(), c.compressed.size(), value, valueSize, 0);
  if (ZSTD_isError(n)) {
    CacheLog.error("ZSTD compression error: {}", ZSTD_getErrorName(n));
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
  const bool damagedFile = !stored && gfx::classify_sqlite_error(c.db) == gfx::CacheFile::Damaged;
  if (!stored && !damagedFile) CacheLog.error("Failed to insert row: {}", sqlite3_errmsg(c.db));
  // The compression buffer stays bound until these run.
  sqlite3_reset(c.replace);
  check(c.db, sqlite3_bind_null(c.replace, 2));
  check(c.db, sqlite3_bind_null(c.replace, 4));
  if (damagedFile) set_damaged_cache_aside(c, tx);
  else if (stored && tx.commit()) {
    c.usedKeys.push_back(k);
    c.busy.ended();
  }
}

void prune_dawn_cache() {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!ensure_dawn_cache_open(c) || c.readOnly || writes_wait(c)) return;
  if (c.usedKeys.empty()) {
    CacheLog.warn("Skipping Dawn cache prune because no cache keys were used");
    return;
  }
  const auto counts = delete_unused_rows(c);
  if (!counts) return;
  const auto [deleted, total] = *counts;
  if (deleted == 0) {
    CacheLog.debug("Dawn cache prune completed; no stale entries found");
    return;
  }
  CacheLog.info("Pruned {} stale Dawn cache entries", deleted);
  if (total != 0 && deleted * 100 >= total * 25 && !sqlite_exec(c.db, "VACUUM;")) {
    CacheLog.warn("Failed to vacuum dawn cache after pruning: {}", sqlite3_errmsg(c.db));
    return;
  }
  if (!sqlite_exec(c.db, "PRAGMA wal_checkpoint(TRUNCATE);"))
    CacheLog.warn("Failed to checkpoint dawn cache WAL: {}", sqlite3_errmsg(c.db));
}

void close_dawn_cache() {
  BlobCache& c = cache();
  std::lock_guard lock(c.mutex);
  std::vector<uint8_t>().swap(c.compressed);
  std::vector<Key>().swap(c.usedKeys);
  report_damaged_rows(c);
  close_handles(c);
}

namespace detail {

void reset_dawn_cache() {
  close_dawn_cache();
  std::lock_guard lock(cache().mutex);
  cache().disabled = false;
  cache().busy.reset();
  cache().openRetry = {};
}

}  // namespace detail
}  // namespace kestrel
