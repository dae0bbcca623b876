// A message box as the player meets it: the real program, named a disc that
// does not exist (or starting for the first time, its question, or a build
// that fails, or on a machine whose only driver draws with the processor),
// shows its box on an X server of the test's own, as small as a screen gets
// (640x480), with a proportional font. Catches a box wider than that screen
// (its lines cut at both ends), and a box that holds the program for good: a
// quit request swallowed while it is up, a display gone under it that leaves
// the program waiting, and box processes left behind when the program ends,
// even by a kill, or when the box's own process is killed (SDL's box stayed
// on screen after the program had gone on), or a failed start held up by the
// Vulkan driver still loading on the driver warm-up's thread (for ever with a
// driver that never loads), or ending with a report from that thread. A
// display gone under a box ends the program as a display lost at any other
// moment does, with the start's status: 1 under the box of a start that
// failed (a launcher would take a 0 for a played game), 0 at the question
// (taken for no answer). The processor's driver, refused unless allowed, is
// named with the way to allow it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/app/main/helper_tool_set.h"
#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/src/app/main/window_capture.h"
#include "tests/support/disc_images.h"

namespace {

using qvtest::has;

constexpr auto kEndLimit = std::chrono::seconds(30);

// A font path for the test's server whose only fonts of SDL's size are
// Helvetica's, 12 points at 100 dpi (xfonts-100dpi): its capitals take 11 to
// 13 pixels, where the built-in fixed font takes 6 for any character. Empty
// when the fonts are not installed.
std::string proportionalFontPath(const qvtest::TempDir& dir) {
  const std::filesystem::path installed = "/usr/share/fonts/X11/100dpi";
  const std::filesystem::path folder = dir / "fonts";
  std::filesystem::create_directories(folder);
  std::error_code error;
  // Copies: the server does not open fonts through links.
  for (const char* file : {"helvR12.pcf.gz", "helvR12-ISO8859-1.pcf.gz"})
    std::filesystem::copy_file(installed / file, folder / file, error);
  if (error) return {};
  qvtest::writeText(folder / "fonts.dir",
                    "2\nhelvR12.pcf.gz -adobe-helvetica-medium-r-normal--17-120-100-100-p-88-iso10646-1\n"
                    "helvR12-ISO8859-1.pcf.gz -adobe-helvetica-medium-r-normal--17-120-100-100-p-88-iso8859-1\n");
  return folder.string() + ",built-ins";
}

TEST(ErrorBoxProgram, WhatEndsTheBoxEndsTheProgram) {
  enum class End { quitRequest, displayGone, programKilled, boxKilled };
  enum class Box {
    missingDisc,  // "Cannot open the disc image"
    question,     // the first start's "Compile now?"
    failedBuild,  // a first start's build failed: the box over the program's window
    noGpu,        // lavapipe alone, refused without PSQT_CPU_GPU: the box over the program's window
  };
  const struct {
    const char* name;
    End end;
    Box box;
    bool stuckDriver = false;  // the Vulkan driver never finishes loading
    const char* discName = "missing.iso";
  } cases[] = {
      {"quit request, driver stuck", End::quitRequest, Box::missingDisc, true},
      {"display gone", End::displayGone, Box::missingDisc},
      {"program killed", End::programKilled, Box::missingDisc},
      {"box killed, driver stuck", End::boxKilled, Box::missingDisc, true},
      {"question, display gone", End::displayGone, Box::question},
      {"failed build, display gone", End::displayGone, Box::failedBuild},
      {"software driver refused", End::quitRequest, Box::noGpu},
      {"long all-capitals name", End::quitRequest, Box::missingDisc, false,
       "QUILLONVESPERPELLAMSKERRYQUILLONVANTLEGAMECUBEDISCIMAGEBACKUPUSAVERSIO.iso"},
      {"long CJK name", End::quitRequest, Box::missingDisc, false,
       "\u30b2\u30fc\u30e0\u30ad\u30e5\u30fc\u30d6\u7528\u30c7\u30a3\u30b9\u30af\u30a4\u30e1\u30fc\u30b8\u306e"
       "\u30d0\u30c3\u30af\u30a2\u30c3\u30d7\uff08\u30da\u30e9\u30e0\u30fb\u30b9\u30b1\u30ea\u30fc\uff1a\u30af"
       "\u30a4\u30ed\u30f3\u30fb\u30f4\u30a1\u30f3\u30c8\u30eb\uff09\u5317\u7c73\u7248.iso"},
  };
  qvtest::TempDir fonts, tools;
  const std::string fontPath = proportionalFontPath(fonts);
  ASSERT_FALSE(fontPath.empty()) << "no Helvetica in /usr/share/fonts/X11/100dpi: install xfonts-100dpi";
  const std::string failingTools = qvtest::failingToolSet(tools);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, work;
    const qvtest::OwnDisplay display =
        qvtest::startOwnDisplay((work / "xvfb.txt").string(), "640x480x24", {"-fp", fontPath});
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((work / "xvfb.txt").string());
    const std::string logPath = (work / "log.txt").string();
    std::vector<std::string> env = {"DISPLAY=" + display.name, "BROOKMERE_DATA=" + data.path().string(),
                                    "PSQT_NO_UPDATE_CHECK=1", "PSQT_CPU_GPU=1", "SDL_AUDIO_DRIVER=dummy",
                                    "PSQT_MESSAGE_BOX", "WAYLAND_DISPLAY", "PSQT_DISC"};
    if (c.box == Box::question)
      env.insert(env.end(), {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + qvtest::sourceDir()});
    const std::string driverMark = (work / "driver loading").string();
    if (c.stuckDriver)
      env.insert(env.end(),
                 {std::string("VK_ICD_FILENAMES=") + QV_STUCK_DRIVER_ICD, "QV_STUCK_DRIVER_MARK=" + driverMark});
    if (c.box == Box::failedBuild)
      env.insert(env.end(), {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + failingTools,
                             "PSQT_AUTO_BUILD=1", "PSQT_NO_SHADER_WARMUP=1"});
    if (c.box == Box::noGpu) env.insert(env.end(), {"PSQT_MODULE=" + qvtest::kSampleModule, "PSQT_CPU_GPU"});
    const bool overWindow = c.box == Box::failedBuild || c.box == Box::noGpu;
    const std::string disc = c.box == Box::missingDisc ? (data / c.discName).string() : qvtest::kSampleDisc;
    const std::string title = c.box == Box::question ? "Quillon Vesper - first start" : "Quillon Vesper";
    const std::string text = c.box == Box::question      ? "Before the first game"
                             : c.box == Box::failedBuild ? "Compiling the game code failed"
                             : c.box == Box::noGpu       ? "No usable graphics driver was found."
                                                         : "Cannot open the disc image";
    // In the log once the box is up: the box's own text comes after it when it is not shown.
    const std::string before = c.box == Box::question ? "" : c.box == Box::noGpu ? "Ignoring CPU adapter" : text;
    const pid_t program = qvtest::spawnProgram({QV_PROGRAM, "--disc", disc}, env, -1, -1, logPath);
    ASSERT_NE(program, 0);
    const bool shown = qvtest::waitForLog(
        program, logPath,
        [&](const std::string& log) {
          // The program's own window, when it has one, bears the box's title too: the box's process tells.
          return has(log, before) && qvtest::programWindow(display.name, title).width > 0 &&
                 !qvtest::descendantsOf(program).empty() && (!c.stuckDriver || std::filesystem::exists(driverMark));
        },
        qvtest::kProgramWorkThreads, qvtest::kProgramStall);
    const std::vector<pid_t> box = qvtest::descendantsOf(program);
    EXPECT_TRUE(shown) << qvtest::readText(logPath);
    EXPECT_FALSE(box.empty());
    if (!overWindow) {
      const qvtest::Rect window = qvtest::programWindow(display.name, title);
      EXPECT_TRUE(window.x >= 0 && window.x + window.width <= 640) << "box at x " << window.x << ", " << window.width
                                                                   << " pixels wide";
    }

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
    // Over the program's window, the window's own connection may find the display gone first.
    if (endedItself && c.box != Box::failedBuild) {
      EXPECT_TRUE(has(log, title + ": " + text)) << "the box's text is kept on standard error\n" << log;
    }
    if (endedItself && c.box == Box::noGpu) {
      EXPECT_TRUE(has(log, "The log names the adapters that were tried. Mesa's software driver, which draws with the "
                           "processor, is there: start Quillon Vesper with PSQT_CPU_GPU=1 set to allow it (slower "
                           "than a GPU).\n"))
          << log;
    }
    if (endedItself && c.stuckDriver) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log;
      EXPECT_FALSE(has(log, "Sanitizer")) << log;
      EXPECT_FALSE(has(log, "torn down while loading")) << log;
    }
    if (endedItself && c.end == End::displayGone) {
      const int expected = c.box == Box::question ? 0 : 1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected) << status << "\n" << log;
      EXPECT_TRUE(has(log, "lost the connection to the display; ending")) << log;
      EXPECT_FALSE(has(log, "(answered No)")) << log;
    }
  }
}

}  // namespace
