/*
 * Builds Dolphin user folders in a temporary directory, points the environment at them, and checks
 * the path find_dolphin_card_path returns, or the empty path and level 3 log line of a failed
 * lookup. Each test creates its EnvGuard before changing a variable, so the old values come back
 * even when an expectation fails.
 */
#include "kestrel/card/dolphin_card_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "card_test_util.h"

namespace kestrel::card {
namespace {

using namespace test;

// Points HOME and XDG_DATA_HOME elsewhere for one test and puts them back.
class EnvGuard {
public:
  EnvGuard() : home_(get("HOME")), xdg_(get("XDG_DATA_HOME")) {}
  ~EnvGuard() {
    put("HOME", home_);
    put("XDG_DATA_HOME", xdg_);
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }

private:
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    // Copied because a later setenv or unsetenv may invalidate the pointer getenv returned.
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  // nullopt means the variable was unset, which put restores with unsetenv rather than an empty
  // value.
  std::optional<std::string> home_, xdg_;
};

// Catches wrong folder layouts or slot letters in the candidate paths.
TEST(DolphinCardPath, FindsFolderAndImageUnderXdgData) {
  EnvGuard env;
  TempFolder temp;
  const fs::path user = temp.path() / "xdg" / "dolphin-emu";
  fs::create_directories(user / "GC" / "USA" / "Card A");
  // One zero byte is enough: the lookup has to match on the name, not on valid card contents.
  write_bytes(user / "GC" / "MemoryCardB.EUR.raw", {0});
  EnvGuard::put("XDG_DATA_HOME", (temp.path() / "xdg").string());
  EnvGuard::put("HOME", (temp.path() / "home").string());

  EXPECT_EQ(find_dolphin_card_path(0, "USA", true), user / "GC" / "USA" / "Card A");
  EXPECT_EQ(find_dolphin_card_path(1, "EUR", false), user / "GC" / "MemoryCardB.EUR.raw");
  LogRecorder log;
  // Slot 7 is expected to search for "Card B", which was not created under USA.
  EXPECT_TRUE(find_dolphin_card_path(7, "USA", true).empty());
  EXPECT_TRUE(log.contains(3, "Unable to find Dolphin Card file! Search Path: " +
                                  (user / "GC" / "USA" / "Card B").string()));
}

// Catches a missed legacy folder or a crash without any home folder.
TEST(DolphinCardPath, LegacyFolderAndNoHome) {
  EnvGuard env;
  TempFolder temp;
  const fs::path legacy = temp.path() / ".dolphin-emu";
  fs::create_directories(legacy / "GC" / "JAP" / "Card A");
  unsetenv("XDG_DATA_HOME");
  EnvGuard::put("HOME", temp.path().string());
  EXPECT_EQ(find_dolphin_card_path(0, "JAP", true), legacy / "GC" / "JAP" / "Card A");

  // The Card A folder still exists, so the empty result comes from the missing variables alone.
  unsetenv("HOME");
  LogRecorder log;
  EXPECT_TRUE(find_dolphin_card_path(0, "JAP", true).empty());
  EXPECT_TRUE(log.contains(3, "Unable to find Dolphin Emulator user directory!"));
}

}  // namespace
}  // namespace kestrel::card
