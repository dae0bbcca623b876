#include "kestrel/gfx/pipeline/pipeline_cache_db.h"

#include <atomic>
#include <cstring>

#include "kestrel/gfx/pipeline/pipeline_cache_log.h"
#include "kestrel/gfx/sqlite_cache.h"

namespace kestrel::gfx {
namespace {

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
constexpr const char* kSchemaTable = "CREATE TABLE IF NOT EXISTS kestrel_schema(value INTEGER);";
constexpr const char* kSchemaCreate =
    "DROP TABLE IF EXISTS pipeline_cache;\nCREATE TABLE pipeline_cache (\n  type INTEGER NOT NULL,\n"
    "  hash INTEGER NOT NULL,\n  config_version INTEGER NOT NULL,\n  config_size INTEGER NOT NULL,\n"
    "  config BLOB NOT NULL,\n  first_frame_used INTEGER NOT NULL,\n  PRIMARY KEY (type, hash)\n);\n"
    "CREATE INDEX pipeline_cache_load_order_idx\n  ON pipeline_cache(type, config_version, first_frame_used);\n"
    "DELETE FROM kestrel_schema;\nINSERT INTO kestrel_schema VALUES ({});";
constexpr const char* kLoad =
    "SELECT config, first_frame_used FROM pipeline_cache WHERE type = ? AND config_version = ? ORDER BY "
    "first_frame_used ASC, rowid ASC";
constexpr const char* kUpsert =
    "INSERT INTO pipeline_cache (type, hash, config_version, config_size, config, first_frame_used) VALUES (?, ?, "
    "?, ?, ?, ?) ON CONFLICT(type, hash) DO UPDATE SET config_version = excluded.config_version, config_size = "
    "excluded.config_size, config = excluded.config, first_frame_used = MIN(pipeline_cache.first_frame_used, "
    "excluded.first_frame_used)";
constexpr const char* kPrune = "DELETE FROM pipeline_cache WHERE type = {} AND config_version < {}";

// The connection and its statements. `db` and `disabled` are atomic because
// queue_pipeline_cache_write reads them on other threads while the writer may
// close the database; everything else belongs to the one thread using it.
struct PipelineCacheDb {
  std::atomic<sqlite3*> db{nullptr};
  sqlite3_stmt* load = nullptr;
  sqlite3_stmt* upsert = nullptr;
  std::atomic<bool> disabled{false};
  bool readOnly = false;  // the file refuses writing: loaded, never written
  BusyRetry busy;
  CacheFileClaim claim;  // held while `db` is open
};

PipelineCacheDb& state() {
  static PipelineCacheDb s;
  return s;
}

constexpr const char* kFileName = "pipeline_cache.db";

void close_connection(PipelineCacheDb& s) {
  sqlite3_finalize(s.load);
  sqlite3_finalize(s.upsert);
  s.load = nullptr;
  s.upsert = nullptr;
  sqlite3_close(s.db.exchange(nullptr));
  s.claim.release();
}

// Sets the damaged file aside; false (the cache off) when it stays in use.
bool set_aside(PipelineCacheDb& s, const std::string& path) {
  if (set_damaged_database_aside(s.db, s.claim, pipeline_cache_log, path, [&] { close_connection(s); })) return true;
  s.disabled = true;
  return false;
}

void fail(const char* what) { close_failed_pipeline_cache_db(report_cache_failure(state().db, pipeline_cache_log, what)); }

// What a failed set-up step says about the file, taken before the schema
// transaction's rollback clears SQLite's error; logged, but for a lock.
CacheFile setup_failed(sqlite3* db, const char* what) { return report_cache_failure(db, pipeline_cache_log, what); }

// A database without the current schema row (new, or another version) is
// emptied and recreated; a commit that fails leaves the cache off.
CacheFile create_schema(sqlite3* db) {
  SqliteTransaction tx(db, pipeline_cache_log);
  if (!tx.active()) {
    if (failure_logged_here(db)) pipeline_cache_log.error("Failed to begin pipeline cache schema transaction");
    return classify_sqlite_error(db);
  }
  if (!sqlite_exec(db, kSchemaTable)) return setup_failed(db, "Failed to create pipeline cache schema table");
  bool found = false;
  if (!sqlite_exec(db, fmt::format(kPipelineCacheSchemaCheck, kPipelineCacheSchemaVersion).c_str(), &found))
    return setup_failed(db, "Failed to read pipeline cache schema version");
  if (!found && !sqlite_exec(db, fmt::format(kSchemaCreate, kPipelineCacheSchemaVersion).c_str()))
    return setup_failed(db, "Failed to initialize pipeline cache schema");
  return tx.commit() ? CacheFile::Own : classify_sqlite_error(db);
}

// Own when the cache is ready and seeded, else what kept it from opening:
// logged, but for a lock and damage, which the caller reports. A file that
// cannot be written is read with its journal mode as it is, and not seeded.
CacheFile open_connection(PipelineCacheDb& s, const std::string& path) {
  sqlite3* db = nullptr;
  const CacheFile opened = open_cache_database(path, s.claim, pipeline_cache_log, &db);
  s.db = db;
  if (opened == CacheFile::Unreadable)
    pipeline_cache_log.error("Failed to open pipeline cache database: {}", sqlite3_errmsg(db));
  if (opened != CacheFile::Own) return opened;
  const CacheFile kind = check_cache_database(db, pipeline_cache_log, path, "pipeline_cache");
  if (kind != CacheFile::Own) return kind;
  s.readOnly = database_read_only(db);
  if (!s.readOnly && !sqlite_exec(db, kPragmas)) return setup_failed(db, "Failed to set pipeline cache pragmas");
  if (const CacheFile schema = create_schema(db); schema != CacheFile::Own) return schema;
  if (sqlite3_prepare_v3(db, kLoad, -1, SQLITE_PREPARE_PERSISTENT, &s.load, nullptr) != SQLITE_OK)
    return setup_failed(db, "Failed to prepare pipeline cache load statement");
  if (sqlite3_prepare_v3(db, kUpsert, -1, SQLITE_PREPARE_PERSISTENT, &s.upsert, nullptr) != SQLITE_OK)
    return setup_failed(db, "Failed to prepare pipeline cache upsert statement");
  if (s.readOnly) {
    pipeline_cache_log.warn("'{}' is read-only: the pipeline cache is read but not written", path);
    return CacheFile::Own;
  }
  return seed_pipeline_cache();
}

}  // namespace

namespace detail {

size_t load_stored_configs(const StoredConfigLayout& layout, const StoredConfigVisitor& visit) {
  if (!open_pipeline_cache_db()) return 0;
  PipelineCacheDb& s = state();
  if (sqlite3_bind_int(s.load, 1, layout.type) != SQLITE_OK) {
    fail("Failed to bind pipeline cache load type");
    return 0;
  }
  if (sqlite3_bind_int(s.load, 2, static_cast<int>(layout.version)) != SQLITE_OK) {
    fail("Failed to bind pipeline cache load config version");
    return 0;
  }
  size_t count = 0;
  int rc;
  while ((rc = sqlite3_step(s.load)) == SQLITE_ROW) {
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s.load, 0));
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s.load, 0));
    const auto frame = static_cast<uint32_t>(sqlite3_column_int64(s.load, 1));
    uint32_t version = 0;
    if (blob == nullptr || bytes != layout.size) continue;
    std::memcpy(&version, blob, sizeof(version));
    if (version != layout.version) continue;
    visit(blob, bytes, frame);
    ++count;
  }
  // What was handed on before an error stays remembered.
  if (rc != SQLITE_DONE) {
    fail("Failed to read pipeline cache rows");
    return count;
  }
  sqlite3_reset(s.load);
  sqlite3_clear_bindings(s.load);
  return count;
}

sqlite3* pipeline_cache_connection() { return state().db; }

}  // namespace detail

void reset_pipeline_cache_db() {
  state().disabled = false;
  state().busy.reset();
}

bool pipeline_cache_disabled() { return state().disabled; }

bool pipeline_cache_read_only() { return state().db != nullptr && state().readOnly; }

std::chrono::steady_clock::time_point pipeline_cache_retry_at() { return state().busy.retry_at(); }

bool open_pipeline_cache_db() {
  PipelineCacheDb& s = state();
  if (s.disabled) return false;
  if (s.db && !cache_database_moved(s.db)) return true;
  const std::string path = cache_database_path(kFileName);
  if (s.db) {
    log_cache_database_replaced(pipeline_cache_log, path, s.claim);
    close_connection(s);
  }
  const auto now = std::chrono::steady_clock::now();
  if (s.busy.waiting(now)) return false;
  if (path.empty()) {
    pipeline_cache_log.error("Failed to open pipeline cache database: {}", "no cache folder is set");
    close_pipeline_cache_db();
    return false;
  }
  // Another build's file, left to the copy that has it open: off for the run.
  if (stale_cache_database_kept(path)) {
    close_pipeline_cache_db();
    return false;
  }
  CacheFile kind = open_connection(s, path);
  // A damaged file would keep the cache off at every start: it is kept
  // aside and the cache made afresh. Should that be damaged too, it is set
  // aside as well and the cache stays off until the next start. A read-only
  // one is never moved: it stays, and so the cache stays off at every start.
  if (kind == CacheFile::Damaged && set_aside(s, path)) {
    kind = open_connection(s, path);
    if (kind == CacheFile::Damaged) set_aside(s, path);
  }
  if (kind == CacheFile::Busy) {
    close_connection(s);
    s.busy.note_busy(pipeline_cache_log, path, now);
    return false;
  }
  if (kind != CacheFile::Own) {
    close_pipeline_cache_db();
    return false;
  }
  s.busy.ended();
  return true;
}

void prune_pipeline_cache_db() {
  if (!open_pipeline_cache_db() || state().readOnly) return;
  sqlite3* db = state().db;
  if (!sqlite_exec(db, fmt::format(kPrune, kClearConfigLayout.type, kClearConfigLayout.version).c_str())) {
    fail("Failed to prune clear pipeline cache rows");
    return;
  }
  if (!sqlite_exec(db, fmt::format(kPrune, kGxConfigLayout.type, kGxConfigLayout.version).c_str()))
    fail("Failed to prune GX pipeline cache rows");
}

namespace {

// Damaged rows are skipped with one warning per load: one damaged cache must
// not fill the log.
size_t load_configs(const StoredConfigLayout& layout) {
  size_t damaged = 0;
  const size_t loaded = detail::load_stored_configs(layout, [&](const uint8_t* config, size_t size, uint32_t frame) {
    if (!remember_stored_config(layout.type, config, size, frame)) ++damaged;
  });
  if (damaged > 0) pipeline_cache_log.warn("Skipped {} damaged pipeline cache rows of type {}", damaged, layout.type);
  return loaded - damaged;
}

}  // namespace

size_t load_clear_configs() { return load_configs(kClearConfigLayout); }
size_t load_gx_configs() { return load_configs(kGxConfigLayout); }

size_t load_pipeline_cache() {
  if (!open_pipeline_cache_db()) return 0;
  prune_pipeline_cache_db();
  if (state().db == nullptr) return 0;
  const size_t clear = load_clear_configs();
  return clear + load_gx_configs();
}

bool upsert_pipeline_cache_row(const PipelineCacheRow& row) {
  PipelineCacheDb& s = state();
  sqlite3_stmt* st = s.upsert;
  const char* failed = nullptr;
  const uint8_t* bytes = row.config.data();
  // An empty configuration still needs a non-NULL blob for the NOT NULL column.
  static const uint8_t kNoBytes = 0;
  if (sqlite3_bind_int(st, 1, row.type) != SQLITE_OK) failed = "Failed to bind pipeline cache type";
  else if (sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(row.hash)) != SQLITE_OK)
    failed = "Failed to bind pipeline cache hash";
  else if (sqlite3_bind_int(st, 3, static_cast<int>(row.configVersion)) != SQLITE_OK)
    failed = "Failed to bind pipeline cache config version";
  else if (sqlite3_bind_int(st, 4, static_cast<int>(row.config.size())) != SQLITE_OK)
    failed = "Failed to bind pipeline cache config size";
  else if (sqlite3_bind_blob64(st, 5, bytes ? bytes : &kNoBytes, row.config.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    failed = "Failed to bind pipeline cache config blob";
  else if (sqlite3_bind_int64(st, 6, row.firstFrameUsed) != SQLITE_OK)
    failed = "Failed to bind pipeline cache first-frame-used";
  else if (sqlite3_step(st) != SQLITE_DONE)
    failed = "Failed to upsert pipeline cache row";
  if (failed) report_cache_failure(s.db, pipeline_cache_log, failed);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return failed == nullptr;
}

void close_pipeline_cache_db() {
  PipelineCacheDb& s = state();
  s.disabled = true;
  close_connection(s);
}

void set_damaged_pipeline_cache_aside() { set_aside(state(), cache_database_path(kFileName)); }

void close_locked_pipeline_cache_db() {
  PipelineCacheDb& s = state();
  close_connection(s);
  s.busy.note_busy(pipeline_cache_log, cache_database_path(kFileName), std::chrono::steady_clock::now());
}

void close_failed_pipeline_cache_db(CacheFile kind) {
  switch (kind) {
    case CacheFile::Busy: close_locked_pipeline_cache_db(); return;
    case CacheFile::Damaged: set_damaged_pipeline_cache_aside(); return;
    default: close_pipeline_cache_db();
  }
}

}  // namespace kestrel::gfx
