// An error box as the player meets it: the real program, named a disc that
// does not exist, shows its box on an X server of the test's own, as small as
// a screen gets (640x480). Catches a box wider than that screen (its lines
// cut at both ends), and a box that holds the program for good: a quit
// request swallowed while it is up, a display gone under it that leaves the
// program waiting, and box processes left behind when the program ends, even
// by a kill, or when the box's own process is killed (SDL's box stayed on
// screen after the program had gone on).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/window_capture.h"
#include "tests/src/app/main/sample_program.h"

namespace {

using qvtest::has;

constexpr auto kEndLimit = std::chrono::seconds(30);

TEST(ErrorBoxProgram, WhatEndsTheBoxEndsTheProgram) {
  enum class End { quitRequest, displayGone, programKilled, boxKilled };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"quit request", End::quitRequest}, {"display gone", End::displayGone},
               {"program killed", End::programKilled}, {"box killed", End::boxKilled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, work;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((work / "xvfb.txt").string(), "640x480x24");
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((work / "xvfb.txt").string());
    const std::string logPath = (work / "log.txt").string();
    const pid_t program = qvtest::spawnProgram(
        {QV_PROGRAM, "--disc", (data / "missing.iso").string()},
        {"DISPLAY=" + display.name, "BROOKMERE_DATA=" + data.path().string(), "PSQT_NO_UPDATE_CHECK=1",
         "PSQT_CPU_GPU=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_MESSAGE_BOX", "WAYLAND_DISPLAY", "PSQT_DISC"},
        -1, -1, logPath);
    ASSERT_NE(program, 0);
    const bool shown = qvtest::waitForLog(
        program, logPath,
        [&](const std::string& log) {
          return has(log, "Cannot open the disc image") && qvtest::programWindow(display.name).width > 0;
        },
        qvtest::kProgramWorkThreads, qvtest::kProgramStall);
    const std::vector<pid_t> box = qvtest::descendantsOf(program);
    EXPECT_TRUE(shown) << qvtest::readText(logPath);
    EXPECT_FALSE(box.empty());
    const qvtest::Rect window = qvtest::programWindow(display.name);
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
    if (endedItself) {
      EXPECT_TRUE(has(qvtest::readText(logPath), "Quillon Vesper: Cannot open the disc image"))
          << "the box's text is kept on standard error\n"
          << qvtest::readText(logPath);
    }
  }
}

}  // namespace
