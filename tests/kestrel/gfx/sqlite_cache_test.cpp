// The transaction both SQLite caches use: a COMMIT that fails is reported as a
// failure and its changes are rolled back, so callers never report work that
// did not happen. Setting a damaged database aside when two copies of the
// program hold it, opening one while another copy sets it aside, and a new
// build's removal of a file another copy holds.
#include "kestrel/gfx/sqlite_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/lock_failure_spy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace kestrel::gfx {
namespace {

constexpr LogModule kLog{"test"};

int count_rows(sqlite3* db) {
  bool found = false;
  return sqlite_exec(db, "SELECT 1 FROM t", &found) && found ? 1 : 0;
}

// A database in write-ahead-log mode with one row, as a cache leaves it.
void write_wal_database(const std::string& path, int row) {
  ASSERT_TRUE(qvtest::sqlite_cli(
      path, fmt::format("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES ({});", row)));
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

// Catches a second, false error for each commit a full disk fails: SQLite
// ends a transaction itself when a write fails at commit, so a ROLLBACK could
// only fail ("no transaction is active").
TEST(SqliteTransactionTest, AFailedCommitOnAFullDiskIsOneLine) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  write_wal_database(path, 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  test::LogCapture log;
  {
    SqliteTransaction tx(db, kLog);
    ASSERT_TRUE(sqlite_exec(db, "INSERT INTO t VALUES (2)"));
    // The file size limit stands in for a full disk (SQLite names the failed
    // write an I/O error then, not a full disk): the log cannot take the
    // transaction's page.
    bool committed = true;
    {
      const qvtest::FileSizeLimit full(4100);
      ASSERT_TRUE(full.set());
      committed = tx.commit();
    }
    EXPECT_FALSE(committed);
  }
  ASSERT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
  EXPECT_TRUE(log.warnings()[0].starts_with("Failed to commit transaction: ")) << log.warnings()[0];
  EXPECT_EQ(qvtest::sqlite_ints(path, "SELECT x FROM t"), std::vector<int64_t>{1});
  sqlite3_close(db);
}

// One copy of the program's connection to a cache file.
struct CacheCopy {
  sqlite3* db = nullptr;
  CacheFileClaim claim;
  explicit CacheCopy(const std::string& path) {
    EXPECT_EQ(open_cache_database(path, claim, kLog, &db), CacheFile::Own);
    EXPECT_EQ(count_rows(db), 1);
  }
  ~CacheCopy() { close(); }
  void close() {
    sqlite3_close(db);
    db = nullptr;
    claim.release();
  }
  bool set_aside(const std::string& path, const std::function<void()>& meanwhile = {}) {
    return set_damaged_database_aside(db, claim, kLog, path, [&] {
      close();
      if (meanwhile) meanwhile();
    });
  }
};

// Catches a copy of the program moving aside the fresh file that another
// copy made in place of the damaged one both had open: only the file the
// connection opened is moved, and the fresh file keeps its write-ahead log.
TEST(DamagedCacheDatabaseTest, OnlyTheFileTheConnectionOpenedIsMovedAside) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  write_wal_database(path, 1);
  CacheCopy first(path), second(path);
  test::LogCapture log;
  sqlite3* fresh = nullptr;
  std::optional<platform::FileIdentity> freshFile;
  // Between the first letting go of the file and setting it aside, the
  // second sets it aside and makes a fresh one.
  EXPECT_TRUE(first.set_aside(path, [&] {
    EXPECT_TRUE(second.set_aside(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".corrupt"));
    ASSERT_EQ(sqlite3_open(path.c_str(), &fresh), SQLITE_OK);
    ASSERT_TRUE(sqlite_exec(fresh, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (2);"));
    freshFile = platform::fileIdentity(path.c_str());
  }));
  EXPECT_EQ(platform::fileIdentity(path.c_str()), freshFile);
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt.2"));
  EXPECT_EQ(qvtest::sqlite_ints(path, "SELECT x FROM t"), std::vector<int64_t>{2});
  EXPECT_EQ(log.warnings(), std::vector<std::string>{fmt::format(
                                "'{}' is damaged: kept as '{}.corrupt', the cache starts afresh", path, path)});
  EXPECT_TRUE(log.has_line_with("was set aside by another copy of the program"));
  sqlite3_close(fresh);
}

// Catches a copy of the program moving a damaged file aside while another
// copy still has it open (that copy's journals would then be left beside the
// fresh file): it leaves the file to that copy with one line and runs without
// the cache, and the other, meeting the damage, sets it aside whole.
TEST(DamagedCacheTwoCopiesTest, AFileAnotherCopyHasOpenIsLeftToIt) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  write_wal_database(path, 1);
  const std::string damaged = qvtest::readText(path);
  CacheCopy first(path), second(path);
  test::LogCapture log;
  EXPECT_FALSE(second.set_aside(path));
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{fmt::format("'{}' is damaged and open in another copy of the program: the cache "
                                                 "is off for this run; a later start sets the file aside",
                                                 path)});
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
  EXPECT_EQ(count_rows(first.db), 1);
  EXPECT_TRUE(first.set_aside(path));
  EXPECT_EQ(qvtest::readText(path + ".corrupt"), damaged);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(log.warnings().size(), 2u);
}

// Catches a copy of the program opening a cache file while another copy
// sets it aside (it would make journals of its own beside the next file):
// it waits, saying so once, then opens the file that took its place.
TEST(DamagedCacheTwoCopiesTest, AnOpenWaitsForASetAside) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  write_wal_database(path, 1);
  platform::FileLock settingAside;  // another copy holds the file alone
  ASSERT_EQ(settingAside.tryTake(path + ".lock", nullptr), platform::FileLock::Result::Taken);

  test::LogCapture log;
  std::atomic<bool> done{false};
  sqlite3* opened = nullptr;
  CacheFileClaim claim;
  std::thread copy([&] {
    open_cache_database(path, claim, kLog, &opened);
    done = true;
  });
  EXPECT_TRUE(qvtest::waitUntil([&] { return done || log.has_line_with("waiting for it"); }));
  EXPECT_FALSE(done) << "the copy opened the file while another was setting it aside";
  std::error_code ec;
  std::filesystem::rename(path, path + ".corrupt", ec);
  EXPECT_FALSE(ec) << ec.message();
  write_wal_database(path, 2);
  const std::optional<platform::FileIdentity> fresh = platform::fileIdentity(path.c_str());
  settingAside.release();
  copy.join();

  EXPECT_EQ(claim.file(), fresh);
  EXPECT_EQ(count_rows(opened), 1);
  EXPECT_EQ(qvtest::sqlite_ints(path, "SELECT x FROM t"), std::vector<int64_t>{2});
  EXPECT_EQ(log.warnings(), std::vector<std::string>{});
  sqlite3_close(opened);
  claim.release();
}

class StaleCacheRemovalTest : public testing::Test {
 protected:
  void TearDown() override { set_cache_claim_wait(std::chrono::seconds(3)); }
};

// Catches a new build's start reading another copy's claim held alone for a
// moment (while it sets the file aside or clears it) as the file open in
// that copy: it left the file and ran without the cache. The start waits for
// that claim and removes the file once it is let go; a claim held alone past
// the wait (a copy stopped meanwhile) leaves the file, said apart from one
// in use.
TEST_F(StaleCacheRemovalTest, AClaimHeldAloneIsWaitedFor) {
  qvtest::TempDir dir;
  const std::string path = (dir / "cache.db").string();
  write_wal_database(path, 1);
  platform::FileLock clearing;
  ASSERT_EQ(clearing.tryTake(path + ".lock", nullptr), platform::FileLock::Result::Taken);
  set_cache_claim_wait(std::chrono::milliseconds(50));
  EXPECT_EQ(remove_stale_cache_database(path, nullptr), StaleCacheRemoval::Held);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(stale_cache_database_kept(path));

  set_cache_claim_wait(std::chrono::minutes(1));
  const int refused = qvtest::lockRefusals();
  std::atomic<bool> done{false};
  StaleCacheRemoval removal = StaleCacheRemoval::NotRemoved;
  std::thread start([&] {
    removal = remove_stale_cache_database(path, nullptr);
    done = true;
  });
  // Refused alone, then shared: the claim is held alone, and the start waits.
  EXPECT_TRUE(qvtest::waitUntil([&] { return done || qvtest::lockRefusals() >= refused + 2; }));
  clearing.release();
  start.join();
  EXPECT_EQ(removal, StaleCacheRemoval::Removed);
  for (const char* part : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(path + part)) << part;
  EXPECT_FALSE(stale_cache_database_kept(path));
}

}  // namespace
}  // namespace kestrel::gfx
