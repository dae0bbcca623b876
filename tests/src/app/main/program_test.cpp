// The real program as a player and the launcher start it: each start mode
// reaches its exit status, the game presents frames and ends cleanly on
// SIGTERM and SIGINT and when its display goes away, and a machine without a
// display gets a message, not a crash. Every run is a child process under a
// time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"
#include "tests/support/sqlite_cli.h"

namespace {

using qvtest::has;
using qvtest::kProgramStall;
using qvtest::kSampleDir;
using qvtest::Picture;
using qvtest::readPng;

std::vector<std::string> environment(const qvtest::TempDir& data, const std::string& module) {
  return qvtest::programEnvironment(data.path(), module);
}

std::vector<std::string> programWithDisc(const std::string& disc) { return {QV_PROGRAM, "--disc", disc}; }

// The sample game, with `extraEnv` and in `workDir` (when given), until
// `signal` once its log holds every text of `until`.
struct GameRun {
  bool reached = false;  // the log held every awaited text in time
  qvtest::ProgramRun run;
};
GameRun runGameUntil(int signal, const qvtest::TempDir& data, const std::vector<std::string>& extraEnv = {},
                     const std::string& workDir = {},
                     const std::vector<std::string>& until = {"first frame presented"}) {
  const qvtest::SampleRun sample = qvtest::runSampleUntil(
      data.path(), extraEnv,
      [&](const std::string& log) {
        return std::all_of(until.begin(), until.end(), [&](const std::string& text) { return has(log, text); });
      },
      [signal](pid_t pid) { kill(pid, signal); }, workDir);
  return {sample.reached, sample.run};
}

// Catches a loop that never presents a game frame or acknowledges it (the
// game would stop after one), and a termination that crashes, hangs in a
// join or leaves the caches open: SQLite removes a database's write-ahead log
// and shared-memory files when its last connection closes, so either one left
// behind is a cache that shutdown never closed, and the pipelines the game
// drew with are in the pipeline cache once its writer has stopped.
TEST(Program, GamePresentsFramesAndEndsOnSigterm) {
  qvtest::TempDir data;
  const GameRun game = runGameUntil(SIGTERM, data);
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
  EXPECT_TRUE(has(game.run.output, "audio: dummy driver, device open")) << game.run.output;
  for (const std::string cache : {"pipeline_cache.db", "dawn_cache.db"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(data / cache)) << cache;
    for (const char* open : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(std::filesystem::exists(data / (cache + open))) << cache + open;
  }
  const std::vector<int64_t> rows = qvtest::sqlite_ints(data / "pipeline_cache.db", "SELECT COUNT(*) FROM pipeline_cache");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0], 0);
  EXPECT_EQ(qvtest::readText((data / "shader_cache.stamp").string()).size(), 40u);
}

// Catches a start that does not survive its session bus being started on
// demand, which forks the process (the other program tests run with the bus
// disabled): a thread inside a lock at the fork hung the child.
TEST(Program, StartsWhereTheSessionBusIsStartedOnDemand) {
  qvtest::TempDir data;
  const GameRun game = runGameUntil(SIGTERM, data, {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
}

// Catches a standard stream that a launcher or a script closed (`2>&-`,
// `>&-`) taken by the first file or socket the program opened, its display
// connection: the log, or a first start's build output, went into it, and
// the window never came (the program waited for the display's answer for
// good, deaf to SIGTERM), or came and could not be quit, or Xlib gave up,
// which of these as the timing fell. Its first frames are seen in a present
// shot: with the error stream closed there is no log to look at. The closed
// stream must be the null device, however the program fared.
TEST(Program, StartsWithAStandardStreamClosed) {
  const struct {
    const char* name;
    int closed;
    bool firstStart;
  } cases[] = {{"error stream closed", 2, false}, {"output stream closed, first start", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data;
    std::vector<std::string> env = {"PSQT_PRESENT_SHOT=1"};
    if (c.firstStart) {
      env.insert(env.end(),
                 {"PSQT_MODULE=/nonexistent/psqt_game.so", "PSQT_TOOLSET=" + qvtest::sourceDir(), "PSQT_AUTO_BUILD=1"});
    }
    const std::filesystem::path shot = data / "Screenshots" / "frame_1.png";
    std::filesystem::path closedStream;  // what the program has in its place
    const qvtest::SampleRun game = qvtest::runSampleUntil(
        data.path(), env, [&](const std::string&) { return readPng(shot).width > 0; },
        [&](pid_t pid) {
          std::error_code error;
          closedStream = std::filesystem::read_symlink(
              "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(c.closed), error);
          kill(pid, SIGTERM);
        },
        {}, kProgramStall,
        [&](const std::vector<std::string>& args) {
          return qvtest::startedWithRedirections(std::to_string(c.closed) + ">&-", args);
        });
    EXPECT_EQ(closedStream, "/dev/null");
    EXPECT_TRUE(game.reached) << game.run.output;
    EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
    if (c.firstStart) {
      EXPECT_TRUE(has(game.run.output, "first frame presented")) << game.run.output;
      const std::string buildLog = qvtest::readText((data / "module_build" / "build.log").string());
      EXPECT_TRUE(has(buildLog, "\ncompiled ")) << buildLog;
    }
  }
}

// Catches a log line to a reader that has gone (`2>&1 | head`, a pager left
// with q, a launcher that stops reading) ending the program by SIGPIPE, with
// nothing saved: in its start-up, at a screenshot, at its end. The frames
// after the reader's end are seen in present shots, each of which logs a
// line.
TEST(Program, PlaysOnWhenItsLogReaderEnds) {
  qvtest::TempDir data;
  const std::filesystem::path shot = data / "Screenshots" / "frame_60.png";
  const qvtest::SampleRun game = qvtest::runSampleUntil(
      data.path(), {"PSQT_PRESENT_SHOT=30,60"}, [&](const std::string&) { return readPng(shot).width > 0; },
      [](pid_t pid) { kill(pid, SIGTERM); }, {}, kProgramStall,
      [](const std::vector<std::string>& args) { return qvtest::startedWithRedirections("2> >(head -n 5)", args); });
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
}

// Catches SIGINT (Ctrl+C in a terminal) ending the process by the signal.
TEST(Program, GameEndsOnSigint) {
  qvtest::TempDir data;
  const GameRun game = runGameUntil(SIGINT, data);
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
}

// Catches the test switches not reaching the program: PSQT_SHOT saves the
// listed frames as colour and alpha pictures under build/shots of the working
// folder, PSQT_PEEKZ logs the depth at EFB points of those frames (the far
// plane at corners the game never draws), and PSQT_PRESENT_SHOT saves a listed
// frame as a player screenshot named after it, at the logged size.
TEST(Program, TestSwitchesSaveTheListedFrames) {
  qvtest::TempDir data, work;
  const std::vector<std::string> switches = {"PSQT_SET=msaa=1;window_width=640;window_height=480", "PSQT_SHOT=3,8",
                                             "PSQT_PEEKZ=10,10;639,479", "PSQT_PRESENT_SHOT=5"};
  const std::vector<std::string> awaited = {"saved build/shots/frame_3.png", "saved build/shots/frame_8.png",
                                            "saved: frame_5.png", "peek z:"};
  // Each shot is written on the main thread, seconds apiece in a sanitizer build.
  const GameRun game = runGameUntil(SIGTERM, data, switches, work.path().string(), awaited);
  ASSERT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;

  for (const char* name : {"frame_3", "frame_3_alpha", "frame_8", "frame_8_alpha"}) {
    const std::filesystem::path path = work / "build" / "shots" / (std::string(name) + ".png");
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << name;
    EXPECT_EQ(std::filesystem::file_size(path), 922218u) << name;
    const Picture picture = readPng(path);
    ASSERT_EQ(picture.width, 640u) << name;
    ASSERT_EQ(picture.height, 480u) << name;
    if (std::string(name).ends_with("_alpha")) {
      for (size_t i = 0; i < picture.rgb.size(); i += 3)
        ASSERT_TRUE(picture.rgb[i] == picture.rgb[i + 1] && picture.rgb[i] == picture.rgb[i + 2]) << name << " " << i;
    }
  }
  EXPECT_TRUE(std::regex_search(game.run.output, std::regex("peek z: 1\\.000000 1\\.000000\n"))) << game.run.output;

  std::smatch size;
  ASSERT_TRUE(std::regex_search(game.run.output, size, std::regex(R"(screenshot (\d+)x(\d+) saved: frame_5\.png)")));
  const Picture shot = readPng(data / "Screenshots" / "frame_5.png");
  EXPECT_EQ(shot.width, std::stoul(size[1])) << game.run.output;
  EXPECT_EQ(shot.height, std::stoul(size[2]));
  EXPECT_FALSE(std::filesystem::exists(data / "Screenshots" / "frame_5_2.png"));
}

// Catches shots lost when several are in flight at once: every frame of a run
// of consecutive frames is saved, as a frame shot and as a present shot.
TEST(Program, EveryListedFrameIsSaved) {
  qvtest::TempDir data, work;
  const std::vector<std::string> switches = {"PSQT_SET=msaa=1;window_width=640;window_height=480", "PSQT_SHOT=3-40",
                                             "PSQT_PRESENT_SHOT=5-12"};
  std::vector<std::string> awaited;
  for (int frame = 3; frame <= 40; ++frame) awaited.push_back("saved build/shots/frame_" + std::to_string(frame) + ".png");
  for (int frame = 5; frame <= 12; ++frame) awaited.push_back("saved: frame_" + std::to_string(frame) + ".png");
  // Each frame shot is two pictures written and synced on the main thread: minutes for all in a sanitizer build.
  const GameRun game = runGameUntil(SIGTERM, data, switches, work.path().string(), awaited);
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
  EXPECT_FALSE(has(game.run.output, "never arrived")) << game.run.output;

  const auto count = [](const std::filesystem::path& folder, const std::regex& name) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      n += std::regex_match(entry.path().filename().string(), name) && entry.file_size() > 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(work / "build" / "shots", std::regex(R"(frame_\d+(_alpha)?\.png)")), 2u * 38);
  EXPECT_EQ(count(data / "Screenshots", std::regex(R"(frame_\d+\.png)")), 8u);
}

// Catches a display server that ends under the running game (the desktop
// session ends, the server crashes) ending the process through exit(), whose
// static destructors run under the render worker and the guest threads, or
// through a fatal device loss when the render worker's present finds the
// surface gone before the main thread finds the connection broken, or hanging
// when the main thread waits for frame resources of a lost device instead of
// pumping its events. The server is ended at varied moments while frames are
// presenting, politely or killed; in the last rounds the surface found gone
// also loses the device, as a present that fails after a good acquire does
// (a break otherwise seldom hit), and the render worker then has this and the
// next frame's work in hand.
TEST(Program, GameEndsCleanlyWhenTheDisplayGoesAway) {
  struct Round {
    int signal;
    int jitterMs;  // not a wait for anything: it moves the break to another point of the frame
    bool loseDevice;
  };
  const std::vector<Round> rounds = {{SIGTERM, 0, false},  {SIGKILL, 37, false}, {SIGTERM, 74, false},
                                     {SIGKILL, 111, false}, {SIGTERM, 148, false}, {SIGKILL, 185, false},
                                     {SIGTERM, 0, true},    {SIGKILL, 53, true}};
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& round = rounds[i];
    SCOPED_TRACE("round " + std::to_string(i));
    qvtest::TempDir data, serverLog;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((serverLog / "xvfb.txt").string());
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((serverLog / "xvfb.txt").string());
    int serverStatus = 0;
    bool serverEnded = false;
    const auto endServer = [&] {
      serverEnded = true;
      kill(display.pid, round.signal);
      qvtest::waitOrKill(display.pid, &serverStatus, std::chrono::steady_clock::now() + kProgramStall);
    };
    std::vector<std::string> env = {"DISPLAY=" + display.name, "SDL_VIDEO_DRIVER=x11"};
    if (round.loseDevice) env.push_back("KESTREL_LOSE_DEVICE_WITH_SURFACE=1");
    const qvtest::SampleRun game = qvtest::runSampleUntil(
        data.path(), env, [](const std::string& log) { return has(log, "first frame presented"); },
        [&](pid_t) {
          std::this_thread::sleep_for(std::chrono::milliseconds(round.jitterMs));
          endServer();
        });
    if (!serverEnded) endServer();  // the game did not start
    EXPECT_TRUE(game.reached) << game.run.output;
    EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
    EXPECT_TRUE(has(game.run.output, "lost the connection to the display; ending")) << game.run.output;
    for (const char* report : {"AddressSanitizer", "runtime error", "ThreadSanitizer", "FATAL", "[fatal]"})
      EXPECT_FALSE(has(game.run.output, report)) << report << "\n" << game.run.output;
    EXPECT_TRUE(has(qvtest::readText((data / "settings.ini").string()), "skip_logos = on"));
    if (HasFailure()) break;
  }
}

// Catches a display lost while the window is brought up (the library's
// window, surface and device) ending the program through Xlib's own handler
// ("XIO: fatal IO error", status 1, no line of the program's) instead of as a
// display lost later does: the display breaks as the program makes its
// window, at a start and at a second copy's window that waits for another
// copy's build.
TEST(Program, DisplayLostWhileTheWindowIsBroughtUpEndsCleanly) {
  const struct {
    const char* name;
    bool otherCopyBuilds;
  } cases[] = {{"start", false}, {"waiting for another copy's build", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, serverLog;
    const qvtest::OwnDisplay display = qvtest::startOwnDisplay((serverLog / "xvfb.txt").string());
    ASSERT_FALSE(display.name.empty()) << qvtest::readText((serverLog / "xvfb.txt").string());
    std::vector<std::string> env =
        environment(data, c.otherCopyBuilds ? "/nonexistent/psqt_game.so" : kSampleDir + "/psqt_game.so");
    platform::FileLock otherCopy;
    if (c.otherCopyBuilds) {
      std::filesystem::create_directories(data / "module_build");
      ASSERT_EQ(otherCopy.tryTake((data / "module_build" / "build.lock").string(), nullptr),
                platform::FileLock::Result::Taken);
      env.insert(env.end(), {"PSQT_TOOLSET=" + qvtest::sourceDir(), "PSQT_AUTO_BUILD=1"});
    }
    qvtest::ProgramRun run;
    {
      const qvtest::DisplayCut cut(display, qvtest::kCreateWindowRequest);
      ASSERT_FALSE(cut.name().empty());
      env.insert(env.end(), {"DISPLAY=" + cut.name(), "SDL_VIDEO_DRIVER=x11"});
      run = qvtest::runProgram(programWithDisc(kSampleDir + "/sample.gcm"), env, kProgramStall);
      EXPECT_TRUE(cut.cut());
    }
    qvtest::stopOwnDisplay(display);
    EXPECT_TRUE(run.exitedWith(0)) << run.status << "\n" << run.output;
    EXPECT_TRUE(has(run.output, "lost the connection to the display; ending")) << run.output;
    if (c.otherCopyBuilds) {
      EXPECT_TRUE(has(run.output, "is compiling the game module")) << run.output;
    }
  }
}

// Catches start modes that fall through to the game or end with another
// status: the launcher's preparation mode (before settings are read), a boot
// failure, the precompile child and the graphics benchmark; and an argument
// the program does not know dropped without a word.
TEST(Program, StartModesEndWithTheirStatus) {
  struct Mode {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> extraEnv;
    int status;
    std::string says;
    std::string alsoSays = {};
  };
  const std::string disc = kSampleDir + "/sample.gcm";
  const std::vector<Mode> modes = {
      {"prepare", {QV_PROGRAM, "--disc", disc, "--prepare"}, {}, 0, "progress 1 Already built"},
      {"missing disc",
       {QV_PROGRAM, "--disc", kSampleDir + "/missing.iso"},
       {},
       1,
       "Cannot open the disc image '" + kSampleDir + "/missing.iso': no such file."},
      {"no disc",
       {QV_PROGRAM, "--fullscreen"},
       {},
       1,
       "No Quillon Vesper disc image was selected",
       "unknown argument '--fullscreen': ignored"},
      {"precompile child", {QV_PROGRAM, "--precompile-shaders"}, {}, 0, "Using framebuffer size"},
      {"bench",
       programWithDisc(disc),
       {"PSQT_KESTREL_BENCH=1", "PSQT_SET=msaa=1;window_width=640;window_height=480"},
       0,
       "kestrel bench: "},
  };
  for (const Mode& mode : modes) {
    qvtest::TempDir data;
    std::vector<std::string> env = environment(data, kSampleDir + "/psqt_game.so");
    env.insert(env.end(), mode.extraEnv.begin(), mode.extraEnv.end());
    const qvtest::ProgramRun run = qvtest::runProgram(mode.arguments, env, kProgramStall);
    EXPECT_TRUE(run.exitedWith(mode.status)) << mode.name << ": " << run.status << "\n" << run.output;
    EXPECT_TRUE(has(run.output, mode.says)) << mode.name << "\n" << run.output;
    EXPECT_TRUE(has(run.output, mode.alsoSays)) << mode.name << "\n" << run.output;
    EXPECT_EQ(std::filesystem::exists(data / "settings.ini"), std::string(mode.name) != "prepare") << mode.name;
  }
}

// Catches a machine without a usable GPU (only WebGPU's Null back end left)
// ending in an abort of the graphics library instead of the message and
// status 1; the software driver there (lavapipe, refused without
// PSQT_CPU_GPU) not named with the way to allow it, or named where there is
// none; and PSQT_ALLOW_NULL_GPU not letting the game run there.
TEST(Program, WithoutAUsableGpuFailsWithAMessage) {
  const std::string message =
      "Quillon Vesper: No usable graphics driver was found. Quillon Vesper needs Vulkan or Direct3D 11/12 (update or "
      "install your GPU driver; on Linux, Mesa's Vulkan drivers or NVIDIA's). The log names the adapters that were "
      "tried.";
  const std::string softwareDriver =
      " Mesa's software driver, which draws with the processor, is there: start Quillon Vesper with PSQT_CPU_GPU=1 "
      "set to allow it (slower than a GPU).";
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string says;
    bool cpuAdapter;  // one was found, and refused
  } cases[] = {
      {"software driver refused", {"PSQT_CPU_GPU"}, message + softwareDriver + "\n", true},
      {"no driver", {"PSQT_CPU_GPU", "VK_ICD_FILENAMES=/nonexistent/icd.json"}, message + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data;
    std::vector<std::string> env = environment(data, kSampleDir + "/psqt_game.so");
    env.insert(env.end(), c.env.begin(), c.env.end());
    const qvtest::ProgramRun run = qvtest::runProgram(programWithDisc(kSampleDir + "/sample.gcm"), env, kProgramStall);
    EXPECT_TRUE(run.exitedWith(1)) << run.status << "\n" << run.output;
    EXPECT_TRUE(has(run.output, c.says)) << run.output;
    EXPECT_EQ(has(run.output, "Ignoring CPU adapter"), c.cpuAdapter) << run.output;
  }

  qvtest::TempDir allowedData;
  const GameRun game = runGameUntil(SIGTERM, allowedData, {"PSQT_CPU_GPU", "PSQT_ALLOW_NULL_GPU=1"});
  EXPECT_TRUE(game.reached) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
}

// Catches a machine without any display ending in an abort of the graphics
// library instead of a message, or waiting for the Vulkan driver still loading
// on the driver warm-up's thread (for ever: this one never finishes), and the
// message's line naming the program twice ("Quillon Vesper: Quillon Vesper
// cannot...").
TEST(Program, WithoutADisplayFailsWithAMessage) {
  qvtest::TempDir data;
  std::vector<std::string> env = environment(data, kSampleDir + "/psqt_game.so");
  env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", std::string("VK_ICD_FILENAMES=") + QV_STUCK_DRIVER_ICD});
  const qvtest::ProgramRun run = qvtest::runProgram(programWithDisc(kSampleDir + "/sample.gcm"), env, kProgramStall);
  EXPECT_TRUE(run.exitedWith(1)) << run.status << "\n" << run.output;
  EXPECT_TRUE(has(run.output, "Quillon Vesper: The game's window cannot be opened: no display is available ("))
      << run.output;
  EXPECT_FALSE(has(run.output, "Quillon Vesper: Quillon Vesper")) << run.output;
}

}  // namespace
