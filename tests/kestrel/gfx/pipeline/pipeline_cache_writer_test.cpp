// The pipeline cache's writer thread: rows queued from several threads all
// reach the database by the time the writer is stopped; a writer that cannot
// write switches the cache off and later rows are dropped.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "tests/kestrel/gfx/pipeline/pipeline_cache_fixture.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/sqlite_cli.h"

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

// Catches a writer that keeps going (or crashes) when the database is locked
// by another program: one error, the cache is off, later rows are dropped.
TEST_F(PipelineCacheWriterTest, AWriterThatCannotWriteSwitchesTheCacheOff) {
  ASSERT_TRUE(start_pipeline_cache_writer());
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &locker), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(locker, "BEGIN IMMEDIATE"));
  test::LogCapture log;
  queue_pipeline_cache_write(clear_row(1, 0));
  stop_pipeline_cache_writer();  // joins the writer, which ended on the failed begin
  EXPECT_TRUE(pipeline_cache_disabled());
  queue_pipeline_cache_write(clear_row(2, 0));
  sqlite_exec(locker, "ROLLBACK");
  sqlite3_close(locker);
  ASSERT_FALSE(log.logged().empty());
  EXPECT_EQ(log.logged().back().text, "Failed to begin pipeline cache write transaction");
  EXPECT_EQ(qvtest::sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{0});
}

}  // namespace
}  // namespace kestrel::gfx
