#include "kestrel/gfx/sqlite_cache.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kestrel/config.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "util/file_util.h"

namespace kestrel::gfx {

SqliteTransaction::SqliteTransaction(sqlite3* db, const LogModule& log, const char* begin) : db_(db), log_(log) {
  if (!sqlite_exec(db_, begin)) {
    if (failure_logged_here(db_)) log_.error("Failed to start transaction: {}", sqlite3_errmsg(db_));
    return;
  }
  active_ = true;
}

bool SqliteTransaction::commit() {
  if (!active_) return false;
  if (!sqlite_exec(db_, "COMMIT")) {
    log_.error("Failed to commit transaction: {}", sqlite3_errmsg(db_));
    return false;
  }
  active_ = false;
  return true;
}

void SqliteTransaction::rollback() {
  if (!active_) return;
  active_ = false;
  if (!sqlite_exec(db_, "ROLLBACK")) log_.error("Failed to roll back transaction (uh oh?): {}", sqlite3_errmsg(db_));
}

std::string cache_database_path(std::string_view fileName) {
  const char* folder = library_config().cachePath;
  if (folder == nullptr || *folder == '\0') return {};
  return path_to_utf8(path_from_utf8(folder) / path_from_utf8(fileName));
}

namespace {

std::atomic<int64_t> g_retryDelayMs{30'000};

int note_row(void* found, int, char**, char**) {
  *static_cast<bool*>(found) = true;
  return SQLITE_OK;
}

}  // namespace

bool sqlite_exec(sqlite3* db, const char* sql, bool* found) {
  return sqlite3_exec(db, sql, found ? note_row : nullptr, found, nullptr) == SQLITE_OK;
}

CacheFile classify_sqlite_error(sqlite3* db) {
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return CacheFile::Busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return CacheFile::Damaged;
    default: return CacheFile::Unreadable;
  }
}

bool failure_logged_here(sqlite3* db) { return classify_sqlite_error(db) == CacheFile::Unreadable; }

CacheFile report_cache_failure(sqlite3* db, const LogModule& log, std::string_view what) {
  const CacheFile kind = classify_sqlite_error(db);
  if (kind == CacheFile::Unreadable) log.error("{}: {}", what, sqlite3_errmsg(db));
  return kind;
}

bool database_read_only(sqlite3* db) { return sqlite3_db_readonly(db, "main") == 1; }

CacheFile check_cache_database(sqlite3* db, const LogModule& log, std::string_view path, std::string_view ownTable) {
  const auto unreadable = [&] {
    return report_cache_failure(db, log, fmt::format("Cannot read '{}' as an SQLite database", path));
  };
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr) !=
      SQLITE_OK) {
    return unreadable();
  }
  bool hasSchema = false;
  std::string other;
  int rc;
  while ((rc = sqlite3_step(tables)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    const std::string_view name = text ? text : "";
    if (name == "kestrel_schema") hasSchema = true;
    else if (name != ownTable && other.empty()) other = name;
  }
  sqlite3_finalize(tables);
  if (rc != SQLITE_DONE) return unreadable();
  if (hasSchema || other.empty()) return CacheFile::Own;
  log.error("'{}' holds table '{}' and is not a cache of this program; it is left untouched and the cache is off",
            path, other);
  return CacheFile::Foreign;
}

void BusyRetry::note_busy(const LogModule& log, std::string_view path, std::chrono::steady_clock::time_point now) {
  if (!reported_) log.warn("'{}' is in use by another program; the cache waits for it", path);
  reported_ = true;
  retryAt_ = now + cache_retry_delay();
}

std::chrono::milliseconds cache_retry_delay() { return std::chrono::milliseconds(g_retryDelayMs.load()); }
void set_cache_retry_delay(std::chrono::milliseconds delay) { g_retryDelayMs = delay.count(); }

namespace {

// Moves the damaged file at `path` and its journals to the first free
// "<name>.corrupt[.N]"; false (logged) when it stays where it is. Called while
// holding the file's set-aside lock, so no copy of the program moves it
// meanwhile.
bool move_damaged_database_aside(const LogModule& log, const std::string& path) {
  constexpr int kMaxCopies = 99;
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::string aside = n == 1 ? path + ".corrupt" : fmt::format("{}.corrupt.{}", path, n);
    if (platform::queryPathStatus(aside.c_str(), nullptr) != platform::PathStatus::Absent) continue;
    // The journals go first: until the file itself goes, a copy opening the
    // path opens the damaged file (and meets the damage, or finds it moved),
    // never a new file of its own whose journals would then be moved from
    // under it. Left in place they would be read into the new file.
    std::string error;
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
      const std::string from = path + journal;
      if (platform::renameNoReplace(from.c_str(), (aside + journal).c_str(), &error) ==
          platform::RenameResult::Done) {
        continue;
      }
      std::error_code ec;
      std::filesystem::remove(path_from_utf8(from), ec);
    }
    const platform::RenameResult moved = platform::renameNoReplace(path.c_str(), aside.c_str(), &error);
    if (moved == platform::RenameResult::TargetExists) continue;  // made meanwhile by someone else
    if (moved == platform::RenameResult::Failed) {
      log.error("Cannot move damaged '{}' aside: {}", path, error);
      return false;
    }
    log.warn("'{}' is damaged: kept as '{}', the cache starts afresh", path, aside);
    return true;
  }
  log.error("Cannot move damaged '{}' aside: {} copies exist already", path, kMaxCopies);
  return false;
}


}  // namespace

bool cache_database_moved(sqlite3* db) {
  int moved = 0;
  // Where the file system cannot tell (SQLITE_NOTFOUND), an open file cannot be
  // moved either.
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void log_cache_database_replaced(const LogModule& log, std::string_view path) {
  log.info("'{}' was set aside by another copy of the program: the cache uses the new file", path);
}

bool set_damaged_database_aside(sqlite3* db, const LogModule& log, const std::string& path,
                                const std::function<void()>& close) {
  const bool readOnly = database_read_only(db);
  // Taken before the check that the connection's file is still at the path,
  // so that it is that file's identity.
  std::optional<platform::FileIdentity> damaged = platform::fileIdentity(path.c_str());
  if (cache_database_moved(db)) {
    log_cache_database_replaced(log, path);
    damaged.reset();
  }
  // Closed before the lock is taken: letting the lock go would end the
  // connection's own locks on the file.
  close();
  if (!damaged) return true;
  // Copies that met the same damage take turns: the first moves the file, the
  // others then find the path replaced.
  platform::FileLock settingAside;
  std::string error;
  const auto waiting = [&] {
    log.info("'{}' is being set aside by another copy of the program: waiting for it", path);
  };
  switch (settingAside.takeWhileNamed(path, *damaged, waiting, &error)) {
    case platform::FileLock::Named::Replaced: log_cache_database_replaced(log, path); return true;
    case platform::FileLock::Named::Failed:
      log.error("Cannot move damaged '{}' aside: {}", path, error);
      return false;
    case platform::FileLock::Named::Taken: break;
  }
  if (readOnly) {
    log.warn("'{}' is damaged and read-only: it is left as it is, and the cache is off", path);
    return false;
  }
  return move_damaged_database_aside(log, path);
}

}  // namespace kestrel::gfx
