#include "kestrel/gfx/sqlite_cache.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/window.h"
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
  // Some failures (a full disk, an I/O error) end the transaction in SQLite
  // already: a ROLLBACK would only fail and be logged as a second fault.
  if (sqlite3_get_autocommit(db_)) return;
  if (!sqlite_exec(db_, "ROLLBACK")) log_.error("Failed to roll back transaction (uh oh?): {}", sqlite3_errmsg(db_));
}

std::string cache_database_path(std::string_view fileName) {
  const char* folder = library_config().cachePath;
  if (folder == nullptr || *folder == '\0') return {};
  return path_to_utf8(path_from_utf8(folder) / path_from_utf8(fileName));
}

namespace {

std::atomic<int64_t> g_retryDelayMs{30'000};
std::atomic<int64_t> g_claimWaitMs{3'000};
std::atomic<int64_t> g_releaseWaitMs{5'000};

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
std::chrono::milliseconds cache_claim_wait() { return std::chrono::milliseconds(g_claimWaitMs.load()); }
void set_cache_claim_wait(std::chrono::milliseconds wait) { g_claimWaitMs = wait.count(); }
std::chrono::milliseconds cache_release_wait() { return std::chrono::milliseconds(g_releaseWaitMs.load()); }
void set_cache_release_wait(std::chrono::milliseconds wait) { g_releaseWaitMs = wait.count(); }

namespace {

std::string lock_path(const std::string& path) { return path + ".lock"; }

// Beside a database, in the order they go: before the database, whose next
// file at the path would otherwise read them as its own.
constexpr const char* kJournals[] = {"-wal", "-shm", "-journal"};

void log_waiting(const LogModule& log, const std::string& path) {
  log.info("'{}' is being set aside or cleared by another copy of the program: waiting for it", path);
}

// Takes the shared claim on the file at `path` into `lock`, waiting (with
// one info line) while another copy of the program holds it alone, until the
// claim's wait has passed or a quit request comes (which stays queued for
// the host's event pump): either is said in one line, and the cache goes
// without the file this run.
platform::FileLock::Result wait_for_claim(platform::FileLock& lock, const LogModule& log, const std::string& path,
                                          std::string* error) {
  bool quit = false;
  const platform::FileLock::Result result =
      lock.take(lock_path(path), platform::FileLock::Mode::Shared, std::chrono::steady_clock::now() + cache_claim_wait(),
                [&] { return quit = window::quit_requested(); }, [&] { log_waiting(log, path); }, error);
  if (result != platform::FileLock::Result::HeldElsewhere) return result;
  if (quit) {
    log.info("Stopped waiting for '{}' on a quit request: the cache is off", path);
  } else {
    log.warn("'{}' is still held by another copy of the program after {} ms: this run goes without the cache", path,
             cache_claim_wait().count());
  }
  return result;
}

// Where no process can hold a lock on the file's lock file, no copy of the
// program can have claimed the file either: one that uses it does so
// unclaimed, as this copy does.
bool no_claim_possible(const platform::FileLock& lock) {
  return lock.failure() == platform::FileLock::Failure::Unsupported ||
         lock.failure() == platform::FileLock::Failure::NotAFile;
}

// What kept `lock` from taking the claim on the file at `path` (`error`, the
// system's message), for the start of a line: "cannot make" only where the
// lock file is not there, "cannot lock" where only the lock failed; an odd
// thing in its place is named, with what to remove.
std::string claim_failure(const platform::FileLock& lock, const std::string& path, const std::string& error) {
  const std::string file = lock_path(path);
  switch (lock.failure()) {
    case platform::FileLock::Failure::Open:
      return fmt::format("cannot {} '{}' ({})",
                         platform::queryPathStatus(file.c_str(), nullptr) == platform::PathStatus::Present ? "open"
                                                                                                           : "make",
                         file, error);
    case platform::FileLock::Failure::NotAFile: {
      std::error_code ec;
      const char* odd = std::filesystem::is_symlink(std::filesystem::symlink_status(path_from_utf8(file), ec))
                            ? "a link"
                            : "a folder";
      return fmt::format("'{}' is {} where a lock file belongs (remove it)", file, odd);
    }
    default: return fmt::format("cannot lock '{}' ({})", file, error);
  }
}

// A damaged file whose claim cannot be checked: another copy may have it
// open unclaimed, so it stays.
void log_damage_left_unchecked(const LogModule& log, const std::string& path, const std::string& why) {
  log.warn("'{}' is damaged, but {}, so whether another copy of the program has it open cannot be checked: it is "
           "left as it is, and the cache is off for this run",
           path, why);
}

// Moves the damaged file at `path` and its journals to the first free
// "<name>.corrupt[.N]"; false (logged) when it stays where it is. Called
// while holding the file's lock alone: no copy of the program has the file
// or its journals open, and none opens them meanwhile.
bool move_damaged_database_aside(const LogModule& log, const std::string& path) {
  constexpr int kMaxCopies = 99;
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::string aside = n == 1 ? path + ".corrupt" : fmt::format("{}.corrupt.{}", path, n);
    if (platform::queryPathStatus(aside.c_str(), nullptr) != platform::PathStatus::Absent) continue;
    // Journals left in place would be read into the new file.
    std::string error;
    for (const char* journal : kJournals) {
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

void CacheFileClaim::release() {
  lock_.release();
  file_.reset();
  unclaimed_ = false;
}

CacheFile open_cache_database(const std::string& path, CacheFileClaim& claim, const LogModule& log, sqlite3** db) {
  claim.release();
  *db = nullptr;
  std::string error;
  switch (wait_for_claim(claim.lock_, log, path, &error)) {
    case platform::FileLock::Result::Taken: break;
    case platform::FileLock::Result::HeldElsewhere: return CacheFile::Held;
    case platform::FileLock::Result::Failed:
      claim.unclaimed_ = true;
      if (!std::exchange(claim.toldUnclaimed_, true)) {
        // Where a claim is possible, copies that cannot take it leave the file.
        log.warn("'{}' is used unclaimed: {}{}", path, claim_failure(claim.lock_, path, error),
                 no_claim_possible(claim.lock_) ? "" : "; other copies of the program leave it as it is");
      }
      break;
  }
  const int rc = sqlite3_open(path.c_str(), db);
  // Claimed, the file at the path is the one just opened until it is closed.
  claim.file_ = platform::fileIdentity(path.c_str());
  if (*db) sqlite3_busy_timeout(*db, kCacheBusyTimeoutMs);
  return rc == SQLITE_OK ? CacheFile::Own : CacheFile::Unreadable;
}

bool cache_database_moved(sqlite3* db) {
  int moved = 0;
  // Where the file system cannot tell (SQLITE_NOTFOUND), an open file cannot be
  // moved either.
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void log_cache_database_replaced(const LogModule& log, std::string_view path, const CacheFileClaim& claim) {
  if (claim.unclaimed()) {
    log.info("'{}' was moved or removed while in use unclaimed: the cache uses the file now at the path", path);
  } else {
    log.info("'{}' was set aside by another copy of the program: the cache uses the new file", path);
  }
}

bool set_damaged_database_aside(sqlite3* db, CacheFileClaim& claim, const LogModule& log, const std::string& path,
                                const std::function<void()>& close) {
  const bool readOnly = database_read_only(db);
  const bool moved = cache_database_moved(db);
  const std::optional<platform::FileIdentity> damaged = claim.file();
  if (moved || !damaged) log_cache_database_replaced(log, path, claim);
  close();
  claim.release();
  if (moved || !damaged) return true;
  if (readOnly) {
    log.warn("'{}' is damaged and read-only: it is left as it is, and the cache is off", path);
    return false;
  }
  platform::FileLock alone;
  std::string error;
  platform::FileLock::Result taken = alone.tryTake(lock_path(path), &error);
  if (taken == platform::FileLock::Result::Taken && platform::fileIdentity(path.c_str()) == damaged)
    return move_damaged_database_aside(log, path);
  if (taken == platform::FileLock::Result::HeldElsewhere) {
    // Copies using the file, or one setting it aside: once that one is done,
    // the path leads to another file.
    taken = wait_for_claim(alone, log, path, &error);
    if (taken == platform::FileLock::Result::HeldElsewhere) return false;
    if (taken == platform::FileLock::Result::Taken && platform::fileIdentity(path.c_str()) == damaged) {
      log.warn("'{}' is damaged and open in another copy of the program: the cache is off for this run; a later "
               "start sets the file aside",
               path);
      return false;
    }
  }
  if (taken == platform::FileLock::Result::Failed) {
    // Where no copy can claim the file, a copy that uses it meanwhile finds
    // it moved and opens the new one, as after a stamp change.
    if (!no_claim_possible(alone)) {
      log_damage_left_unchecked(log, path, claim_failure(alone, path, error));
      return false;
    }
    if (platform::fileIdentity(path.c_str()) == damaged) return move_damaged_database_aside(log, path);
  }
  log_cache_database_replaced(log, path, claim);  // another copy set it aside
  return true;
}

namespace {

// The files remove_stale_cache_database left in place, by their normal paths.
struct KeptStaleFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

KeptStaleFiles& kept_stale_files() {
  static KeptStaleFiles kept;
  return kept;
}

std::string normal_path(const std::string& path) { return path_to_utf8(path_from_utf8(path).lexically_normal()); }

}  // namespace

namespace {

void keep_stale_file(const std::string& normal) {
  KeptStaleFiles& kept = kept_stale_files();
  std::lock_guard lock(kept.mutex);
  if (std::find(kept.paths.begin(), kept.paths.end(), normal) == kept.paths.end()) kept.paths.push_back(normal);
}

// Whether the file at `path` or one of its journals is there (or cannot be
// told absent).
bool any_cache_file_present(const std::string& path) {
  if (platform::queryPathStatus(path.c_str(), nullptr) != platform::PathStatus::Absent) return true;
  return std::any_of(std::begin(kJournals), std::end(kJournals), [&](const char* journal) {
    return platform::queryPathStatus((path + journal).c_str(), nullptr) != platform::PathStatus::Absent;
  });
}

// The journals, then the file; stops at the first that stays, so that no
// journal is left without its file. False (`error` set) when one stays.
bool remove_cache_files(const std::string& path, std::string* error) {
  for (const char* journal : kJournals) {
    std::error_code ec;
    std::filesystem::remove(path_from_utf8(path + journal), ec);
    if (ec) {
      if (error) *error = ec.message();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::remove(path_from_utf8(path), ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

// Takes the claim on the file at `path` alone into `alone`, as a removal
// needs. Copies that have the file open share the claim while they run:
// they are waited for as `users` says. A copy that sets the file aside or
// clears it holds it alone for a moment only, so that one is waited for, as
// an open waits for it, until the claim's wait has passed (`heldAlone`
// then). No quit request ends either wait (see remove_stale_cache_database).
platform::FileLock::Result take_claim_alone(platform::FileLock& alone, const std::string& path,
                                            const StaleCacheWait& users, bool* heldAlone, std::string* error) {
  using Result = platform::FileLock::Result;
  const auto deadline = std::chrono::steady_clock::now() + cache_claim_wait();
  for (;;) {
    const Result taken = alone.tryTake(lock_path(path), error);
    if (taken != Result::HeldElsewhere) return taken;
    // A shared claim is refused only while a copy holds the file alone.
    platform::FileLock shared;
    bool waited = false;
    const Result sharedTaken = shared.take(lock_path(path), platform::FileLock::Mode::Shared, deadline, nullptr,
                                           [&] { waited = true; }, nullptr);
    *heldAlone = sharedTaken == Result::HeldElsewhere;
    if (*heldAlone) return Result::HeldElsewhere;
    if (waited) continue;
    shared.release();
    if (std::chrono::steady_clock::now() >= users.until) return Result::HeldElsewhere;
    return alone.take(lock_path(path), platform::FileLock::Mode::Exclusive, users.until, nullptr, users.starting,
                      error);
  }
}

}  // namespace

StaleCacheRemoval remove_stale_cache_database(const std::string& path, std::string* error,
                                              const StaleCacheWait& users) {
  const std::string normal = normal_path(path);
  platform::FileLock alone;
  StaleCacheRemoval result = StaleCacheRemoval::Removed;
  std::string why;
  bool heldAlone = false;
  const platform::FileLock::Result taken = take_claim_alone(alone, path, users, &heldAlone, &why);
  if (taken == platform::FileLock::Result::HeldElsewhere) {
    result = heldAlone ? StaleCacheRemoval::Held : StaleCacheRemoval::InUse;
  } else if (taken == platform::FileLock::Result::Failed && !no_claim_possible(alone)) {
    if (any_cache_file_present(path)) result = StaleCacheRemoval::ClaimUnchecked;
    if (error) *error = claim_failure(alone, path, why);
  } else if (!remove_cache_files(path, error)) {  // claimed, or where no copy can claim it
    result = StaleCacheRemoval::NotRemoved;
  }
  if (result != StaleCacheRemoval::Removed) {
    keep_stale_file(normal);
    return result;
  }
  KeptStaleFiles& kept = kept_stale_files();
  std::lock_guard lock(kept.mutex);
  std::erase(kept.paths, normal);
  return result;
}

bool stale_cache_database_kept(const std::string& path) {
  KeptStaleFiles& kept = kept_stale_files();
  const std::string normal = normal_path(path);
  std::lock_guard lock(kept.mutex);
  return std::find(kept.paths.begin(), kept.paths.end(), normal) != kept.paths.end();
}

}  // namespace kestrel::gfx
