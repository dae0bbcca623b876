#pragma once
// What the two SQLite caches (the pipeline cache and Dawn's blob cache) share:
// the scoped transaction, the file path in the cache folder, statement
// execution with a logged error, the check that a file is one of ours before
// anything is written to it, the claim on the file that lets copies of the
// program share it and set it aside when damaged, and its removal when
// another build made it. Each cache uses its connection from one thread at a
// time (see the cache's own header).
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/log.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"

namespace kestrel::gfx {

// Begins on construction ("BEGIN IMMEDIATE", or `begin` given), rolls back on
// destruction while still active. A failed begin is logged, but for a lock,
// which the caller reports.
class SqliteTransaction {
 public:
  SqliteTransaction(sqlite3* db, const LogModule& log, const char* begin = "BEGIN IMMEDIATE");
  ~SqliteTransaction() { rollback(); }
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  bool active() const { return active_; }
  // False when COMMIT failed: the error is logged and the transaction stays
  // active, so the scope's end rolls it back.
  bool commit();
  void rollback();

 private:
  sqlite3* db_;
  const LogModule& log_;
  bool active_ = false;
};

// The cache folder of the library's configuration joined with `fileName`;
// empty when no cache folder is set.
std::string cache_database_path(std::string_view fileName);

// Runs `sql` through sqlite3_exec; true on success. `found`, when given, is set
// when a row comes back.
bool sqlite_exec(sqlite3* db, const char* sql, bool* found = nullptr);

// How long a connection waits for another program's lock before a
// statement gives up with SQLITE_BUSY.
inline constexpr int kCacheBusyTimeoutMs = 200;

enum class CacheFile {
  Own,      // empty or one of this library's caches
  Foreign,  // another program's database: left untouched
  Damaged,  // not a database, or a corrupt one: may be moved aside
  Busy,     // locked by another connection
  Unreadable,
  Held,     // held alone by another copy past the claim's wait, or a quit came meanwhile: said where found
};

// Checks before any write that the database is empty or one of this library's
// caches: it has the schema table, or no table but `ownTable`. Anything else is
// logged at error level, but for Busy and Damaged, which the caller reports.
CacheFile check_cache_database(sqlite3* db, const LogModule& log, std::string_view path, std::string_view ownTable);

// What a failed SQLite call on `db` says about the file. Read it before any
// rollback: a ROLLBACK replaces the error it describes.
CacheFile classify_sqlite_error(sqlite3* db);

// Whether a failed call on `db` is logged where it happened: a lock and damage
// are not, the cache reports each in one line of its own.
bool failure_logged_here(sqlite3* db);

// After a failed call on `db`: classifies the error as classify_sqlite_error
// does and, but for Busy and Damaged (the caller reports them), logs "<what>:
// <SQLite's message>" at error level. Call it before any rollback, for the
// same reason.
CacheFile report_cache_failure(sqlite3* db, const LogModule& log, std::string_view what);

// Whether the open database can only be read (the file refuses writing): a
// cache then reads it and writes nothing.
bool database_read_only(sqlite3* db);

// A cache file locked by another copy of the program: one warning for the
// whole wait, and no new try before the retry delay has passed. Used by the
// one thread that uses the cache's connection at a time.
class BusyRetry {
 public:
  // Whether a try must wait still.
  bool waiting(std::chrono::steady_clock::time_point now) const { return now < retryAt_; }
  std::chrono::steady_clock::time_point retry_at() const { return retryAt_; }
  // The file was locked at `now`: warns once, and sets the time of the next try.
  void note_busy(const LogModule& log, std::string_view path, std::chrono::steady_clock::time_point now);
  // The file was free (the cache opened, or a write went through): a later
  // lock warns again.
  void ended() { reported_ = false; }
  void reset() { *this = {}; }

 private:
  std::chrono::steady_clock::time_point retryAt_{};
  bool reported_ = false;
};

// How long a cache waits before trying a locked database again (30 s).
std::chrono::milliseconds cache_retry_delay();
void set_cache_retry_delay(std::chrono::milliseconds delay);

// How long an open waits for the claim on a file another copy of the
// program holds alone (3 s): a set-aside or a clear takes a moment, but a
// copy stopped meanwhile (in a debugger, by Ctrl-Z) would hold it for good.
std::chrono::milliseconds cache_claim_wait();
void set_cache_claim_wait(std::chrono::milliseconds wait);

// How long a new build's start may wait for copies of the program that have
// another build's cache files open to let go of them (5 s): a copy quitting
// as the new one starts (a restart after an update) closes its caches in a
// moment, and one that keeps running is then left to them.
std::chrono::milliseconds cache_release_wait();
void set_cache_release_wait(std::chrono::milliseconds wait);

// A connection's claim on its cache file: a shared lock on "<file>.lock",
// taken before the file is opened and let go after it is closed. A copy of
// the program moves a damaged file aside, or removes another build's, only
// while it holds that lock alone, so never while another copy has the file or
// its journals open: that copy would go on writing journals beside the next
// file at the path. Where the claim cannot be taken the file is used
// unclaimed: where the lock file cannot be made or locked, another copy may
// hold the claim, so the file is left as it is; where the file system takes
// no locks, or a folder or a link is in the lock file's place, no copy can
// hold one, and a new build's start removes the file as the claim would let
// it.
class CacheFileClaim {
 public:
  // The file the connection opened; none before an open, or when it cannot
  // be read.
  const std::optional<platform::FileIdentity>& file() const { return file_; }
  // Whether the open connection runs without the claim.
  bool unclaimed() const { return unclaimed_; }
  // After the connection is closed.
  void release();

 private:
  friend CacheFile open_cache_database(const std::string& path, CacheFileClaim& claim, const LogModule& log,
                                       sqlite3** db);
  platform::FileLock lock_;
  std::optional<platform::FileIdentity> file_;
  bool unclaimed_ = false;
  bool toldUnclaimed_ = false;  // said once for the process
};

// Opens the cache file at `path` under `claim` and sets the busy timeout:
// Own when opened, Unreadable when sqlite3_open failed (the caller logs
// SQLite's message; `*db` may still need closing), Held when no file was
// opened because another copy of the program held it alone past the claim's
// wait (setting it aside or clearing it, or stopped meanwhile) or a quit
// request came during the wait, each said here in one line. Where the claim
// cannot be taken the file is opened unclaimed, said once with why (and,
// for a folder or a link in the lock file's place, what to remove).
CacheFile open_cache_database(const std::string& path, CacheFileClaim& claim, const LogModule& log, sqlite3** db);

// For an open connection: whether its file has been moved away from its
// path (by something other than a copy of the program, which never moves a
// claimed file). The caller then logs so with log_cache_database_replaced,
// closes the connection and opens the path afresh. (SQLite itself does not
// checkpoint a moved file on close, which would delete the journal files at
// the path, the new file's.)
bool cache_database_moved(sqlite3* db);
void log_cache_database_replaced(const LogModule& log, std::string_view path, const CacheFileClaim& claim);

// After `db` met damage (any transaction rolled back): `close` closes the
// connection and the cache's statements, and `claim` is let go; then, when no
// other copy of the program has the file open, the damaged file and its
// journal files are moved to the first free "<name>.corrupt[.N]" so that a
// new one can be made in its place with the old bytes kept. A file another
// copy has open is left to it, and this copy's cache stays off; one that
// another copy has already replaced is left to the new file. A read-only file,
// or one whose claim was refused (another copy may hold it), is left as it
// is; where no copy can claim it (no locks, an odd lock file) it is moved.
// One log line whichever it is (and one info line for a wait); true when the
// cache may open the path afresh, false when it stays off.
bool set_damaged_database_aside(sqlite3* db, CacheFileClaim& claim, const LogModule& log, const std::string& path,
                                const std::function<void()>& close);

enum class StaleCacheRemoval {
  Removed,         // or there was none
  InUse,           // another copy of the program has it open (still, after the wait for it)
  Held,            // held alone by another copy past the claim's wait (setting it aside or clearing it, or
                   // stopped meanwhile)
  ClaimUnchecked,  // its lock file cannot be made or locked: whether it is in use cannot be told
  NotRemoved,      // the removal failed
};

// How long remove_stale_cache_database waits for copies that have the file
// open: by default not at all. `starting` is called when a wait starts.
struct StaleCacheWait {
  std::chrono::steady_clock::time_point until{};
  std::function<void()> starting;
};

// Removes a cache file another build made, with its journals, while holding
// its lock alone: the journals first, as a set-aside moves them, so that no
// journal of the old file is ever left beside a new one. A copy that holds
// that lock alone for a moment (setting the file aside, or clearing it) is
// waited for, as an open waits for it; copies that have the file open are
// waited for until `users.until` has passed, and the file goes as soon as
// they let go of it. Where no copy can hold that lock (the file system takes
// no locks, or a folder or a link is in the lock file's place) it is removed
// without. A file another copy of the program has open still, or may have
// open unclaimed, or holds alone past the wait, is left as it is, as is one
// that cannot be removed (`error` receives what kept the claim, starting
// "cannot make" or "cannot lock" and naming the lock file, on
// ClaimUnchecked, and the system's message on NotRemoved): the cache then
// stays off for this process (its open finds it so and says nothing: the
// caller says it). Main thread, before the caches open: the program's start,
// before its events exist, where a quit request ends the process, and any
// wait here with it, so none looks for one.
StaleCacheRemoval remove_stale_cache_database(const std::string& path, std::string* error,
                                              const StaleCacheWait& users = {});
// Whether remove_stale_cache_database left the file at `path` in place. Any
// thread.
bool stale_cache_database_kept(const std::string& path);

}  // namespace kestrel::gfx
