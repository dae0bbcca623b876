#include "platform/kept_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// Catches a kept folder left behind when asked to go at the end, its keeper
// left running, a relative parent (TMPDIR=tmp) kept as relative (the keeper
// works from "/"), and a folder whose keeper has gone reported removed.
TEST(KeptFolder, GoesWhenAskedAndSaysWhenItCannot) {
  qvtest::TempDir parent;
  std::string error;
  const fs::path folder = platform::keepNewFolder(fs::relative(parent.path()), "kept", &error);
  ASSERT_FALSE(folder.empty()) << error;
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(fs::equivalent(folder.parent_path(), parent.path())) << folder;
  fs::create_directories(folder / "deep" / "er");
  qvtest::writeText(folder / "deep" / "er" / "file", "x");
  const pid_t keeper = static_cast<pid_t>(platform::folderKeeper());
  ASSERT_NE(keeper, 0);
  EXPECT_TRUE(platform::removeKeptFolder(&error)) << error;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(platform::folderKeeper(), 0);
  EXPECT_FALSE(qvtest::processRunning(keeper));

  const fs::path second = platform::keepNewFolder(parent.path(), "kept", &error);
  ASSERT_FALSE(second.empty()) << error;
  kill(static_cast<pid_t>(platform::folderKeeper()), SIGKILL);
  EXPECT_FALSE(platform::removeKeptFolder(&error));
  EXPECT_NE(error.find("keeper has ended"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(second));
}

// Keeps a folder in `parent` (in a process group of its own, with the
// signals a shell's job takes by default, whatever the test program was
// started with), writes in it, writes its path and its keeper's id into
// `report`, and waits to be ended.
[[noreturn]] void keepAndWait(const fs::path& parent, const fs::path& report) {
  setpgid(0, 0);
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::string error;
  const fs::path folder = platform::keepNewFolder(parent, "kept", &error);
  if (folder.empty()) std::_Exit(1);
  qvtest::writeText(folder / "file", "x");
  qvtest::writeText(report, folder.string() + "\n" + std::to_string(platform::folderKeeper()) + "\n");
  for (;;) pause();
}

// Catches a kept folder left behind when its process ends by other means
// than its own: SIGKILL (the out-of-memory killer's too), a signal to its
// whole job, which its keeper must outlive, SIGTERM to both (pkill); and a
// keeper that runs on after it.
TEST(KeptFolder, GoesWithAProcessThatEndsByAnyMeans) {
  const struct {
    const char* name;
    int signal;
    bool job;     // to the process group, else the process alone
    bool keeper;  // to the keeper too
  } cases[] = {{"SIGKILL", SIGKILL, false, false},
               {"SIGKILL to its job", SIGKILL, true, false},
               {"a Ctrl-C", SIGINT, true, false},
               {"a closed terminal", SIGHUP, true, false},
               {"SIGTERM to both", SIGTERM, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir parent;
    const fs::path report = parent / "report";
    const pid_t child = fork();
    if (child == 0) keepAndWait(parent.path(), report);
    ASSERT_GT(child, 0);
    const bool reported = qvtest::waitUntil([&] {
      const std::string text = qvtest::readText(report);
      return std::count(text.begin(), text.end(), '\n') == 2;
    });
    if (!reported) kill(child, SIGKILL);
    ASSERT_TRUE(reported) << "the process never reported its kept folder";
    std::istringstream lines(qvtest::readText(report));
    std::string folder;
    pid_t keeper = 0;
    std::getline(lines, folder);
    lines >> keeper;
    if (c.keeper) kill(keeper, c.signal);
    kill(c.job ? -child : child, c.signal);
    int status = 0;
    EXPECT_TRUE(qvtest::waitOrKill(child, &status, std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        << "the process keeping the folder did not end within 10 s of the signal; killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(qvtest::waitUntil([&] { return !fs::exists(folder); }, std::chrono::seconds(10)))
        << folder << " is still there 10 s after its process ended";
    EXPECT_TRUE(qvtest::allEndOrKill({keeper}, std::chrono::seconds(10)))
        << "its keeper still ran 10 s after its process ended; killed";
  }
}

}  // namespace
