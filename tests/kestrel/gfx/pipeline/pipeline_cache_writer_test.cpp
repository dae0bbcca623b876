// The pipeline cache's writer thread: rows queued from several threads all
// reach the database by the time the writer is stopped; a database another
// program holds is written once it is free; a writer that cannot write
// switches the cache off and later rows are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "tests/kestrel/gfx/pipeline/pipeline_cache_fixture.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/wait_until.h"

namespace kestrel::gfx {
namespace {

PipelineCacheRow clear_row(uint64_t hash, uint32_t frame) {
  PipelineCacheRow row;
  row.type = 0;
  row.hash = hash;
  row.configVersion = 5;
  const uint8_t config[8] = {5, 0, 0, 0, uint8_t(hash), 0, 0, 0};
  row.config.append(config, sizeof(config), 0);
  row.firstFrameUsed = frame;
  return row;
}

class PipelineCacheWriterTest : public PipelineCacheFixture {};

// Catches rows lost between threads and the writer, or a stop that does not
// write what was queued before it.
TEST_F(PipelineCacheWriterTest, EveryQueuedRowIsWrittenByTheStop) {
  ASSERT_TRUE(start_pipeline_cache_writer());
  std::vector<std::jthread> producers;
  for (uint64_t t = 0; t < 4; ++t) {
    producers.emplace_back([t] {
      for (uint64_t i = 0; i < 250; ++i) {
        PipelineCacheRow row = clear_row(t * 1000 + i, uint32_t(i));
        queue_pipeline_cache_write(std::move(row));
        EXPECT_EQ(row.config.data(), nullptr);  // the caller's row is left empty
      }
    });
  }
  producers.clear();
  stop_pipeline_cache_writer();
  close_pipeline_cache_db();
  EXPECT_EQ(qvtest::sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{1000});
  EXPECT_EQ(qvtest::sqlite_ints(db(), "SELECT MAX(first_frame_used) FROM pipeline_cache"), std::vector<int64_t>{249});
}

// Catches a writer that switches the cache off, logs at every try or loses
// rows when another program holds the database: one warning, the rows kept
// while it waits, and written once the lock is gone.
TEST_F(PipelineCacheWriterTest, AWriterThatFindsTheDatabaseLockedWritesOnceItIsFree) {
  set_cache_retry_delay(std::chrono::milliseconds(0));  // every batch tries again
  ASSERT_TRUE(start_pipeline_cache_writer());
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &locker), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(locker, "BEGIN IMMEDIATE"));
  test::LogCapture log;
  queue_pipeline_cache_write(clear_row(1, 0));
  // The writer closes the database it found locked.
  EXPECT_TRUE(qvtest::waitUntil([] { return detail::pipeline_cache_connection() == nullptr; }));
  queue_pipeline_cache_write(clear_row(2, 0));
  EXPECT_FALSE(pipeline_cache_disabled());
  sqlite_exec(locker, "ROLLBACK");
  sqlite3_close(locker);
  stop_pipeline_cache_writer();
  set_cache_retry_delay(std::chrono::seconds(30));
  close_pipeline_cache_db();
  EXPECT_EQ(qvtest::sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{2});
  const auto warnings = std::count_if(log.logged().begin(), log.logged().end(),
                                      [](const test::LoggedLine& l) { return l.level >= 2; });
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(std::any_of(log.logged().begin(), log.logged().end(), [](const test::LoggedLine& l) {
    return l.level == 2 && l.text.find("is in use by another program") != std::string::npos;
  }));
}

// Catches a writer that keeps going (or crashes) when a write fails for good:
// one error, the cache is off, later rows are dropped.
TEST_F(PipelineCacheWriterTest, AWriterThatCannotWriteSwitchesTheCacheOff) {
  ASSERT_TRUE(start_pipeline_cache_writer());
  test::LogCapture log;
  ASSERT_TRUE(sqlite_exec(detail::pipeline_cache_connection(), "DROP TABLE pipeline_cache"));
  queue_pipeline_cache_write(clear_row(1, 0));
  stop_pipeline_cache_writer();  // joins the writer, which ended on the failed upsert
  EXPECT_TRUE(pipeline_cache_disabled());
  queue_pipeline_cache_write(clear_row(2, 0));
  ASSERT_FALSE(log.logged().empty());
  EXPECT_TRUE(log.logged().back().text.starts_with("Failed to upsert pipeline cache row")) << log.logged().back().text;
}

}  // namespace
}  // namespace kestrel::gfx
