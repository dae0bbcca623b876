#include "platform/file_links.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Catches a chain followed further than the system follows one (the file the
// end names could then not be opened through the link), or a loop followed
// for ever: callers that write through the links meet these before the
// system's own read does, which would otherwise refuse them first. The end of
// a chain the system follows is the file it names, in its folder held open.
TEST(FollowLinks, StopsWhereTheSystemStops) {
  qvtest::TempDir dir;
  fs::create_directory(dir / "links");
  std::ofstream(dir / "end.ini") << "x";
  // links/N names links/N-1; links/1 names ../end.ini.
  fs::create_symlink("../end.ini", dir / "links/1");
  for (int n = 2; n <= 41; ++n) fs::create_symlink(std::to_string(n - 1), dir / ("links/" + std::to_string(n)));
  fs::create_symlink("self", dir / "links/self");
  fs::create_symlink("pong", dir / "links/ping");
  fs::create_symlink("ping", dir / "links/pong");
  struct Case {
    const char* start;  // in links/
    bool followed;
  } cases[] = {
      {"40", true},
      {"41", false},  // before the loops: without a limit they never end
      {"self", false},
      {"ping", false},
  };
  const std::string real = fs::canonical(dir.path()).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    platform::LinkEnd end;
    std::string error;
    ASSERT_EQ(platform::followLinks((dir / "links" / c.start).string(), &end, &error), c.followed) << end.path;
    if (c.followed) {
      EXPECT_EQ(end.path, real + "/end.ini");
      EXPECT_FALSE(end.dangling);
      EXPECT_TRUE(end.folder.isOpen());
      EXPECT_EQ(end.folder.path(), real);
      EXPECT_EQ(end.name, "end.ini");
    } else {
      EXPECT_EQ(error, "Too many levels of symbolic links");
    }
  }
}

}  // namespace
