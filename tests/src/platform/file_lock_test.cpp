#include "platform/file_lock.h"

#include "tests/support/lock_failure_spy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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

  // A dangling link in its place: refused, nothing made where it leads.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_EQ(second.tryTake((dir / "linked").string(), &error), FileLock::Result::Failed);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

// Catches shared holders that shut each other out, or that an exclusive
// holder does not shut out (a cache file then moved from under a copy of the
// program that has it open), and a waiting taker that does not wait, never
// gets the lock once its holder lets go, or waits past its deadline or a
// request to stop (a holder stopped in a debugger held it for good).
TEST(FileLock, SharedHoldersTogetherAndNoneBesideAnExclusiveOne) {
  qvtest::TempDir dir;
  const std::string path = (dir / "lock").string();
  FileLock first, second, alone;
  std::string error;
  ASSERT_EQ(first.tryTake(path, &error, FileLock::Mode::Shared), FileLock::Result::Taken) << error;
  EXPECT_EQ(second.tryTake(path, &error, FileLock::Mode::Shared), FileLock::Result::Taken);
  EXPECT_EQ(alone.tryTake(path, &error), FileLock::Result::HeldElsewhere);
  first.release();
  second.release();
  ASSERT_EQ(alone.tryTake(path, &error), FileLock::Result::Taken);
  EXPECT_EQ(first.tryTake(path, &error, FileLock::Mode::Shared), FileLock::Result::HeldElsewhere);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(first.take(path, FileLock::Mode::Shared, now, {}, {}, nullptr), FileLock::Result::HeldElsewhere);
  EXPECT_EQ(first.take(path, FileLock::Mode::Shared, now + std::chrono::minutes(10), [] { return true; }, {}, nullptr),
            FileLock::Result::HeldElsewhere);

  std::atomic<bool> waiting{false}, taken{false};
  std::thread taker([&] {
    taken = first.take(path, FileLock::Mode::Shared, std::chrono::steady_clock::now() + std::chrono::minutes(1), {},
                       [&] { waiting = true; }, nullptr) == FileLock::Result::Taken;
  });
  EXPECT_TRUE(qvtest::waitUntil([&] { return waiting || taken; }));
  EXPECT_FALSE(taken) << "taken beside an exclusive holder";
  alone.release();
  taker.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(alone.tryTake(path, &error), FileLock::Result::HeldElsewhere);
}

// Catches a failed take that does not tell why: a caller could then not tell
// a lock file it cannot make (where another process may hold the lock) from
// a file system that takes no locks or a folder or link in the lock file's
// place (where no process can hold one).
TEST(FileLock, SaysWhyATakeFailed) {
  enum class Place { File, MissingFolder, Folder, DanglingLink };
  struct Case {
    Place place;
    int flockError;  // 0: locks work
    FileLock::Result result;
    FileLock::Failure failure;
  };
  const Case cases[] = {
      {Place::File, 0, FileLock::Result::Taken, FileLock::Failure::Nothing},
      {Place::MissingFolder, 0, FileLock::Result::Failed, FileLock::Failure::Open},
      {Place::Folder, 0, FileLock::Result::Failed, FileLock::Failure::NotAFile},
      {Place::DanglingLink, 0, FileLock::Result::Failed, FileLock::Failure::NotAFile},
      {Place::File, ENOLCK, FileLock::Result::Failed, FileLock::Failure::Unsupported},
      {Place::File, EOPNOTSUPP, FileLock::Result::Failed, FileLock::Failure::Unsupported},
      {Place::File, ENOSYS, FileLock::Result::Failed, FileLock::Failure::Unsupported},
      {Place::File, ENOMEM, FileLock::Result::Failed, FileLock::Failure::Lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "place " << int(c.place) << ", flock error " << c.flockError);
    qvtest::TempDir dir;
    std::string path = (dir / "lock").string();
    if (c.place == Place::MissingFolder) path = (dir / "missing" / "lock").string();
    if (c.place == Place::Folder) std::filesystem::create_directory(path);
    if (c.place == Place::DanglingLink) std::filesystem::create_symlink(dir / "elsewhere", path);
    std::optional<qvtest::LocksFail> locksFail;
    if (c.flockError != 0) locksFail.emplace(c.flockError);
    for (const FileLock::Mode mode : {FileLock::Mode::Exclusive, FileLock::Mode::Shared}) {
      FileLock lock;
      std::string error;
      EXPECT_EQ(lock.tryTake(path, &error, mode), c.result);
      EXPECT_EQ(lock.failure(), c.failure);
      EXPECT_EQ(error.empty(), c.result == FileLock::Result::Taken) << error;
    }
  }
}

}  // namespace
