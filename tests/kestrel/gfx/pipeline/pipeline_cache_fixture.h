#pragma once
// A pipeline cache test's world: the cache folder and the program folder (for
// the seed) in a fresh temporary folder, the cache closed and enabled before
// and after each test, the library's configuration restored. Shutdown also
// forgets the configurations a load handed to pipeline resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrel/config.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "tests/support/temp_dir.h"

namespace kestrel::gfx {

class PipelineCacheFixture : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = library_config();
    cacheFolder_ = dir_.path().string();
    baseFolder_ = (dir_ / "program").string();
    std::filesystem::create_directory(baseFolder_);
    library_config().cachePath = cacheFolder_.c_str();
    library_config().basePath = baseFolder_.c_str();
    close_pipeline_cache_db();
    reset_pipeline_cache_db();
  }
  void TearDown() override {
    shutdown_pipeline_cache();
    library_config() = saved_;
  }

  std::filesystem::path db() const { return dir_ / "pipeline_cache.db"; }
  std::filesystem::path seed() const { return dir_ / "program" / "initial_pipeline_cache.db"; }

  qvtest::TempDir dir_;
  std::string cacheFolder_, baseFolder_;
  KestrelConfig saved_{};
};

}  // namespace kestrel::gfx
