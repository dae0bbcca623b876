// The transaction both SQLite caches use: a COMMIT that fails is reported as a
// failure and its changes are rolled back, so callers never report work that
// did not happen.
#include "kestrel/gfx/sqlite_cache.h"

#include <gtest/gtest.h>

#include "tests/kestrel/gfx/texture/log_capture.h"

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

}  // namespace
}  // namespace kestrel::gfx
