#pragma once
// What the two SQLite caches (the pipeline cache and Dawn's blob cache) share:
// the scoped transaction, the file path in the cache folder, statement
// execution with a logged error, and the check that a file is one of ours
// before anything is written to it. Each cache uses its connection from one
// thread at a time (see the cache's own header).
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>

#include "kestrel/log.h"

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
};

// Checks before any write that the database is empty or one of this library's
// caches: it has the schema table, or no table but `ownTable`. Anything else is
// logged at error level, but for Busy, which the caller reports.
CacheFile check_cache_database(sqlite3* db, const LogModule& log, std::string_view path, std::string_view ownTable);

// What a failed SQLite call on `db` says about the file. Read it before any
// rollback: a ROLLBACK replaces the error it describes.
CacheFile classify_sqlite_error(sqlite3* db);

// After a failed call on `db`: classifies the error as classify_sqlite_error
// does and, but for Busy (the caller reports it), logs "<what>: <SQLite's
// message>" at error level. Call it before any rollback, for the same reason.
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
  // The cache is open: a later lock warns again.
  void opened() { reported_ = false; }
  void reset() { *this = {}; }

 private:
  std::chrono::steady_clock::time_point retryAt_{};
  bool reported_ = false;
};

// How long a cache waits before trying a locked database again (30 s).
std::chrono::milliseconds cache_retry_delay();
void set_cache_retry_delay(std::chrono::milliseconds delay);

// Moves a damaged database file (and its journal files) to the first free
// "<name>.corrupt[.N]", so that a new one can be made in its place and the old
// bytes are kept. False (logged) when the file stays where it is. The
// connection must be closed.
bool move_damaged_database_aside(const LogModule& log, const std::string& path);

}  // namespace kestrel::gfx
