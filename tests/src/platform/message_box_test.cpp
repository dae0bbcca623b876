#include "platform/message_box.h"

#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  EXPECT_EQ(platform::chooseFileToOpen("Pick", {{"All files", "*"}}, "/tmp"), "");

  setenv("PSQT_OPEN_DIALOG", "/discs/game.iso", 1);
  EXPECT_EQ(platform::chooseFileToOpen("Pick", {{"All files", "*"}}, "/tmp"), "/discs/game.iso");
}

}  // namespace
