// The first start through the real program: catches a compile that asks when
// told not to (or starts without asking), a build or shader child the program
// does not wait for, a second start that compiles again, paths with blanks
// and quotes reaching the build mangled, and a cancelled disc dialog or a
// failed build that still starts the game.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/app/main/sample_program.h"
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

// A tool set that only says it failed.
std::string failingToolSet(const qvtest::TempDir& dir) {
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  qvtest::writeText(script, "#!/bin/sh\necho \"# Reading DOL $2\"\nexit 3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir.path().string();
}

TEST(FirstStart, DeclinedOrFailedCompileEndsTheStart) {
  qvtest::TempDir data, tools;
  const std::string toolSet = failingToolSet(tools);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  const std::vector<Case> cases = {
      {"asked and declined", {}, {"Compile now? (answered No)"}, {"# Reading DOL"}},
      {"build fails, no shader child",
       {"PSQT_AUTO_BUILD=1", "PSQT_NO_SHADER_WARMUP=1"},
       {"# Reading DOL", "Compiling the game code failed"},
       {"Compile now?", "shader precompile child started"}},
  };
  for (const Case& c : cases) {
    const qvtest::ProgramRun run = qvtest::runProgram({QV_PROGRAM, "--disc", kSampleDisc},
                                                      firstStartEnvironment(data.path(), toolSet, c.env), kProgramStall);
    EXPECT_TRUE(run.exitedWith(1)) << c.name << "\n" << run.output;
    for (const std::string& text : c.says) EXPECT_TRUE(has(run.output, text)) << c.name << ": " << text << "\n" << run.output;
    for (const std::string& text : c.never) EXPECT_FALSE(has(run.output, text)) << c.name << ": " << text << "\n" << run.output;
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
