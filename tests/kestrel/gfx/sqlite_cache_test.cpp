// The transaction both SQLite caches use: a COMMIT that fails is reported as a
// failure and its changes are rolled back, so callers never report work that
// did not happen. Setting a damaged database aside when two copies of the
// program hold it.
#include "kestrel/gfx/sqlite_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace kestrel::gfx {
namespace {

constexpr LogModule kLog{"test"};

int count_rows(sqlite3* db) {
  bool found = false;
  return sqlite_exec(db, "SELECT 1 FROM t", &found) && found ? 1 : 0;
}

// Catches a failed commit reported as success or left half-applied.
TEST(SqliteTransactionTest, AFailedCommitIsReportedAndRolledBack) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(db, "CREATE TABLE t(x)"));
  sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);  // turns every COMMIT into a failure
  test::LogCapture log;
  {
    SqliteTransaction tx(db, kLog);
    ASSERT_TRUE(tx.active());
    ASSERT_TRUE(sqlite_exec(db, "INSERT INTO t VALUES (1)"));
    EXPECT_FALSE(tx.commit());
    EXPECT_TRUE(tx.active());
  }
  ASSERT_FALSE(log.logged().empty());
  EXPECT_TRUE(log.logged()[0].text.starts_with("Failed to commit transaction: "));
  sqlite3_commit_hook(db, nullptr, nullptr);
  EXPECT_EQ(count_rows(db), 0);
  {
    SqliteTransaction tx(db, kLog, "BEGIN");
    ASSERT_TRUE(sqlite_exec(db, "INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(tx.commit());
    EXPECT_FALSE(tx.active());
  }
  EXPECT_EQ(count_rows(db), 1);
  sqlite3_close(db);
}

// Catches a transaction that claims to be active after BEGIN failed.
TEST(SqliteTransactionTest, AFailedBeginLeavesItInactive) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  test::LogCapture log;
  SqliteTransaction outer(db, kLog);
  SqliteTransaction nested(db, kLog);  // SQLite has no nested BEGIN
  EXPECT_TRUE(outer.active());
  EXPECT_FALSE(nested.active());
  EXPECT_FALSE(nested.commit());
  ASSERT_EQ(log.logged().size(), 1u);
  EXPECT_TRUE(log.logged()[0].text.starts_with("Failed to start transaction: "));
  outer.rollback();
  sqlite3_close(db);
}

// Catches the second of two copies of the program holding one damaged
// database moving aside the fresh file that the first made in its place: only
// the file a connection opened is moved, and the fresh file keeps its
// write-ahead log.
TEST(DamagedCacheDatabaseTest, OnlyTheFileTheConnectionOpenedIsMovedAside) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  ASSERT_TRUE(qvtest::sqlite_cli(path, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  sqlite3* copies[2] = {};
  for (sqlite3*& copy : copies) {
    ASSERT_EQ(sqlite3_open(path.c_str(), &copy), SQLITE_OK);
    ASSERT_EQ(count_rows(copy), 1);
  }
  test::LogCapture log;
  EXPECT_TRUE(set_damaged_database_aside(copies[0], kLog, path, [&] { sqlite3_close(copies[0]); }));
  for (const char* kept : {"", "-wal", "-shm"}) EXPECT_TRUE(std::filesystem::exists(path + ".corrupt" + kept)) << kept;
  sqlite3* fresh = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &fresh), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(fresh, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (2);"));
  const std::optional<platform::FileIdentity> freshFile = platform::fileIdentity(path.c_str());

  EXPECT_TRUE(set_damaged_database_aside(copies[1], kLog, path, [&] { sqlite3_close(copies[1]); }));
  EXPECT_EQ(platform::fileIdentity(path.c_str()), freshFile);
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt.2"));
  EXPECT_EQ(qvtest::sqlite_ints(path, "SELECT x FROM t"), std::vector<int64_t>{2});
  EXPECT_EQ(log.warnings(), std::vector<std::string>{fmt::format(
                                "'{}' is damaged: kept as '{}.corrupt', the cache starts afresh", path, path)});
  sqlite3_close(fresh);
}

// Catches two copies of the program that met the same damage at once both
// setting the file aside: the second found it gone and kept its cache off, or
// moved the first's fresh file aside as its own damage. The second waits
// while the first holds the file's set-aside lock, then finds the path
// replaced and leaves the fresh file to the first.
TEST(DamagedCacheTwoCopiesTest, TheSecondWaitsForTheFirstsSetAside) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  ASSERT_TRUE(qvtest::sqlite_cli(path, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  const std::optional<platform::FileIdentity> damaged = platform::fileIdentity(path.c_str());
  ASSERT_TRUE(damaged);
  sqlite3* second = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &second), SQLITE_OK);
  ASSERT_EQ(count_rows(second), 1);
  platform::FileLock first;  // the first copy is setting the file aside
  ASSERT_EQ(first.takeWhileNamed(path, *damaged, [] {}, nullptr), platform::FileLock::Named::Taken);

  test::LogCapture log;
  std::atomic<bool> done{false};
  bool reopen = false;
  std::thread copy([&] {
    reopen = set_damaged_database_aside(second, kLog, path, [&] { sqlite3_close(second); });
    done = true;
  });
  EXPECT_TRUE(qvtest::waitUntil([&] { return done || log.has_line_with("waiting for it"); }));
  EXPECT_FALSE(done) << "the second copy went on while the first was setting the file aside";
  std::error_code ec;
  std::filesystem::rename(path, path + ".corrupt", ec);
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_TRUE(qvtest::sqlite_cli(path, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (2);"));
  const std::optional<platform::FileIdentity> freshFile = platform::fileIdentity(path.c_str());
  first.release();
  copy.join();

  EXPECT_TRUE(reopen);
  EXPECT_EQ(platform::fileIdentity(path.c_str()), freshFile);
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt.2"));
  EXPECT_EQ(qvtest::sqlite_ints(path, "SELECT x FROM t"), std::vector<int64_t>{2});
  EXPECT_EQ(log.warnings(), std::vector<std::string>{});
  EXPECT_TRUE(log.has_line_with("was set aside by another copy of the program"));
}

}  // namespace
}  // namespace kestrel::gfx
