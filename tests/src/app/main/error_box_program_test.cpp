// A message box as the player meets it: the real program, named a disc that
// does not exist (or starting for the first time, its question), shows its
// box on an X server of the test's own, as small as a screen gets (640x480).
// Catches a box wider than that screen (its lines cut at both ends), and a
// box that holds the program for good: a quit request swallowed while it is
// up, a display gone under it that leaves the program waiting, and box
// processes left behind when the program ends, even by a kill, or when the
// box's own process is killed (SDL's box stayed on screen after the program
// had gone on), or a failed start held up by the Vulkan driver still loading
// on the driver warm-up's thread (for ever with a driver that never loads),
// or ending with a report from that thread. A display gone under a box ends
// the program as a display lost at any other moment does: the question was
// taken for a No (status 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/window_capture.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

using qvtest::has;

constexpr auto kEndLimit = std::chrono::seconds(30);

TEST(ErrorBoxProgram, WhatEndsTheBoxEndsTheProgram) {
  enum class End { quitRequest, displayGone, programKilled, boxKilled };
  const struct {
    const char* name;
    End end;
    bool question;     // the first start's "Compile now?" in place of the error box
    bool stuckDriver;  // the Vulkan driver never finishes loading
  } cases[] = {{"quit request, driver stuck", End::quitRequest, false, true},
               {"display gone", End::displayGone, false, false},
               {"program killed", End::programKilled, false, false},
               {"box killed, driver stuck", End::boxKilled, false, true},
               {"question, display gone", End::displayGone, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, work;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((work / "xvfb.txt").string(), "640x480x24");
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((work / "xvfb.txt").string());
    const std::string logPath = (work / "log.txt").string();
    std::vector<std::string> env = {"DISPLAY=" + display.name, "BROOKMERE_DATA=" + data.path().string(),
                                    "PSQT_NO_UPDATE_CHECK=1", "PSQT_CPU_GPU=1", "SDL_AUDIO_DRIVER=dummy",
                                    "PSQT_MESSAGE_BOX", "WAYLAND_DISPLAY", "PSQT_DISC"};
    if (c.question)
      env.insert(env.end(), {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + qvtest::sourceDir()});
    const std::string driverMark = (work / "driver loading").string();
    if (c.stuckDriver)
      env.insert(env.end(),
                 {std::string("VK_ICD_FILENAMES=") + QV_STUCK_DRIVER_ICD, "QV_STUCK_DRIVER_MARK=" + driverMark});
    const std::string disc = c.question ? qvtest::kSampleDisc : (data / "missing.iso").string();
    const std::string title = c.question ? "Quillon Vesper - first start" : "Quillon Vesper";
    const std::string text = c.question ? "Before the first game" : "Cannot open the disc image";
    const pid_t program = qvtest::spawnProgram({QV_PROGRAM, "--disc", disc}, env, -1, -1, logPath);
    ASSERT_NE(program, 0);
    const bool shown = qvtest::waitForLog(
        program, logPath,
        [&](const std::string& log) {
          return (c.question || has(log, text)) && qvtest::programWindow(display.name, title).width > 0 &&
                 (!c.stuckDriver || std::filesystem::exists(driverMark));
        },
        qvtest::kProgramWorkThreads, qvtest::kProgramStall);
    const std::vector<pid_t> box = qvtest::descendantsOf(program);
    EXPECT_TRUE(shown) << qvtest::readText(logPath);
    EXPECT_FALSE(box.empty());
    const qvtest::Rect window = qvtest::programWindow(display.name, title);
    EXPECT_TRUE(window.x >= 0 && window.x + window.width <= 640) << "box at x " << window.x << ", " << window.width
                                                                 << " pixels wide";

    if (shown && c.end == End::quitRequest) kill(program, SIGTERM);
    if (shown && c.end == End::displayGone) qvtest::stopOwnDisplay(display);
    if (shown && c.end == End::programKilled) kill(program, SIGKILL);
    if (shown && c.end == End::boxKilled) {
      // The box's own process: it leads the group of what it starts.
      for (const pid_t pid : box)
        if (getpgid(pid) == pid) kill(pid, SIGKILL);
    }
    int status = 0;
    const bool ended = qvtest::waitOrKill(program, &status, std::chrono::steady_clock::now() + kEndLimit);
    EXPECT_TRUE(ended) << "the program was still waiting\n" << qvtest::readText(logPath);
    const bool endedItself = ended && c.end != End::programKilled;
    if (endedItself) {
      EXPECT_TRUE(WIFEXITED(status)) << status;
    }
    EXPECT_TRUE(qvtest::allEndOrKill(box, kEndLimit)) << "a box process outlived the program";
    if (!shown || c.end != End::displayGone) qvtest::stopOwnDisplay(display);
    const std::string log = qvtest::readText(logPath);
    if (endedItself) {
      EXPECT_TRUE(has(log, title + ": " + text)) << "the box's text is kept on standard error\n" << log;
    }
    if (endedItself && c.stuckDriver) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log;
      EXPECT_FALSE(has(log, "Sanitizer")) << log;
      EXPECT_FALSE(has(log, "torn down while loading")) << log;
    }
    if (endedItself && c.end == End::displayGone) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
      EXPECT_TRUE(has(log, "lost the connection to the display; ending")) << log;
      EXPECT_FALSE(has(log, "(answered No)")) << log;
    }
  }
}

}  // namespace
