#include "platform/video_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Catches X11 forced where a Wayland compositor could be reached (a socket
// handed over, or one at the named or default path, relative or absolute),
// and the Wayland try kept where none can be.
TEST(VideoDriver, X11OnlyWhereNoWaylandCompositorCanBeReached) {
  qvtest::TempDir runtime;
  std::ofstream(runtime / "wayland-0") << "";
  std::ofstream(runtime / "wayland-1") << "";
  const std::string dir = runtime.path().string(), absolute = (runtime / "wayland-1").string(),
                    absent = (runtime / "absent").string();
  struct Case {
    const char *display, *socket, *waylandDisplay, *runtimeDir;
    bool x11;
  } cases[] = {
      {nullptr, nullptr, nullptr, dir.c_str(), false},       // no X display to fall back to
      {"", nullptr, nullptr, nullptr, false},
      {":0", "5", nullptr, nullptr, false},                  // a socket handed over
      {":0", nullptr, nullptr, dir.c_str(), false},          // wayland-0 by default
      {":0", nullptr, "wayland-1", dir.c_str(), false},
      {":0", nullptr, absolute.c_str(), nullptr, false},
      {":0", nullptr, "wayland-2", dir.c_str(), true},
      {":0", nullptr, nullptr, nullptr, true},               // Wayland's library refuses without a runtime folder
      {":0", nullptr, "", "", true},
      {":0", nullptr, absent.c_str(), dir.c_str(), true},
  };
  for (const Case& c : cases) {
    const char* driver = platform::videoDriverToPrefer(c.display, c.socket, c.waylandDisplay, c.runtimeDir);
    EXPECT_EQ(driver != nullptr, c.x11) << (c.display ? c.display : "-") << " " << (c.socket ? c.socket : "-")
                                        << " " << (c.waylandDisplay ? c.waylandDisplay : "-") << " "
                                        << (c.runtimeDir ? c.runtimeDir : "-");
    if (driver != nullptr) {
      EXPECT_STREQ(driver, "x11");
    }
  }
}

}  // namespace
