// The README's run command: as a launcher starts it, set-up and build
// included, with its standard error closed or its output piped to a reader
// that has gone (see the tests); and on a disc the player names, through
// the run script's own lines (its set-up and build skipped by QV_RUN_BUILT):
// catches a script that loses its folder when started through a link or
// when the shell exports CDPATH; a relative disc path, or one with blanks,
// that does not reach the program as the player meant it, and a disc named
// as --disc=<path> that the sample game replaces; a program in its build
// folder that cannot find the tool set that compiles the game code (it
// reported the setup files missing, whatever the disc); and a headless first
// start that ends without saying how to answer its question.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

// A copy of the repository's scripts whose build folder is this one, run on
// this machine, set up already: the set-up only checks its stamps (whatever
// it would install fails here, and the run with it), and stand-ins build:
// ninja prints a build's worth of lines as ninja does (going on when they
// cannot be written and SIGPIPE is ignored), and cmake --build starts it
// with SIGPIPE's default, as cmake does.
struct ScriptCopy {
  qvtest::TempDir repo, tools;

  ScriptCopy() {
    fs::copy(qvtest::sourceDir() + "/scripts", repo / "scripts", fs::copy_options::recursive);
    fs::create_directories(repo / "build");
    fs::create_directory_symlink(QV_BINARY_DIR, repo / "build/release");
    tool("cmake", "[ \"$1\" = --build ] && exec env --default-signal=PIPE ninja\nexit 0");
    tool("ninja", "for i in $(seq 200); do echo \"[$i/200] Building CXX object\"; done\nexit 0");
    for (const char* installer : {"apt-get", "apt-cache", "npm", "id"}) tool(installer, "exit 97");
  }
  std::string script(const std::string& name) const { return (repo / "scripts" / name).string(); }
  std::vector<std::string> environment(const qvtest::TempDir& data) const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + tools.path().string() + ":" + (path ? path : "/usr/bin:/bin"),
            std::string("QV_DEPS=") + QV_DEPS_DIR,
            "QV_RUN_BUILT", "BROOKMERE_DATA=" + data.path().string(), "PSQT_MESSAGE_BOX=stderr",
            "PSQT_NO_UPDATE_CHECK=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_MODULE", "PSQT_TOOLSET", "PSQT_DISC",
            "PSQT_AUTO_BUILD"};
  }

 private:
  void tool(const std::string& name, const std::string& body) {
    qvtest::writeText(tools / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(tools / name, fs::perms::owner_all);
  }
};

// The README's command, set-up and build included, as a launcher starts it:
// with standard error closed, and with its output piped to a reader that has
// gone (`run.sh 2>&1 | head`). Catches the set-up's first message ending it
// (status 1, no window), a closed stream left to the script file bash opens
// (the programs it starts get that in its place), and the set-up or the
// build ended by SIGPIPE or by a failed message (status 141 or 1). The first
// frame is seen in a present shot: there is no log to look at.
TEST(RunScript, ReadmeCommandPlaysWithItsErrorClosedOrItsReaderGone) {
  const ScriptCopy copy;
  qvtest::TempDir ready;
  const qvtest::ProgramRun setup = qvtest::runProgram({"/bin/bash", copy.script("setup.sh")}, copy.environment(ready));
  ASSERT_TRUE(setup.exitedWith(0)) << "the machine is not set up: run scripts/setup.sh\n" << setup.output;

  int gone[2];
  ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
  ::close(gone[0]);
  const struct {
    const char* name;
    const char* redirections;
    int output;
    const char* errorStream;  // what the program has as its standard error
  } cases[] = {{"error stream closed", "2>&-", -1, "/dev/null"}, {"reader gone", "2>&1", gone[1], "pipe:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir data, logs;
    std::vector<std::string> env = copy.environment(data);
    env.push_back("PSQT_PRESENT_SHOT=1");
    const std::string logPath = (logs / "log.txt").string();
    const pid_t pid = qvtest::spawnProgram(
        qvtest::startedWithRedirections(c.redirections, {"/bin/bash", copy.script("run.sh")}), env, -1, c.output,
        logPath);
    ASSERT_NE(pid, 0);
    const fs::path shot = data / "Screenshots" / "frame_1.png";
    const bool reached = qvtest::waitForLog(
        pid, logPath, [&](const std::string&) { return qvtest::readPng(shot).width > 0; },
        qvtest::kProgramWorkThreads, qvtest::kProgramStall);
    std::error_code error;
    const std::string errorStream = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error).string();
    kill(pid, SIGTERM);
    qvtest::ProgramRun run;
    run.finished = qvtest::endOrKill(pid, &run.status, logPath, qvtest::kProgramWorkThreads, qvtest::kProgramStall);
    run.output = qvtest::readText(logPath);
    EXPECT_TRUE(reached) << run.output;
    EXPECT_TRUE(run.exitedWith(0)) << run.status << "\n" << run.output;
    EXPECT_TRUE(errorStream.starts_with(c.errorStream)) << errorStream;
  }
  ::close(gone[1]);
}

TEST(RunScript, NamedDiscReachesTheGameCodeBuild) {
  qvtest::TempDir data, work;
  fs::create_directory(work / "my scripts");
  fs::create_directory(work / "my discs");
  fs::create_symlink(qvtest::sourceDir() + "/scripts/run.sh", work / "my scripts/run.sh");
  // Relative, so that start.sh's cd looks it up through CDPATH.
  fs::create_symlink(QV_BINARY_DIR, work / "my build");
  fs::copy_file(qvtest::kSampleDisc, work / "my discs/sample copy.gcm");
  // Nothing of the tests' own set-up: no module, tool set or disc from the
  // environment. Should the sample game start instead (its module taken for
  // the named disc), it ends after the benchmark's frames.
  const qvtest::ProgramRun run = qvtest::runProgram(
      {"/bin/bash", "my scripts/run.sh", "--disc=my discs/sample copy.gcm"},
      {"QV_RUN_BUILT=my build", "CDPATH=.", "BROOKMERE_DATA=" + data.path().string(), "PSQT_MESSAGE_BOX=stderr",
       "PSQT_NO_UPDATE_CHECK=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_KESTREL_BENCH=1", "PSQT_MODULE", "PSQT_TOOLSET",
       "PSQT_DISC", "PSQT_AUTO_BUILD"},
      qvtest::kProgramStall, work.path().string());
  // Asked whether to compile (the answer is No where boxes go to standard error).
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "Quillon Vesper - first start: Before the first game")) << run.output;
  EXPECT_TRUE(has(run.output, "Compile now? (answered No) Set PSQT_AUTO_BUILD=1")) << run.output;
  EXPECT_FALSE(has(run.output, "are missing")) << run.output;
  // The disc the player named, remembered as they meant it.
  const std::string settings = qvtest::readText((data / "settings.ini").string());
  EXPECT_TRUE(has(settings, "\ndisc = " + (work / "my discs/sample copy.gcm").string() + "   #")) << settings;
}

}  // namespace
