#include "platform/path_status.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::PathStatus;

// Catches a failure class sorted wrongly: "absent" lets a writer start empty,
// so only true absence may land there; anything else must be Unknown.
TEST(PathStatus, SortsFailuresIntoAbsentAndUnknown) {
  qvtest::TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_symlink("loop", dir / "loop");
  struct Case {
    std::string path;
    PathStatus status;
  } cases[] = {
      {(dir / "file").string(), PathStatus::Present},
      {dir.path().string(), PathStatus::Present},
      {(dir / "missing").string(), PathStatus::Absent},
      {(dir / "missing/deeper").string(), PathStatus::Absent},
      {(dir / "file/child").string(), PathStatus::Absent},
      {(dir / std::string(300, 'n')).string(), PathStatus::Absent},
      {(dir / "loop").string(), PathStatus::Unknown},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(platform::queryPathStatus(c.path.c_str(), &error), c.status) << c.path;
    EXPECT_EQ(error.empty(), c.status != PathStatus::Unknown) << c.path;
  }
}

} // namespace
