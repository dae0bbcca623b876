// The launcher's preparation mode through the real program: catches a wrong
// disc reported as a failure (or as success), a marker left behind by a
// failed run, a compile whose progress or log the launcher cannot follow (an
// empty log named by the failure line among them), paths with blanks and
// quotes reaching the build mangled, two preparations of one data folder
// breaking each other's build, and a launcher's signal handling breaking it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/app/main/helper_tool_set.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

using qvtest::has;
using qvtest::kProgramStall;
using qvtest::kSampleDir;
using qvtest::kSampleDisc;

const std::string kNoModule = "/nonexistent/psqt_game.so";

qvtest::ProgramRun prepare(const std::filesystem::path& data, const std::vector<std::string>& arguments,
                           const std::string& module, const std::string& toolSet = qvtest::sourceDir(),
                           const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> args{QV_PROGRAM, "--prepare"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = qvtest::programEnvironment(data, module);
  env.push_back("PSQT_TOOLSET=" + toolSet);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return qvtest::runProgram(args, env, kProgramStall);
}

bool markerWritten(const std::filesystem::path& data) {
  return qvtest::readText((data / "game_code.ready").string()) == "ready\n";
}

TEST(Prepare, WrongInputEndsWithStatusTwoAndNoMarker) {
  qvtest::TempDir data, discs;
  const qvtest::DiscImages other = qvtest::makeDiscImages(discs.path(), {{"a.bin", {1, 2, 3}}}, {}, "GXYZ01");
  ASSERT_FALSE(other.gcm.empty());
  const std::string notADisc = (discs / "main.dol").string();
  // The launcher reads one line a message: disc bytes must not break it.
  std::vector<uint8_t> oddId = qvtest::readBytes(kSampleDisc);
  oddId[2] = '\n', oddId[3] = 0x01;
  qvtest::writeBytes(discs / "odd.gcm", oddId);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"no disc", {}, "wrong-input game No disc image was given (--disc <path>).\n"},
      {"not an image",
       {"--disc", notADisc},
       "wrong-input game This file cannot be read as a GameCube disc image (.iso, .gcm, .ciso or .gcz).\n"},
      {"a folder", {"--disc", discs.path().string()}, "wrong-input game This file cannot be read"},
      {"another game, --disc=<path>",
       {"--disc=" + other.gcm.string()},
       "wrong-input game This is not Pellam Skerry: Quillon Vantle (USA): its game ID is GXYZ01, the USA disc is "
       "PSQU42.\n"},
      {"a line feed in the game ID",
       {"--disc", (discs / "odd.gcm").string()},
       "\nwrong-input game This is not Pellam Skerry: Quillon Vantle (USA): its game ID is PS\\x0A\\x0142, the USA "
       "disc is PSQU42.\n"},
  };
  for (const Case& c : cases) {
    qvtest::writeBytes(data / "game_code.ready", {'r'});
    const qvtest::ProgramRun run = prepare(data.path(), c.arguments, kSampleDir + "/psqt_game.so");
    EXPECT_TRUE(run.exitedWith(2)) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output.rfind("progress 0.00 Checking your disc\n", 0), 0u) << c.name << "\n" << run.output;
    EXPECT_TRUE(has(run.output, c.says)) << c.name << "\n" << run.output;
    EXPECT_FALSE(std::filesystem::exists(data / "settings.ini")) << c.name;
    // No marker written: the one a run before left is not touched, as the module it vouches for is not.
    EXPECT_EQ(qvtest::readText((data / "game_code.ready").string()), "r") << c.name;
  }
}

TEST(Prepare, UpToDateModuleIsAlreadyBuilt) {
  qvtest::TempDir data;
  const qvtest::ProgramRun run = prepare(data.path(), {"--disc", kSampleDisc}, kSampleDir + "/psqt_game.so");
  EXPECT_TRUE(run.exitedWith(0)) << run.output;
  EXPECT_TRUE(has(run.output, "progress 1 Already built\n")) << run.output;
  EXPECT_FALSE(has(run.output, "Preparing to compile")) << run.output;
  EXPECT_TRUE(markerWritten(data.path()));
}

// The build works in the data folder, here one with blanks and an apostrophe.
TEST(Prepare, CompilesOnceIntoADataFolderWithAnAwkwardName) {
  qvtest::TempDir parent;
  const std::filesystem::path data = parent / "Pellam's data folder";
  std::filesystem::create_directories(data);
  const qvtest::ProgramRun run = prepare(data, {"--disc", kSampleDisc}, kNoModule);
  ASSERT_TRUE(run.exitedWith(0)) << run.output;
  for (const char* line :
       {"progress 0.00 Checking your disc\n", "progress 0.02 Preparing to compile the game code\n",
        "progress 0.10 Compiling the game code\n", "progress 0.95 Compiling the game code (",
        "progress 0.97 Linking the game code\n", "progress 1.00 The game code is compiled\n"})
    EXPECT_TRUE(has(run.output, line)) << line << "\n" << run.output;
  EXPECT_TRUE(markerWritten(data));
  const std::string log = qvtest::readText((data / "module_build" / "build.log").string());
  EXPECT_TRUE(has(log, "# Reading DOL " + (data / "module_build" / "main.dol").string() + "\n")) << log;
  EXPECT_TRUE(has(log, "\ncompiled ")) << log;
  EXPECT_FALSE(has(log, "progress ")) << log;

  const qvtest::ProgramRun again = prepare(data, {"--disc", kSampleDisc}, kNoModule);
  EXPECT_TRUE(again.exitedWith(0)) << again.output;
  EXPECT_TRUE(has(again.output, "progress 1 Already built\n")) << again.output;
}

// Catches a preparation ended by SIGPIPE when its launcher stops reading
// (it ended, or read no further than it cared to): the build it started was
// lost with it, and no marker said so.
TEST(Prepare, CompilesOnWhenItsLauncherStopsReading) {
  qvtest::TempDir data;
  std::vector<std::string> env = qvtest::programEnvironment(data.path(), kNoModule);
  env.push_back("PSQT_TOOLSET=" + qvtest::sourceDir());
  const qvtest::ProgramRun run = qvtest::runProgram(
      qvtest::startedWithRedirections("> >(head -n 1)", {QV_PROGRAM, "--prepare", "--disc", kSampleDisc}), env,
      kProgramStall);
  EXPECT_TRUE(run.exitedWith(0)) << run.status << "\n" << run.output;
  EXPECT_TRUE(markerWritten(data.path()));
  const std::string log = qvtest::readText((data / "module_build" / "build.log").string());
  EXPECT_TRUE(has(log, "\ncompiled ")) << log;
}

TEST(Prepare, FailedBuildNamesItsLogAndLeavesNoMarker) {
  qvtest::TempDir data, emptyToolSet;
  qvtest::writeBytes(data / "game_code.ready", {'r'});
  const qvtest::ProgramRun run = prepare(data.path(), {"--disc", kSampleDisc}, kNoModule, emptyToolSet.path().string());
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "The setup files (tools/make_module.sh) are missing")) << run.output;
  EXPECT_TRUE(has(run.output, "Compiling the game code failed. The full output is in " +
                                  (data / "module_build" / "build.log").string() + ".\n"))
      << run.output;
  // The log the failure line names says what happened.
  const std::string log = qvtest::readText((data / "module_build" / "build.log").string());
  EXPECT_TRUE(has(log, "The setup files (tools/make_module.sh) are missing")) << log;
  EXPECT_FALSE(std::filesystem::exists(data / "game_code.ready"));
}

// Catches a failed build reported only once a helper the tool set left
// running with its output has ended (or left running after the program).
TEST(Prepare, FailedBuildIsReportedWithoutWaitingForItsHelper) {
  qvtest::TempDir data, tools;
  const qvtest::ProgramRun run =
      prepare(data.path(), {"--disc", kSampleDisc}, kNoModule, qvtest::helperLeavingToolSet(tools));
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "Compiling the game code failed. The full output is in ")) << run.output;
  EXPECT_TRUE(qvtest::helperEndedWithTheBuild(tools, run.output)) << run.output;
}

// A tool set that links as the real one does, into "<module>.tmp-<its
// process id>", and holds there until the file "go" appears in its folder.
std::string linkHoldingToolSet(const qvtest::TempDir& dir) {
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  qvtest::writeText(script, "#!/bin/sh\necho '# Linking'\ncp '" + qvtest::kSampleModule +
                                "' \"$4.tmp-$$\" || exit 1\nwhile [ ! -e '" + (dir / "go").string() +
                                "' ]; do sleep 0.05; done\nmv -f \"$4.tmp-$$\" \"$4\" || exit 1\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir.path().string();
}

// Catches a second preparation of the same data folder, started while the
// first links, that builds beside it: it removed the first's temporary
// module, and the first failed although the game code ended up ready.
TEST(Prepare, SecondPreparationWaitsForTheFirstsBuild) {
  qvtest::TempDir data, tools, logs;
  std::vector<std::string> env = qvtest::programEnvironment(data.path(), kNoModule);
  env.push_back("PSQT_TOOLSET=" + linkHoldingToolSet(tools));
  const std::vector<std::string> args{QV_PROGRAM, "--prepare", "--disc", kSampleDisc};
  const std::string logPaths[] = {(logs / "first.txt").string(), (logs / "second.txt").string()};
  qvtest::ProgramRun runs[2];
  const pid_t first = qvtest::spawnProgram(args, env, -1, -1, logPaths[0]);
  ASSERT_NE(first, 0);
  qvtest::waitForLog(first, logPaths[0], [](const std::string& log) { return has(log, "# Linking"); }, {},
                     kProgramStall);
  const pid_t second = qvtest::spawnProgram(args, env, -1, -1, logPaths[1]);
  // Past its choice: waiting, or building beside the first.
  qvtest::waitForLog(
      second, logPaths[1],
      [](const std::string& log) { return has(log, "Waiting for another copy") || has(log, "# Linking"); }, {},
      kProgramStall);
  qvtest::writeText(tools / "go", "");
  for (int i = 0; i < 2; ++i) {
    runs[i].finished = qvtest::endOrKill(i == 0 ? first : second, &runs[i].status, logPaths[i], {}, kProgramStall);
    runs[i].output = qvtest::readText(logPaths[i]);
  }
  EXPECT_TRUE(runs[0].exitedWith(0)) << runs[0].output;
  EXPECT_TRUE(has(runs[0].output, "progress 1.00 The game code is compiled\n")) << runs[0].output;
  EXPECT_TRUE(runs[1].exitedWith(0)) << runs[1].output;
  EXPECT_TRUE(has(runs[1].output,
                  "progress 0.02 Waiting for another copy of Quillon Vesper to compile the game code\n"))
      << runs[1].output;
  EXPECT_TRUE(has(runs[1].output, "progress 1 Already built\n")) << runs[1].output;
  EXPECT_TRUE(markerWritten(data.path()));
}

// Catches a preparation whose launcher left SIGCHLD ignored and signals
// blocked, passed on through exec: a build that succeeded taken as failed
// (every wait for a child failed), a failed build reported only once the
// helper holding its output had ended, and a quit request that never came.
TEST(Prepare, CarelessLaunchersSignalHandlingIsUndone) {
  qvtest::TempDir data, tools, heldTools, logs;
  std::vector<std::string> env = qvtest::programEnvironment(data.path(), kNoModule);
  env.push_back("PSQT_TOOLSET=" + qvtest::sourceDir());
  const std::vector<std::string> args = qvtest::startedCarelessly({QV_PROGRAM, "--prepare", "--disc", kSampleDisc});
  const qvtest::ProgramRun built = qvtest::runProgram(args, env, kProgramStall);
  EXPECT_TRUE(built.exitedWith(0)) << built.output;
  EXPECT_TRUE(has(built.output, "progress 1.00 The game code is compiled\n")) << built.output;

  qvtest::TempDir otherData;
  env = qvtest::programEnvironment(otherData.path(), kNoModule);
  env.push_back("PSQT_TOOLSET=" + qvtest::helperLeavingToolSet(tools));
  const qvtest::ProgramRun failed = qvtest::runProgram(args, env, kProgramStall);
  EXPECT_TRUE(failed.exitedWith(1)) << failed.output;
  EXPECT_TRUE(has(failed.output, "Compiling the game code failed. The full output is in ")) << failed.output;
  EXPECT_TRUE(qvtest::helperEndedWithTheBuild(tools, failed.output)) << failed.output;

  qvtest::TempDir quitData;
  env = qvtest::programEnvironment(quitData.path(), kNoModule);
  env.push_back("PSQT_TOOLSET=" + linkHoldingToolSet(heldTools));
  const std::string logPath = (logs / "quit.txt").string();
  const pid_t quit = qvtest::spawnProgram(args, env, -1, -1, logPath);
  ASSERT_NE(quit, 0);
  qvtest::waitForLog(quit, logPath, [](const std::string& log) { return has(log, "# Linking"); }, {}, kProgramStall);
  kill(quit, SIGTERM);
  qvtest::ProgramRun run;
  // The build it waits for holds until told: only the request ends it.
  run.finished = qvtest::endOrKill(quit, &run.status, logPath, {}, std::chrono::seconds(30));
  EXPECT_TRUE(run.killedBy(SIGTERM)) << run.status << "\n" << qvtest::readText(logPath);
}

// PSQT_DISC wins over --disc in boot, so boot meets a missing disc after the
// check passed; its message has paragraph breaks.
TEST(Prepare, BootErrorArrivesOnOneLine) {
  qvtest::TempDir data;
  const std::string missing = (data / "missing.iso").string();
  const qvtest::ProgramRun run = prepare(data.path(), {"--disc", kSampleDisc}, kSampleDir + "/psqt_game.so",
                                         qvtest::sourceDir(), {"PSQT_DISC=" + missing});
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "\nCannot open the disc image '" + missing +
                                  "': no such file.  Please provide your own Pellam Skerry"))
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(data / "game_code.ready"));
}

}  // namespace
