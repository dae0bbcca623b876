// The real program as a player and the launcher start it: each start mode
// reaches its exit status, the game presents frames and ends cleanly on
// SIGTERM and SIGINT, and a machine without a display gets a message, not a
// crash. Every run is a child process under a time limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace {

const std::string kSampleDir = QV_SAMPLE_DIR;
constexpr auto kStartLimit = std::chrono::seconds(180);

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A fresh data folder, message boxes on standard error, no network.
std::vector<std::string> environment(const qvtest::TempDir& data, const std::string& module) {
  return {"BROOKMERE_DATA=" + data.path().string(), "PSQT_MESSAGE_BOX=stderr", "PSQT_NO_UPDATE_CHECK=1",
          "PSQT_CPU_GPU=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_MODULE=" + module};
}

std::vector<std::string> programWithDisc(const std::string& disc) { return {QV_PROGRAM, "--disc", disc}; }

// The game on the sample that boots into its game loop, until `signal` after
// the first frame was presented.
struct GameRun {
  bool presented = false;
  qvtest::ProgramRun run;
};
GameRun runGameUntil(int signal, const qvtest::TempDir& data) {
  qvtest::TempDir logDir;
  const std::string logPath = (logDir / "log.txt").string();
  const pid_t pid = qvtest::spawnProgram(programWithDisc(kSampleDir + "/loop/sample.gcm"),
                                         environment(data, kSampleDir + "/loop/psqt_game.so"), -1, -1, logPath);
  GameRun game;
  if (pid == 0) return game;
  game.presented = qvtest::waitUntil([&] { return has(qvtest::readText(logPath), "first frame presented"); },
                                     kStartLimit);
  kill(pid, signal);
  game.run.finished = qvtest::waitOrKill(pid, &game.run.status, std::chrono::steady_clock::now() + kStartLimit);
  game.run.output = qvtest::readText(logPath);
  return game;
}

// Catches a loop that never presents a game frame or acknowledges it (the
// game would stop after one), and a termination that crashes, hangs in a
// join or loses the settings file.
TEST(Program, GamePresentsFramesAndEndsOnSigterm) {
  qvtest::TempDir data;
  const GameRun game = runGameUntil(SIGTERM, data);
  EXPECT_TRUE(game.presented) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
  EXPECT_TRUE(has(game.run.output, "audio: dummy driver, device open")) << game.run.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "settings.ini"));
  EXPECT_EQ(qvtest::readText((data / "shader_cache.stamp").string()).size(), 40u);
}

// Catches SIGINT (Ctrl+C in a terminal) ending the process by the signal.
TEST(Program, GameEndsOnSigint) {
  qvtest::TempDir data;
  const GameRun game = runGameUntil(SIGINT, data);
  EXPECT_TRUE(game.presented) << game.run.output;
  EXPECT_TRUE(game.run.exitedWith(0)) << game.run.status << "\n" << game.run.output;
}

// Catches start modes that fall through to the game or end with another
// status: the launcher's preparation mode (before settings are read), a boot
// failure, the precompile child and the graphics benchmark.
TEST(Program, StartModesEndWithTheirStatus) {
  struct Mode {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> extraEnv;
    int status;
    const char* says;
  };
  const std::string disc = kSampleDir + "/sample.gcm";
  const std::vector<Mode> modes = {
      {"prepare", {QV_PROGRAM, "--disc", disc, "--prepare"}, {}, 1, "preparation mode"},
      {"no disc", {QV_PROGRAM, "--disc", kSampleDir + "/missing.iso"}, {}, 1, "No Quillon Vesper disc image was selected"},
      {"precompile child", {QV_PROGRAM, "--precompile-shaders"}, {}, 0, "Using framebuffer size"},
      {"bench", programWithDisc(disc), {"PSQT_KESTREL_BENCH=1"}, 0, "kestrel bench: "},
  };
  for (const Mode& mode : modes) {
    qvtest::TempDir data;
    std::vector<std::string> env = environment(data, kSampleDir + "/psqt_game.so");
    env.insert(env.end(), mode.extraEnv.begin(), mode.extraEnv.end());
    const qvtest::ProgramRun run = qvtest::runProgram(mode.arguments, env, kStartLimit);
    EXPECT_TRUE(run.exitedWith(mode.status)) << mode.name << ": " << run.status << "\n" << run.output;
    EXPECT_TRUE(has(run.output, mode.says)) << mode.name << "\n" << run.output;
    EXPECT_EQ(std::filesystem::exists(data / "settings.ini"), std::string(mode.name) != "prepare") << mode.name;
  }
}

// Catches a machine without any display ending in an abort of the graphics
// library instead of a message.
TEST(Program, WithoutADisplayFailsWithAMessage) {
  qvtest::TempDir data;
  std::vector<std::string> env = environment(data, kSampleDir + "/psqt_game.so");
  env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
  const qvtest::ProgramRun run = qvtest::runProgram(programWithDisc(kSampleDir + "/sample.gcm"), env, kStartLimit);
  EXPECT_TRUE(run.exitedWith(1)) << run.status << "\n" << run.output;
  EXPECT_TRUE(has(run.output, "no display is available")) << run.output;
}

}  // namespace
