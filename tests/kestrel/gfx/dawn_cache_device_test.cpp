// Dawn's blob cache end to end on the real device: pipelines one device
// compiled are stored in "dawn_cache.db", compressed, and the next device
// (as after a restart) loads them instead of compiling again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kestrel/config.h"
#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/log.h"
#include "tests/support/blob_cache_device.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/temp_dir.h"

namespace {

// Catches callbacks that store nothing, store uncompressed, or do not serve
// the next device.
TEST(DawnCacheDeviceTest, ASecondDeviceLoadsWhatTheFirstStored) {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  qvtest::TempDir dir;
  const std::string folder = dir.path().string();
  const char* savedPath = kestrel::library_config().cachePath;
  kestrel::library_config().cachePath = folder.c_str();
  kestrel::detail::reset_dawn_cache();
  std::string why;
  {
    auto gpu = qvtest::create_blob_cache_device(why);
    if (!gpu) GTEST_SKIP() << why;
    ASSERT_TRUE(qvtest::create_distinct_pipelines(gpu->device(), 3, 1));
  }
  kestrel::close_dawn_cache();
  const auto db = dir / "dawn_cache.db";
  const auto rows = qvtest::sqlite_ints(db, "SELECT COUNT(*) FROM cache").at(0);
  ASSERT_GT(rows, 0);
  EXPECT_GT(qvtest::sqlite_ints(db, "SELECT COUNT(*) FROM cache WHERE compressed = 1").at(0), 0);

  // The used-key list starts empty after a close: only loads by the second
  // device mark keys, and a prune then keeps exactly what it loaded.
  const uint64_t hitsBefore = qvtest::blob_cache_hits();
  {
    auto gpu = qvtest::create_blob_cache_device(why);
    ASSERT_TRUE(gpu) << why;
    ASSERT_TRUE(qvtest::create_distinct_pipelines(gpu->device(), 3, 1));
    kestrel::prune_dawn_cache();
  }
  EXPECT_GE(qvtest::blob_cache_hits() - hitsBefore, 3u);
  kestrel::detail::reset_dawn_cache();
  EXPECT_EQ(qvtest::sqlite_ints(db, "SELECT COUNT(*) FROM cache").at(0), rows);
  kestrel::library_config().cachePath = savedPath;
}

}  // namespace
