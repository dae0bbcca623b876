#include "kestrel/gfx/sqlite_cache.h"

#include "kestrel/config.h"
#include "util/file_util.h"

namespace kestrel::gfx {

SqliteTransaction::SqliteTransaction(sqlite3* db, const LogModule& log, const char* begin) : db_(db), log_(log) {
  if (!sqlite_exec(db_, begin)) {
    log_.error("Failed to start transaction: {}", sqlite3_errmsg(db_));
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

int note_row(void* found, int, char**, char**) {
  *static_cast<bool*>(found) = true;
  return SQLITE_OK;
}

}  // namespace

bool sqlite_exec(sqlite3* db, const char* sql, bool* found) {
  return sqlite3_exec(db, sql, found ? note_row : nullptr, found, nullptr) == SQLITE_OK;
}

bool is_own_cache_database(sqlite3* db, const LogModule& log, std::string_view path, std::string_view ownTable) {
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr) !=
      SQLITE_OK) {
    log.error("Cannot read '{}' as an SQLite database: {}", path, sqlite3_errmsg(db));
    return false;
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
  if (rc != SQLITE_DONE) {
    log.error("Cannot read '{}' as an SQLite database: {}", path, sqlite3_errmsg(db));
    return false;
  }
  if (hasSchema || other.empty()) return true;
  log.error("'{}' holds table '{}' and is not a cache of this program; it is left untouched and the cache is off",
            path, other);
  return false;
}

}  // namespace kestrel::gfx
