#include "util/atomic_file_writer.h"

#include "tests/support/child_process.h"
#include "tests/support/file_permissions.h"
#include "tests/support/fsync_spy.h"
#include "tests/support/lock_failure_spy.h"
#include "tests/support/rename_flag_spy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

#include <SDL3/SDL_error.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::TempDir;
using qvtest::writeText;
namespace fs = std::filesystem;
using Mode = AtomicFileWriter::Mode;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string readText(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

int countTemporaries(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    count += entry.path().filename().string().find(".tmp-") != std::string::npos;
  }
  return count;
}

bool writeAll(AtomicFileWriter& w, const std::string& text) {
  return write_exact(w.stream(), text.data(), text.size());
}

// Catches a destination touched before the rename (a crash then loses the old file).
TEST(AtomicFileWriter, DroppedWriterLeavesOldFile) {
  TempDir dir;
  const fs::path dest = dir / "save.gci";
  writeText(dest, "old content");
  {
    AtomicFileWriter w = AtomicFileWriter::open(dest, Mode::Empty);
    ASSERT_TRUE(w.is_open()) << SDL_GetError();
    EXPECT_TRUE(w.temp_path().starts_with(path_to_utf8(dest) + ".tmp-"));
    ASSERT_TRUE(writeAll(w, "new"));
    EXPECT_TRUE(fs::exists(w.temp_path()));
  }
  EXPECT_EQ(readText(dest), "old content");
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches wrong starting content or position for each mode, and stray temporaries on failure.
TEST(AtomicFileWriter, ModesStartingContent) {
  struct Case {
    Mode mode;
    bool destExists;
    bool opens;
    std::string start;  // content read from the stream at position 0
  } cases[] = {
      {Mode::Empty, true, true, ""},
      {Mode::CopyIfExists, true, true, "0123456789"},
      {Mode::CopyIfExists, false, true, ""},
      {Mode::CopyExisting, true, true, "0123456789"},
      {Mode::CopyExisting, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " exists " << c.destExists);
    TempDir dir;
    const fs::path dest = dir / "sub/dest.bin";
    if (c.destExists) {
      fs::create_directories(dir / "sub");
      writeText(dest, "0123456789");
    }
    SDL_ClearError();
    AtomicFileWriter w = AtomicFileWriter::open(dest, c.mode);
    ASSERT_EQ(w.is_open(), c.opens);
    if (!c.opens) {
      EXPECT_STRNE(SDL_GetError(), "");
      EXPECT_EQ(countTemporaries(dir.path()), 0);
      continue;
    }
    EXPECT_EQ(SDL_TellIO(w.stream()), 0);
    std::string start(c.start.size() + 1, '\0');
    start.resize(SDL_ReadIO(w.stream(), start.data(), start.size()));
    EXPECT_EQ(start, c.start);
    ASSERT_TRUE(write_at(w.stream(), 0, "AB", 2));
    ASSERT_TRUE(w.commit()) << SDL_GetError();
    EXPECT_EQ(readText(dest), "AB" + (c.start.size() > 2 ? c.start.substr(2) : ""));
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(countTemporaries(dir.path()), 0);
  }
}

// Catches writers sharing a temporary file, or a commit that leaves a temporary behind.
TEST(AtomicFileWriter, TwoWritersBothCommitLaterWins) {
  TempDir dir;
  const fs::path dest = dir / "ports.dat";
  AtomicFileWriter a = AtomicFileWriter::open(dest, Mode::Empty);
  AtomicFileWriter b = AtomicFileWriter::open(dest, Mode::Empty);
  ASSERT_TRUE(a.is_open() && b.is_open());
  EXPECT_NE(a.temp_path(), b.temp_path());
  EXPECT_EQ(SDL_IOFromFile(a.temp_path().c_str(), "wb+x"), nullptr) << "temporaries are created exclusively";
  ASSERT_TRUE(writeAll(a, "first"));
  ASSERT_TRUE(writeAll(b, "second"));
  ASSERT_TRUE(b.commit());
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(readText(dest), "first");
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches races between threads replacing one file: torn content or stray temporaries.
TEST(AtomicFileWriter, ConcurrentWritersOneWinner) {
  TempDir dir;
  const fs::path dest = dir / "card.raw";
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    contents.push_back(std::string(4096 * (i + 1), static_cast<char>('a' + i)));
  }
  std::vector<std::thread> threads;
  std::vector<int> ok(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        ok[i] += write_file_atomic(dest, bytesOf(contents[i]));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int count : ok) {
    EXPECT_EQ(count, 20);
  }
  const std::string final = readText(dest);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches a failed rename reported as success, its error text lost, or its temporary kept.
TEST(AtomicFileWriter, RenameFailureKeepsDestinationAndErrorText) {
  TempDir dir;
  const fs::path dest = dir / "busy";
  fs::create_directories(dest / "inside");  // a non-empty folder cannot be replaced
  AtomicFileWriter w = AtomicFileWriter::open(dest, Mode::Empty);
  ASSERT_TRUE(w.is_open());
  ASSERT_TRUE(writeAll(w, "data"));
  SDL_ClearError();
  EXPECT_FALSE(w.commit());
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(fs::is_directory(dest / "inside"));
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches a destination that cannot be inspected being taken for an absent one.
TEST(AtomicFileWriter, UninspectableDestinationFails) {
  TempDir dir;
  const fs::path dest = dir / "loop";
  fs::create_symlink("loop", dest);  // stat fails with ELOOP: neither present nor absent
  AtomicFileWriter w = AtomicFileWriter::open(dest, Mode::CopyIfExists);
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(std::string(SDL_GetError()).starts_with("Failed to inspect destination: ")) << SDL_GetError();
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches failures of open and commit that leave no reason, and a missing parent folder.
TEST(AtomicFileWriter, FailuresCarrySdlErrorText) {
  TempDir dir;
  AtomicFileWriter closed;
  EXPECT_FALSE(closed.commit());
  EXPECT_STREQ(SDL_GetError(), "Atomic file writer is not open");

  writeText(dir / "file", "x");
  SDL_ClearError();
  AtomicFileWriter w = AtomicFileWriter::open(dir / "file/child.bin", Mode::Empty);
  EXPECT_FALSE(w.is_open());
  EXPECT_STRNE(SDL_GetError(), "");

  EXPECT_TRUE(write_file_atomic(dir / "new/deeper/out.bin", bytesOf("xyz")));
  EXPECT_EQ(readText(dir / "new/deeper/out.bin"), "xyz");
}

// Catches move assignment leaking the target's temporary or the source still owning its file.
TEST(AtomicFileWriter, MoveHandsOverOwnership) {
  TempDir dir;
  AtomicFileWriter a = AtomicFileWriter::open(dir / "a", Mode::Empty);
  AtomicFileWriter b = AtomicFileWriter::open(dir / "b", Mode::Empty);
  const std::string aTemp = a.temp_path();
  a = std::move(b);
  EXPECT_FALSE(fs::exists(aTemp));
  EXPECT_FALSE(b.is_open());
  EXPECT_TRUE(b.temp_path().empty());
  AtomicFileWriter c(std::move(a));
  EXPECT_FALSE(a.is_open());
  ASSERT_TRUE(writeAll(c, "moved"));
  ASSERT_TRUE(c.commit());
  EXPECT_EQ(readText(dir / "b"), "moved");
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches a commit that renames or syncs by path: with the destination's
// folder moved away meanwhile and another made at its path, the file would
// land in that other folder, or the commit fail. It lands beside its
// temporary file, and that folder is the one synced.
TEST(AtomicFileWriter, CommitStaysInTheFolderItOpened) {
  TempDir dir;
  AtomicFileWriter w = AtomicFileWriter::open(dir / "slot/save.gci", Mode::Empty);
  ASSERT_TRUE(w.is_open()) << SDL_GetError();
  ASSERT_TRUE(writeAll(w, "saved"));
  fs::rename(dir / "slot", dir / "moved");
  fs::create_directory(dir / "slot");
  qvtest::clearSyncedPaths();
  ASSERT_TRUE(w.commit()) << SDL_GetError();
  EXPECT_EQ(readText(dir / "moved/save.gci"), "saved");
  EXPECT_TRUE(fs::is_empty(dir / "slot"));
  const std::vector<std::string> synced = qvtest::syncedPaths();
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[1], path_to_utf8(fs::canonical(dir / "moved")));
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches a save into a folder removed meanwhile (a drive unplugged, a
// folder deleted by hand) whose failure names the temporary file it missed
// instead of the folder that is gone.
TEST(AtomicFileWriter, FolderGoneIsNamed) {
  for (const bool beforeCommit : {false, true}) {
    SCOPED_TRACE(beforeCommit ? "gone before the commit" : "gone before the writer opened");
    TempDir dir;
    const fs::path folder = dir / "slot";
    fs::create_directory(folder);
    std::string error;
    platform::FolderHandle held = platform::FolderHandle::open(folder.string(), &error);
    ASSERT_TRUE(held.isOpen()) << error;
    AtomicFileWriter w;
    if (beforeCommit) {
      w = AtomicFileWriter::open(std::move(held), "save.gci", Mode::Empty);
      ASSERT_TRUE(w.is_open()) << SDL_GetError();
      ASSERT_TRUE(writeAll(w, "saved"));
    }
    fs::remove_all(folder);
    SDL_ClearError();
    if (beforeCommit) {
      EXPECT_FALSE(w.commit());
    } else {
      EXPECT_FALSE(AtomicFileWriter::open(std::move(held), "save.gci", Mode::Empty).is_open());
    }
    EXPECT_EQ(std::string(SDL_GetError()), "The folder '" + folder.string() + "' is gone: No such file or directory");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// Catches a writer in a folder held open that makes that folder again once it
// went away (a drive unplugged): it fails with the system's reason and makes
// nothing.
TEST(AtomicFileWriter, HeldFolderThatWentAwayIsNotMade) {
  TempDir dir;
  fs::create_directory(dir / "drive");
  std::string error;
  platform::FolderHandle folder = platform::FolderHandle::open((dir / "drive").string(), &error);
  ASSERT_TRUE(folder.isOpen()) << error;
  fs::remove(dir / "drive");
  SDL_ClearError();
  EXPECT_FALSE(write_file_atomic(std::move(folder), "qv.ini", bytesOf("x")));
  EXPECT_NE(std::string(SDL_GetError()).find("No such file or directory"), std::string::npos) << SDL_GetError();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

bool sameName(std::string_view destination) { return destination == "save.ini"; }

// Catches a sweep that takes files of the player's for the writer's (a name
// of another form or of another file, a folder, a link), or misses the
// writer's own.
TEST(WriterLeftovers, OnlyTheWritersOwnFilesGo) {
  enum Kind { File, Folder, Link };
  const struct Case {
    const char* name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"save.ini.tmp-123", File, true},
      {"save.ini.tmp-0", File, true},
      {"save.ini.tmp-18446744073709551615", File, true},
      {"save.ini.tmp-0123", File, false},  // a leading zero: not a number the writer makes
      {"save.ini.tmp-", File, false},
      {"save.ini.tmp-12x", File, false},
      {"save.ini.tmp--5", File, false},
      {"save.ini.tmp-5.bak", File, false},
      {"other.ini.tmp-5", File, false},  // another file's
      {"save.ini", File, false},
      {"save.ini.tmp-7", Folder, false},
      {"save.ini.tmp-8", Link, false},  // to a file of the player's
  };
  TempDir dir;
  writeText(dir / "player.txt", "mine");
  for (const Case& c : cases) {
    if (c.kind == File) writeText(dir / c.name, "partial");
    if (c.kind == Folder) fs::create_directory(dir / c.name);
    if (c.kind == Link) fs::create_symlink("player.txt", dir / c.name);
  }
  const LeftoverSweep sweep = remove_writer_leftovers(dir.path(), sameName);
  EXPECT_EQ(sweep.removed, 3);
  EXPECT_EQ(sweep.line, "removed 3 files left by interrupted writes in " + dir.path().string());
  EXPECT_EQ(sweep.level, 1);
  for (const Case& c : cases) EXPECT_EQ(fs::symlink_status(dir / c.name).type() == fs::file_type::not_found, c.removed) << c.name;
  EXPECT_EQ(readText(dir / "player.txt"), "mine");
  EXPECT_TRUE(remove_writer_leftovers(dir.path(), sameName).line.empty());  // nothing more to say
  EXPECT_TRUE(remove_writer_leftovers(dir / "missing", sameName).line.empty());
}

// A writer in another process: it opens a writer on `dest`, writes, says so
// and commits once told to; its exit status says whether the commit worked.
class OtherCopysWriter {
public:
  explicit OtherCopysWriter(const fs::path& dest) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      alarm(30);  // a last resort: the parent's waits are bounded
      AtomicFileWriter w = AtomicFileWriter::open(dest, Mode::Empty);
      const char ready = w.is_open() && writeAll(w, "the other copy's") ? 'r' : 'f';
      char go = 0;
      const bool told = write(fromChild[1], &ready, 1) == 1 && read(toChild[0], &go, 1) == 1;
      _exit(told && w.commit() ? 0 : 1);
    }
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }
  ~OtherCopysWriter() {
    close(toChild_);
    close(fromChild_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether it has written its temporary file, waiting a bounded time.
  bool ready() {
    pollfd p{fromChild_, POLLIN, 0};
    char ready = 0;
    return pid_ > 0 && poll(&p, 1, 30000) == 1 && read(fromChild_, &ready, 1) == 1 && ready == 'r';
  }
  // Lets it commit; whether the commit worked.
  bool commit() {
    const char go = 'g';
    int status = -1;
    ended_ = write(toChild_, &go, 1) == 1 &&
             qvtest::waitOrKill(pid_, &status, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    return ended_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void killIt() {
    kill(pid_, SIGKILL);
    ended_ = waitpid(pid_, nullptr, 0) == pid_;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool ended_ = false;
};

// Catches a sweep that removes the temporary file of a writer still running,
// in another copy of the program (settings.ini is written at every start: a
// second copy started during a save) or in this one: that save would fail.
// The file of a writer killed before its commit goes.
TEST(WriterLeftovers, RunningWritersFilesStay) {
  enum Writer { OtherCopy, KilledCopy, ThisCopy };
  for (const Writer writer : {OtherCopy, KilledCopy, ThisCopy}) {
    SCOPED_TRACE(writer);
    TempDir dir;
    const fs::path dest = dir / "save.ini";
    writeText(dest, "old");
    std::optional<OtherCopysWriter> other;
    AtomicFileWriter own;
    if (writer == ThisCopy) {
      own = AtomicFileWriter::open(dest, Mode::Empty);
      ASSERT_TRUE(own.is_open() && writeAll(own, "this copy's"));
    } else {
      ASSERT_TRUE(other.emplace(dest).ready());
    }
    if (writer == KilledCopy) other->killIt();
    const LeftoverSweep sweep = remove_writer_leftovers(dir.path(), sameName);
    EXPECT_EQ(sweep.removed, writer == KilledCopy ? 1 : 0);
    EXPECT_EQ(countTemporaries(dir.path()), writer == KilledCopy ? 0 : 1);
    if (writer == OtherCopy) {
      EXPECT_TRUE(other->commit());
    }
    if (writer == ThisCopy) {
      EXPECT_TRUE(own.commit()) << SDL_GetError();
    }
    const char* expected[] = {"the other copy's", "old", "this copy's"};
    EXPECT_EQ(readText(dest), expected[writer]);
    EXPECT_EQ(countTemporaries(dir.path()), 0);
  }
}

// Catches leftovers kept for good where the file system keeps no locks (no
// writer can claim its file there), and a running writer's file taken then.
TEST(WriterLeftovers, WithoutLocksAFileUntouchedForAMinuteGoes) {
  for (const int code : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(code);
    TempDir dir;
    const fs::path dest = dir / "save.ini";
    writeText(dest, "old");
    const qvtest::LocksFail noLocks(code);
    AtomicFileWriter running = AtomicFileWriter::open(dest, Mode::Empty);
    ASSERT_TRUE(running.is_open() && writeAll(running, "running"));
    const fs::path killed = dir / "save.ini.tmp-7";
    writeText(killed, "killed");
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    const LeftoverSweep sweep = remove_writer_leftovers(dir.path(), sameName);
    EXPECT_EQ(sweep.removed, 1);
    EXPECT_EQ(sweep.failed, 0) << sweep.line;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(running.commit()) << SDL_GetError();
    EXPECT_EQ(readText(dest), "running");
    EXPECT_EQ(countTemporaries(dir.path()), 0);
  }
}

// Catches a sweep that asks for a lock NFS refuses on a file open only for
// reading (an exclusive one): every leftover there failed to go, with a
// warning at every start. A running writer's file still stays.
TEST(WriterLeftovers, OnNfsLeftoversGoAndRunningWritersFilesStay) {
  TempDir dir;
  const fs::path dest = dir / "save.ini";
  const qvtest::LocksAsOnNfs nfs;
  AtomicFileWriter running = AtomicFileWriter::open(dest, Mode::Empty);
  ASSERT_TRUE(running.is_open() && writeAll(running, "running"));
  writeText(dir / "save.ini.tmp-7", "killed");
  const LeftoverSweep sweep = remove_writer_leftovers(dir.path(), sameName);
  EXPECT_EQ(sweep.removed, 1);
  EXPECT_EQ(sweep.failed, 0) << sweep.line;
  EXPECT_FALSE(fs::exists(dir / "save.ini.tmp-7"));
  EXPECT_TRUE(running.commit()) << SDL_GetError();
  EXPECT_EQ(readText(dest), "running");
}

// Catches a writer that keeps a new temporary file a sweep by another copy
// removed between its creation and its claim: the writer's lock then holds a
// file without a name, and the save failed at its commit. It takes another,
// and the write lands whole.
TEST(AtomicFileWriter, ANewFileSweptBeforeItsClaimIsReplaced) {
  TempDir dir;
  const fs::path dest = dir / "save.ini";
  const std::string content(256 * 1024, 'c');
  LeftoverSweep sweep;
  qvtest::beforeNextExclusiveLock([&] { sweep = remove_writer_leftovers(dir.path(), sameName); });
  EXPECT_TRUE(write_file_atomic(dest, bytesOf(content))) << SDL_GetError();
  EXPECT_EQ(sweep.removed, 1) << "the sweep did not meet the new file";
  EXPECT_EQ(readText(dest), content);
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

bool isPng(std::string_view destination) { return destination.ends_with(".png"); }

std::string pngName(int j) { return j == 1 ? "shot.png" : "shot_" + std::to_string(j) + ".png"; }

// Catches a writer that keeps a name held by an empty file (where the file
// system can neither rename without replacing nor link) which a sweep by
// another copy took between that file's creation and its claim: it renamed
// over a name no longer its own, one another writer could hold by then. It
// gives that name up, and its file lands whole under the next.
TEST(AtomicFileWriter, ANameSweptBeforeItsClaimIsGivenUp) {
  TempDir dir;
  const qvtest::NoRenameFlag noFlag;
  const qvtest::NoHardLinks noLinks;
  AtomicFileWriter w = AtomicFileWriter::open(dir / "shot.png", Mode::Empty);
  ASSERT_TRUE(w.is_open() && writeAll(w, "picture"));
  LeftoverSweep sweep;
  qvtest::beforeNextExclusiveLock(
      [&] { sweep = remove_writer_leftovers(dir.path(), isPng, HeldNames::Removed); });
  EXPECT_EQ(w.commit_new(pngName, 5), "shot_2.png") << SDL_GetError();
  EXPECT_EQ(sweep.removed, 1) << "the sweep did not meet the held name";
  EXPECT_EQ(readText(dir / "shot_2.png"), "picture");
  EXPECT_FALSE(fs::exists(dir / "shot.png"));
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

// Catches a sweep that takes a file of content (a finished picture) for an
// empty one that held a name, keeps such an empty one that no writer holds,
// or takes one where the caller holds no names (an empty file of the
// player's). Where the file system keeps no locks, one made within the last
// minute may be a running writer's, and stays. A picture is known by its
// size alone, never opened: one the program may not read is no failure.
TEST(WriterLeftovers, EmptyFilesThatHeldNamesGoWhereAsked) {
  for (const bool locks : {true, false}) {
    for (const HeldNames held : {HeldNames::Kept, HeldNames::Removed}) {
      SCOPED_TRACE(testing::Message() << (locks ? "locks" : "no locks") << ", held names "
                                      << (held == HeldNames::Removed ? "removed" : "kept"));
      TempDir dir;
      writeText(dir / "new.png", "");
      writeText(dir / "old.png", "");
      fs::last_write_time(dir / "old.png", fs::file_time_type::clock::now() - std::chrono::minutes(2));
      writeText(dir / "picture.png", "whole");
      writeText(dir / "unreadable.png", "whole");
      fs::permissions(dir / "unreadable.png", fs::perms::none);
      writeText(dir / "other.txt", "");
      std::optional<qvtest::LocksFail> noLocks;
      if (!locks) noLocks.emplace(ENOLCK);
      LeftoverSweep sweep;
      {
        const qvtest::FilePermissionsEnforced enforced;
        sweep = remove_writer_leftovers(dir.path(), isPng, held);
      }
      const bool removed = held == HeldNames::Removed;
      EXPECT_EQ(fs::exists(dir / "new.png"), !removed || !locks);
      EXPECT_EQ(fs::exists(dir / "old.png"), !removed);
      EXPECT_EQ(readText(dir / "picture.png"), "whole");
      EXPECT_EQ(readText(dir / "unreadable.png"), "whole");
      EXPECT_TRUE(fs::exists(dir / "other.txt"));
      EXPECT_EQ(sweep.failed, 0) << sweep.line;
    }
  }
}

// Catches a writer that cannot claim its temporary file (no descriptor left
// for the claim) leaving the file behind, once for each of its tries.
TEST(AtomicFileWriter, AClaimThatFailsLeavesNoFile) {
  TempDir dir;
  // The two lowest free descriptors: with the limit just above the second,
  // the folder and the temporary file take them and the claim finds none.
  const int first = ::dup(0);
  const int second = ::dup(0);
  ::close(first);
  ::close(second);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(second) + 1;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    AtomicFileWriter writer = AtomicFileWriter::open(dir / "save.ini", Mode::Empty);
    const bool claimFailed = std::string(SDL_GetError()).find("Couldn't claim") != std::string::npos;
    ::_exit(writer.is_open() ? 2 : claimFailed ? 0 : 3);
  }
  int status = 0;
  ASSERT_TRUE(qvtest::waitOrKill(pid, &status, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the writer opened; 3: it failed before its claim";
  EXPECT_EQ(countTemporaries(dir.path()), 0);
}

} // namespace

// Catches a commit whose bytes or rename can roll back after a power cut: the
// new file is synced under its temporary name, then the folder after the rename.
TEST(AtomicFileWriter, CommitSyncsTheFileThenItsFolder) {
  TempDir dir;
  const fs::path dest = dir / "slot" / "save.gci";
  qvtest::clearSyncedPaths();
  ASSERT_TRUE(write_file_atomic(dest, bytesOf("saved")));
  const std::vector<std::string> synced = qvtest::syncedPaths();
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_TRUE(synced[0].starts_with(path_to_utf8(fs::canonical(dest)) + ".tmp-")) << synced[0];
  EXPECT_EQ(synced[1], path_to_utf8(fs::canonical(dir / "slot")));
}

// Catches a replaced file that loses the permission bits the player gave it.
TEST(AtomicFileWriter, ReplacedFileKeepsItsPermissions) {
  TempDir dir;
  for (const fs::perms perms : {fs::perms::owner_read | fs::perms::owner_write,
                                fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
    const fs::path dest = dir / "kept.bin";
    writeText(dest, "old");
    fs::permissions(dest, perms);
    ASSERT_TRUE(write_file_atomic(dest, bytesOf("new")));
    EXPECT_EQ(fs::status(dest).permissions(), perms);
    EXPECT_EQ(readText(dest), "new");
  }
}

// Catches files of the player's taken for the writer's temporaries, or the
// writer's own missed.
TEST(AtomicFileWriter, TemporaryNamesAreRecognised) {
  EXPECT_EQ(atomic_temp_destination("01-GAME-save.gci.tmp-123"), "01-GAME-save.gci");
  EXPECT_EQ(atomic_temp_destination("a.tmp-18446744073709551615"), "a");
  EXPECT_EQ(atomic_temp_destination("a.tmp-0"), "a");
  for (const char* name : {"a.tmp-", "a.tmp-012", "a.tmp-12x", ".tmp-5", "a.tmp-123456789012345678901", "a.gci",
                           "a.tmp-5.gci"}) {
    EXPECT_EQ(atomic_temp_destination(name), "") << name;
  }
}
