#include "platform/message_box.h"

#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/keep_modules_mapped.h"

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value, had_ = true;
  }
  ~EnvGuard() {
    if (had_) setenv(name_, saved_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

// Catches a test or headless run reaching a real message box, which blocks
// until clicked: the switch, or no display at all, sends the text to stderr.
TEST(MessageBox, TextGoesToStderrWhenAskedOrWithoutDisplay) {
  EnvGuard mode("PSQT_MESSAGE_BOX"), x11("DISPLAY"), wayland("WAYLAND_DISPLAY");
  setenv("PSQT_MESSAGE_BOX", "stderr", 1);
  setenv("DISPLAY", ":99", 1);
  testing::internal::CaptureStderr();
  platform::showErrorMessage("Quillon Vesper", "cannot read the executable from the disc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quillon Vesper: cannot read the executable from the disc\n");

  unsetenv("PSQT_MESSAGE_BOX");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  platform::showErrorMessage("Quillon Vesper", "no display");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillon Vesper: no display\n");
}

// Catches a headless question that blocks or answers Yes on the player's
// behalf, and a headless disc dialog that blocks instead of being cancelled.
TEST(MessageBox, HeadlessQuestionsTakeTheSafeAnswer) {
  EnvGuard mode("PSQT_MESSAGE_BOX"), dialog("PSQT_OPEN_DIALOG");
  setenv("PSQT_MESSAGE_BOX", "stderr", 1);
  unsetenv("PSQT_OPEN_DIALOG");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::askYesNo("Quillon Vesper - first start", "Compile now?"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillon Vesper - first start: Compile now? (answered No)\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::askYesNo("Quillon Vesper - first start", "Compile now?", "Set X=1 to say Yes."));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quillon Vesper - first start: Compile now? (answered No) Set X=1 to say Yes.\n");
  std::string failure = "earlier";
  EXPECT_EQ(platform::chooseFileToOpen("Pick", {{"All files", "*"}}, "/tmp", &failure), "");
  EXPECT_EQ(failure, "");

  setenv("PSQT_OPEN_DIALOG", "/discs/game.iso", 1);
  EXPECT_EQ(platform::chooseFileToOpen("Pick", {{"All files", "*"}}, "/tmp", &failure), "/discs/game.iso");
}

// Catches a desktop without a file chooser service taken for a cancelled
// choice: SDL answers at once with an error, which the caller must get.
TEST(FileDialog, ChooserThatCannotBeShownSaysWhy) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  qvtest::keep_modules_mapped();  // SDL's video loads and unloads Xlib and D-Bus
  EnvGuard mode("PSQT_MESSAGE_BOX"), dialog("PSQT_OPEN_DIALOG"), driver("SDL_FILE_DIALOG_DRIVER");
  unsetenv("PSQT_MESSAGE_BOX");
  unsetenv("PSQT_OPEN_DIALOG");
  setenv("SDL_FILE_DIALOG_DRIVER", "none", 1);  // as a desktop with neither a portal nor zenity
  std::string failure;
  EXPECT_EQ(platform::chooseFileToOpen("Pick", {{"All files", "*"}}, "/tmp", &failure), "");
  EXPECT_NE(failure.find("File dialog driver unsupported"), std::string::npos) << failure;
}

}  // namespace
