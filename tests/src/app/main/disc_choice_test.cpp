// Remembering the disc and the menu's disc change: catches settings.ini
// rewritten when nothing changed, a disc from PSQT_DISC remembered, and a
// cancelled or wrong choice stored for the next start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/main/data_folder.h"
#include "app/main/first_start.h"
#include "app/settings.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"
#include "tests/support/keep_modules_mapped.h"

namespace {

using qvtest::has;
using qvtest::kSampleDisc;

constexpr char kUntouched[] = "# written by the test\n";

class DiscChoice : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("PSQT_DISC");
    loadSettings(ini_.string());
  }
  void TearDown() override {
    unsetenv("PSQT_DISC");
    unsetenv("PSQT_OPEN_DIALOG");
    unsetenv("SDL_FILE_DIALOG_DRIVER");
  }
  void markIni() { qvtest::writeText(ini_, kUntouched); }
  bool iniRewritten() const { return qvtest::readText(ini_) != kUntouched; }

  qvtest::TempDir dir_;
  std::filesystem::path ini_ = dir_ / "settings.ini";
};

TEST_F(DiscChoice, RememberDiscWritesOnlyAChange) {
  rememberDisc(kSampleDisc);
  EXPECT_EQ(settings().disc, kSampleDisc);
  EXPECT_EQ(settings().disc_for, exeFolder());
  EXPECT_TRUE(has(qvtest::readText(ini_), "\ndisc = " + kSampleDisc + "   #"));

  markIni();
  rememberDisc(kSampleDisc);
  EXPECT_FALSE(iniRewritten()) << "the same disc for the same folder";

  setenv("PSQT_DISC", kSampleDisc.c_str(), 1);
  rememberDisc(dir_.path().string() + "/other.iso");
  EXPECT_FALSE(iniRewritten()) << "a disc from the environment";
  EXPECT_EQ(settings().disc, kSampleDisc);
}

TEST_F(DiscChoice, ChangeDiscStoresOnlyThisGamesDisc) {
  qvtest::TempDir discs;
  const qvtest::DiscImages other = qvtest::makeDiscImages(discs.path(), {{"a.bin", {1}}}, {}, "GXYZ01");
  ASSERT_FALSE(other.gcm.empty());
  std::vector<uint8_t> oddId = qvtest::readBytes(kSampleDisc);
  oddId[5] = '\n';
  qvtest::writeBytes(discs / "odd.gcm", oddId);
  struct Case {
    const char* name;
    std::string chosen;
    std::string message;
  };
  const std::vector<Case> refused = {
      {"cancelled", "", ""},
      {"not an image", (discs / "main.dol").string(), "Cannot open " + (discs / "main.dol").string() + "."},
      {"another game", other.gcm.string(),
       "That is not Pellam Skerry: Quillon Vantle (USA) (game ID GXYZ01, expected PSQU42)."},
      {"a line feed in the game ID", (discs / "odd.gcm").string(),
       "That is not Pellam Skerry: Quillon Vantle (USA) (game ID PSQU4\\x0A, expected PSQU42)."},
  };
  for (const Case& c : refused) {
    markIni();
    setenv("PSQT_OPEN_DIALOG", c.chosen.c_str(), 1);
    std::string message = "earlier text";
    EXPECT_FALSE(changeDisc(message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_FALSE(iniRewritten()) << c.name;
  }

  // The environment's disc keeps only rememberDisc from storing.
  setenv("PSQT_DISC", other.gcm.c_str(), 1);
  setenv("PSQT_OPEN_DIALOG", kSampleDisc.c_str(), 1);
  rememberDisc(kSampleDisc);
  markIni();
  std::string message;
  EXPECT_TRUE(changeDisc(message));
  EXPECT_EQ(settings().disc, kSampleDisc);
  EXPECT_TRUE(has(qvtest::readText(ini_), "\ndisc = " + kSampleDisc + "   #"));
}

// Catches a desktop without a file chooser taken for a cancelled choice: the
// reason goes unlogged and the player learns no other way to name the disc.
TEST_F(DiscChoice, ChooserThatCannotBeShownIsNoCancel) {
  if (!std::getenv("DISPLAY") || std::getenv("PSQT_MESSAGE_BOX")) GTEST_SKIP() << "needs a display (xvfb-run)";
  qvtest::keep_modules_mapped();  // SDL's video loads and unloads Xlib and D-Bus
  unsetenv("PSQT_OPEN_DIALOG");
  setenv("SDL_FILE_DIALOG_DRIVER", "none", 1);  // neither a portal nor zenity
  markIni();
  std::string message;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(changeDisc(message));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "error] cannot open a file chooser: File dialog driver unsupported")) << log;
  EXPECT_EQ(message, "No file chooser could be opened: start the game with --disc <path to your disc image>.");
  EXPECT_FALSE(iniRewritten());
}

}  // namespace
