#include "platform/file_lock.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_identity.h"

namespace {

using platform::FileLock;

// Catches a lock that two holders get at once, that stays taken after its
// holder let go, deleted the file or was killed, or that a taker keeps on a
// file its holder deleted (where no later taker would look).
TEST(FileLock, OneHolderAtATime) {
  qvtest::TempDir dir;
  const std::string path = (dir / "lock").string();
  FileLock first, second;
  std::string error;
  ASSERT_EQ(first.tryTake(path, &error), FileLock::Result::Taken) << error;
  EXPECT_EQ(second.tryTake(path, &error), FileLock::Result::HeldElsewhere);
  first.release();
  EXPECT_EQ(second.tryTake(path, &error), FileLock::Result::Taken);

  // The holder deletes the file: the next taker makes a new one.
  std::filesystem::remove(path);
  second.release();
  EXPECT_EQ(first.tryTake(path, &error), FileLock::Result::Taken);
  EXPECT_TRUE(std::filesystem::exists(path));
  first.release();

  // A holder that is killed lets go.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock held;
    const char answer = held.tryTake(path, nullptr) == FileLock::Result::Taken ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(first.tryTake(path, &error), FileLock::Result::HeldElsewhere);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(first.tryTake(path, &error), FileLock::Result::Taken);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(second.tryTake((dir / "missing/lock").string(), &error), FileLock::Result::Failed);
  EXPECT_FALSE(error.empty());
}

// Catches a lock taken through a name that no longer leads to the file meant
// (it was moved, or another file made in its place), or a file made for it.
TEST(FileLock, TakenOnlyWhileTheNameLeadsToTheFile) {
  qvtest::TempDir dir;
  const std::string path = (dir / "file").string();
  std::ofstream(path) << "x";
  const platform::FileIdentity meant = *platform::fileIdentity(path.c_str());
  int waits = 0;
  const auto waiting = [&] { ++waits; };
  FileLock lock;
  std::string error;
  EXPECT_EQ(lock.takeWhileNamed(path, meant, waiting, &error), FileLock::Named::Taken) << error;
  lock.release();
  std::filesystem::rename(path, path + ".old");
  EXPECT_EQ(lock.takeWhileNamed(path, meant, waiting, &error), FileLock::Named::Replaced);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ofstream(path) << "y";
  EXPECT_EQ(lock.takeWhileNamed(path, meant, waiting, &error), FileLock::Named::Replaced);
  EXPECT_EQ(waits, 0);
}

}  // namespace
