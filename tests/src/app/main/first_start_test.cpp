// The first start through the real program: catches a compile that asks when
// told not to (or starts without asking), a build or shader child the program
// does not wait for, a second start that compiles again, paths with blanks
// and quotes reaching the build mangled, a cancelled disc dialog or a failed
// build that still starts the game, a build that shows nothing in the window
// or outlives a quit, a hang-up or the display, and a copy at its question
// or at an error box holding up another copy's build, and a launcher's
// signal handling breaking the build.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdio>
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
using qvtest::kProgramStall;
using qvtest::kSampleDir;
using qvtest::kSampleDisc;

std::vector<std::string> firstStartEnvironment(const std::filesystem::path& data, const std::string& toolSet,
                                               const std::vector<std::string>& extra) {
  std::vector<std::string> env = qvtest::programEnvironment(data, "/nonexistent/psqt_game.so");
  env.push_back("PSQT_TOOLSET=" + toolSet);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs the program until `until` is in its log (then SIGTERM) or it ends.
qvtest::ProgramRun runUntil(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& until) {
  qvtest::TempDir logDir;
  const std::string logPath = (logDir / "log.txt").string();
  qvtest::ProgramRun run;
  const pid_t pid = qvtest::spawnProgram(args, env, -1, -1, logPath);
  if (pid == 0) return run;
  qvtest::waitForLog(pid, logPath, [&](const std::string& log) { return has(log, until); },
                     qvtest::kProgramWorkThreads, kProgramStall);
  if (!qvtest::childEnded(pid)) kill(pid, SIGTERM);
  run.finished = qvtest::endOrKill(pid, &run.status, logPath, qvtest::kProgramWorkThreads, kProgramStall);
  run.output = qvtest::readText(logPath);
  return run;
}

TEST(FirstStart, CompilesOnceWithoutAskingThenPlays) {
  qvtest::TempDir parent;
  const std::filesystem::path data = parent / "Pellam's game data";
  std::filesystem::create_directories(data);
  const auto env = firstStartEnvironment(data, qvtest::sourceDir(), {"PSQT_AUTO_BUILD=1"});
  const qvtest::ProgramRun first = runUntil({QV_PROGRAM, "--disc", kSampleDisc}, env, "first frame presented");
  EXPECT_TRUE(has(first.output, "first frame presented")) << first.output;
  EXPECT_TRUE(has(first.output, "# Reading DOL " + (data / "module_build" / "main.dol").string())) << first.output;
  EXPECT_TRUE(has(first.output, "\ncompiled ")) << first.output;
  EXPECT_FALSE(has(first.output, "first start")) << first.output;
  EXPECT_TRUE(has(first.output, "shader precompile child started")) << first.output;
  EXPECT_TRUE(std::filesystem::exists(data / "psqt_game.so"));

  const qvtest::ProgramRun second = runUntil({QV_PROGRAM, "--disc", kSampleDisc}, env, "first frame presented");
  EXPECT_TRUE(has(second.output, "first frame presented")) << second.output;
  EXPECT_FALSE(has(second.output, "\ncompiled ")) << second.output;
}

TEST(FirstStart, DeclinedOrFailedCompileEndsTheStart) {
  qvtest::TempDir data, tools;
  const std::string toolSet = qvtest::failingToolSet(tools);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  const std::string buildLog = (data / "module_build" / "build.log").string();
  const std::vector<Case> cases = {
      {"asked and declined", {}, {"Compile now? (answered No)"}, {"# Reading DOL"}},
      {"build fails, no shader child",
       {"PSQT_AUTO_BUILD=1", "PSQT_NO_SHADER_WARMUP=1"},
       {"# Reading DOL", "Compiling the game code failed. Its output is in " + buildLog + " "},
       {"Compile now?", "shader precompile child started"}},
  };
  for (const Case& c : cases) {
    const qvtest::ProgramRun run = qvtest::runProgram({QV_PROGRAM, "--disc", kSampleDisc},
                                                      firstStartEnvironment(data.path(), toolSet, c.env), kProgramStall);
    EXPECT_TRUE(run.exitedWith(1)) << c.name << "\n" << run.output;
    for (const std::string& text : c.says) EXPECT_TRUE(has(run.output, text)) << c.name << ": " << text << "\n" << run.output;
    for (const std::string& text : c.never) EXPECT_FALSE(has(run.output, text)) << c.name << ": " << text << "\n" << run.output;
  }
  EXPECT_TRUE(has(qvtest::readText(buildLog), "# Reading DOL ")) << qvtest::readText(buildLog);
}

// Catches a failed build shown in its box only once a helper the tool set
// left running with its output has ended (or left running after the program).
TEST(FirstStart, FailedBuildIsShownWithoutWaitingForItsHelper) {
  qvtest::TempDir data, tools;
  const qvtest::ProgramRun run = qvtest::runProgram(
      {QV_PROGRAM, "--disc", kSampleDisc},
      firstStartEnvironment(data.path(), qvtest::helperLeavingToolSet(tools),
                            {"PSQT_AUTO_BUILD=1", "PSQT_NO_SHADER_WARMUP=1"}),
      kProgramStall);
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "Compiling the game code failed. Its output is in ")) << run.output;
  EXPECT_TRUE(qvtest::helperEndedWithTheBuild(tools, run.output)) << run.output;
}

// A tool set that reports two of four files compiled, then waits, with a
// process of its own as a compiler would be, until it is stopped. It names
// both processes, then closes its output first when `closesOutput`.
std::string stallingToolSet(const qvtest::TempDir& dir, bool closesOutput) {
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  qvtest::writeText(script, std::string("#!/bin/sh\necho \"# Reading DOL $2\"\necho \"# Compiling 4 files\"\n"
                                        "echo compiled a.cpp\necho compiled b.cpp\nsleep 900 >/dev/null 2>&1 &\n"
                                        "echo \"build processes $$ $!\"\n") +
                                (closesOutput ? "exec >/dev/null 2>&1\n" : "") + "wait\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir.path().string();
}

// The progress window's bar about half full: in some row of the window's
// middle band, the bar's fill colour a fifth and two fifths along it and its
// frame colour at two thirds and nine tenths (the window is half the
// display's width, centred).
bool barAboutHalfFull(const qvtest::WindowView& v) {
  const std::array<int, 3> fill{230, 179, 0}, frame{31, 43, 77};
  const double w = v.window.width, h = v.window.height;
  auto along = [&](double fraction) { return 0.25 * w + 0.5 * w * fraction; };
  for (double y = 0.35 * h; y < 0.65 * h; ++y) {
    if (v.near(along(0.2), y, fill) && v.near(along(0.4), y, fill) && v.near(along(0.67), y, frame) &&
        v.near(along(0.9), y, frame))
      return true;
  }
  return false;
}

// Catches a build that shows nothing in the window (it printed to the
// terminal alone); a quit during the build that waits for the build's end or
// leaves the build or its compilers running; a hang-up (the terminal closed)
// that ends the program at once, a tool set that closes its output early
// freezing the window until it ends, and a display lost during the build,
// each leaving the build running.
TEST(FirstStart, BuildShowsItsProgressInTheWindowAndEndsWithTheProgram) {
  const struct {
    const char* name;
    bool closesOutput;
    int signal;  // 0: the display is lost
    const char* says;
  } cases[] = {
      {"quit", false, SIGTERM, "quit during the game-code build"},
      {"hang-up after the output closed", true, SIGHUP, "quit during the game-code build"},
      {"display lost", false, 0, "lost the connection to the display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, tools, work;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((work / "xvfb.txt").string());
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((work / "xvfb.txt").string());
    bool shown = c.signal != SIGTERM;  // looked at once
    const qvtest::SampleRun run = qvtest::runSampleUntil(
        data.path(),
        {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + stallingToolSet(tools, c.closesOutput),
         "PSQT_AUTO_BUILD=1", "PSQT_NO_SHADER_WARMUP=1", "PSQT_SET=msaa=1;window_width=640;window_height=480",
         "DISPLAY=" + display.name},
        [&](const std::string& log) {
          if (!has(log, "build processes ") || (c.closesOutput && !has(log, "closed its output"))) return false;
          shown = shown || barAboutHalfFull(qvtest::lookAtWindow(display.name, work.path()));
          return shown;
        },
        [&](pid_t pid) {
          if (c.signal != 0) kill(pid, c.signal);
          else qvtest::stopOwnDisplay(display);
        });
    if (c.signal != 0) qvtest::stopOwnDisplay(display);
    const std::string& log = run.run.output;
    EXPECT_TRUE(shown) << log;
    EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << log;
    EXPECT_TRUE(has(log, c.says)) << log;
    int toolSet = 0, helper = 0;
    const size_t at = log.find("build processes ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "build processes %d %d", &toolSet, &helper), 2) << log;
    for (const pid_t pid : {toolSet, helper}) EXPECT_TRUE(qvtest::allEndOrKill({pid}, std::chrono::seconds(10))) << pid;
  }
}

// A tool set that builds at once: it puts the sample game's module in place.
std::string copyingToolSet(const qvtest::TempDir& dir) {
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  qvtest::writeText(script, "#!/bin/sh\necho \"# Reading DOL $2\"\necho compiled sample.cpp\ncp '" +
                                qvtest::kSampleModule + "' \"$4\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir.path().string();
}

// Catches a first start whose launcher left SIGCHLD ignored and signals
// blocked, passed on through exec: the build that succeeded was taken as
// failed (every wait for a child failed), and the game never started.
TEST(FirstStart, CarelessLaunchersSignalHandlingIsUndone) {
  qvtest::TempDir data, tools;
  const auto env = firstStartEnvironment(data.path(), copyingToolSet(tools), {"PSQT_AUTO_BUILD=1"});
  const qvtest::ProgramRun run =
      runUntil(qvtest::startedCarelessly({QV_PROGRAM, "--disc", kSampleDisc}), env, "first frame presented");
  EXPECT_TRUE(has(run.output, "\ncompiled sample.cpp\n")) << run.output;
  EXPECT_TRUE(has(run.output, "first frame presented")) << run.output;
  EXPECT_TRUE(run.exitedWith(0)) << run.status << "\n" << run.output;
}

// Whether the program has a message box up: a process of its own shows it.
bool showsABox(pid_t program) {
  for (const pid_t pid : qvtest::descendantsOf(program)) {
    if (has(qvtest::readText("/proc/" + std::to_string(pid) + "/cmdline"), "--show-message-box")) return true;
  }
  return false;
}

// Catches the build lock held while a copy has a box up: its "Compile now?"
// question, the box of its failed build, or its no-GPU box (shown as the
// window it was to build in came up). A second copy on the same data folder,
// told to compile without asking, waited for the box to be closed (for ever
// with the question), saying that another copy was compiling.
TEST(FirstStart, ACopyAtItsBoxLeavesTheBuildToAnother) {
  qvtest::TempDir tools, failingTools;
  const struct {
    const char* name;
    std::string toolSet;
    std::vector<std::string> env;
  } cases[] = {
      {"question", copyingToolSet(tools), {}},
      {"failed build", qvtest::failingToolSet(failingTools), {"PSQT_AUTO_BUILD=1"}},
      {"no GPU", copyingToolSet(tools), {"PSQT_AUTO_BUILD=1", "PSQT_CPU_GPU"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, work;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((work / "xvfb.txt").string());
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((work / "xvfb.txt").string());
    // The first copy's box is a real one, left unanswered.
    std::vector<std::string> env = {"PSQT_MESSAGE_BOX", "WAYLAND_DISPLAY", "PSQT_NO_SHADER_WARMUP=1",
                                    "DISPLAY=" + display.name};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const std::string boxLog = (work / "box.txt").string();
    const pid_t first = qvtest::spawnProgram({QV_PROGRAM, "--disc", kSampleDisc},
                                             firstStartEnvironment(data.path(), c.toolSet, env), -1, -1, boxLog);
    ASSERT_NE(first, 0);
    const bool boxShown = qvtest::waitForLog(first, boxLog, [&](const std::string&) { return showsABox(first); },
                                             qvtest::kProgramWorkThreads, kProgramStall);
    EXPECT_TRUE(boxShown) << qvtest::readText(boxLog);

    const qvtest::SampleRun second = qvtest::runSampleUntil(
        data.path(),
        {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + copyingToolSet(tools), "PSQT_AUTO_BUILD=1",
         "PSQT_NO_SHADER_WARMUP=1", "DISPLAY=" + display.name},
        [](const std::string& log) {
          return has(log, "first frame presented") || has(log, "is compiling the game module");
        });
    EXPECT_TRUE(has(second.run.output, "first frame presented")) << second.run.output;
    EXPECT_TRUE(has(second.run.output, "\ncompiled ")) << second.run.output;
    EXPECT_FALSE(has(second.run.output, "is compiling the game module")) << second.run.output;

    EXPECT_FALSE(qvtest::childEnded(first)) << "the first copy left its box\n" << qvtest::readText(boxLog);
    const std::vector<pid_t> box = qvtest::descendantsOf(first);
    kill(first, SIGTERM);
    int status = 0;
    EXPECT_TRUE(qvtest::endOrKill(first, &status, boxLog, {}, kProgramStall)) << qvtest::readText(boxLog);
    EXPECT_TRUE(qvtest::allEndOrKill(box, std::chrono::seconds(30)));
    qvtest::stopOwnDisplay(display);
    if (HasFailure()) break;
  }
}

TEST(FirstStart, DiscDialogAnswerIsUsedAndRemembered) {
  qvtest::TempDir data;
  std::vector<std::string> env = qvtest::programEnvironment(data.path(), kSampleDir + "/psqt_game.so");
  env.push_back("PSQT_OPEN_DIALOG=");
  const qvtest::ProgramRun cancelled = qvtest::runProgram({QV_PROGRAM}, env, kProgramStall);
  EXPECT_TRUE(cancelled.exitedWith(1)) << cancelled.output;
  EXPECT_TRUE(has(cancelled.output, "No Quillon Vesper disc image was selected")) << cancelled.output;

  env.back() = "PSQT_OPEN_DIALOG=" + kSampleDisc;
  const qvtest::ProgramRun chosen = runUntil({QV_PROGRAM}, env, "first frame presented");
  EXPECT_TRUE(has(chosen.output, "first frame presented")) << chosen.output;
  const std::string ini = qvtest::readText(data / "settings.ini");
  EXPECT_TRUE(has(ini, "\ndisc = " + std::filesystem::canonical(kSampleDisc).string() + "   #")) << ini;
  EXPECT_TRUE(has(ini, "\ndisc_for = " + std::filesystem::path(QV_PROGRAM).parent_path().string() + "   #")) << ini;
}

}  // namespace
