#pragma once
// Fixtures made by an independent writer: runs the sqlite3 command-line tool
// on a database file with SQL fed on its standard input, under a time limit.
// Tests that inspect a database afterwards use the small query helper; tests
// of damaged files overwrite one page of a real database.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qvtest {

// True when the tool ran every statement without error.
inline bool sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  const std::filesystem::path script = db.string() + ".fixture.sql";
  std::ofstream(script) << sql;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string path = db.string();
  std::vector<char*> argv = {const_cast<char*>("timeout"), const_cast<char*>("-k"), const_cast<char*>("5"),
                             const_cast<char*>("60"), const_cast<char*>("sqlite3"), const_cast<char*>("-bail"),
                             path.data(), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ok = spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::filesystem::remove(script);
  return ok;
}

// The first column of every row `sql` returns, as 64-bit integers; empty on error.
inline std::vector<int64_t> sqlite_ints(const std::filesystem::path& db, const std::string& sql) {
  std::vector<int64_t> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return out;
}

// The pages (numbered from 1) that hold a table or index, in file order, as
// SQLite's page statistics list them.
inline std::vector<int64_t> database_pages(const std::filesystem::path& db, const std::string& name) {
  return sqlite_ints(db, "SELECT pageno FROM dbstat WHERE name = '" + name + "' ORDER BY pageno");
}

// Overwrites page `page` (from 1) with bytes no page holds, as a bad sector or
// a torn write would leave it; the rest of the file stays as it was.
inline bool damage_database_page(const std::filesystem::path& db, int64_t page) {
  const std::vector<int64_t> pageSize = sqlite_ints(db, "PRAGMA page_size");
  if (pageSize.size() != 1 || page < 1) return false;
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize[0]);
  const std::string junk(static_cast<size_t>(pageSize[0]), '\x5a');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return bool(file.flush());
}

// SQL's blob literal for the bytes: X'00ff...'.
inline std::string sql_blob(const void* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "X'";
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<const uint8_t*>(data)[i];
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out + "'";
}

}  // namespace qvtest
