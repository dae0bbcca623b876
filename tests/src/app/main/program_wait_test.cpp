// How program tests wait for a child: as long as it moves on, however long
// that takes, and no longer than it stands still. Small shell children stand
// in for the program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStall = std::chrono::seconds(3);

struct Waited {
  bool reached = false;
  Clock::duration took{};
  qvtest::ProgramRun run;
};

// Runs `script` with its output as its log until "done" appears in it.
Waited waitForDone(const std::string& script) {
  qvtest::TempDir dir;
  const std::string log = (dir / "log.txt").string();
  Waited w;
  const pid_t pid = qvtest::spawnProgram({"/bin/sh", "-c", script}, {}, -1, -1, log);
  EXPECT_NE(pid, 0);
  const auto start = Clock::now();
  w.reached = qvtest::waitForLog(
      pid, log, [](const std::string& text) { return text.find("done") != std::string::npos; }, {}, kStall);
  w.took = Clock::now() - start;
  kill(pid, SIGTERM);
  w.run.finished = qvtest::endOrKill(pid, &w.run.status, log, {}, kStall);
  return w;
}

// Catches a wait that gives up on a child that is slow but moving (a loaded
// machine): it writes a line every tenth of a second, finishing well after
// the stall limit.
TEST(ProgramWait, KeepsWaitingWhileTheChildMovesOn) {
  const Waited w = waitForDone("for i in $(seq 1 50); do echo $i; sleep 0.1; done; echo done; exec sleep 30");
  EXPECT_TRUE(w.reached);
  EXPECT_GT(w.took, kStall);
}

// Catches a wait that sits out a stuck child (it neither writes nor uses the
// CPU: still there to be ended when the wait gives up) or one that has ended
// (the wait ends with it, before the stall limit).
TEST(ProgramWait, GivesUpOnAStuckOrEndedChild) {
  const Waited stuck = waitForDone("echo started; exec sleep 60");
  EXPECT_FALSE(stuck.reached);
  EXPECT_GE(stuck.took, kStall);
  EXPECT_TRUE(stuck.run.killedBy(SIGTERM)) << stuck.run.status;

  const Waited ended = waitForDone("exit 3");
  EXPECT_FALSE(ended.reached);
  EXPECT_LT(ended.took, kStall);
  EXPECT_TRUE(ended.run.exitedWith(3)) << ended.run.status;
}

}  // namespace
