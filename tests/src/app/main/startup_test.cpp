// Start-up's pure pieces: the data folder, the shader-cache stamp, the back
// end names, the library's configuration and the first window size.
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/main/data_folder.h"
#include "app/main/startup.h"
#include "app/settings.h"
#include "kestrel/config.h"
#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "platform/file_lock.h"
#include "tests/kestrel/gfx/cache_copies.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/capture_log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_permissions.h"
#include "tests/support/lock_failure_spy.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

// Catches trailing separators kept, an empty BROOKMERE_DATA taken as a
// folder, and a folder that is not created.
TEST(DataFolder, ChosenInPlatformOrderAndCreated) {
  qvtest::TempDir dir;
  {
    const std::string given = (dir / "data").string() + "\\\\";
    ScopedEnv data("BROOKMERE_DATA", given.c_str());
    EXPECT_EQ(dataFolder(), (dir / "data").string());
    EXPECT_TRUE(fs::is_directory(dir / "data"));
  }
  ScopedEnv empty("BROOKMERE_DATA", "");
  {
    ScopedEnv appData("APPDATA", dir.path().c_str());
    EXPECT_EQ(dataFolder(), (dir / "Quillon Vesper").string());
  }
  ScopedEnv noAppData("APPDATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
  EXPECT_EQ(dataFolder(), (dir / "xdg" / "Quillon Vesper").string());
  EXPECT_TRUE(fs::is_directory(dir / "xdg" / "Quillon Vesper"));
}

// Catches a stale or overlong stamp that keeps the caches, and a current one
// that clears them; a cache another build's start noted as cleared, or one
// noted in a mangled note, is cleared too.
TEST(DataFolder, StampClearsStaleCaches) {
  const std::string& stamp = shaderCacheStamp();
  ASSERT_EQ(stamp.size(), 40u);
  ASSERT_EQ(stamp.rfind("shaders:", 0), 0u);
  const char* caches[] = {"pipeline_cache.db", "pipeline_cache.db-shm", "pipeline_cache.db-wal",
                          "dawn_cache.db",     "dawn_cache.db-shm",     "dawn_cache.db-wal"};
  const std::string otherBuild = "shaders:" + std::string(32, '0');
  for (const std::string& old : {std::string(), stamp + "\n", stamp.substr(0, 39) + "x",
                                 otherBuild + "+dawn_cache.db", stamp + "+dawn_cache.db+x", stamp}) {
    qvtest::TempDir dir;
    for (const char* name : caches) qvtest::writeText((dir / name).string(), "cache");
    if (!old.empty()) qvtest::writeText((dir / "shader_cache.stamp").string(), old);
    checkShaderCacheStamp(dir.path().string());
    for (const char* name : caches) EXPECT_EQ(fs::exists(dir / name), old == stamp) << name << " after '" << old << "'";
    EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), stamp);
  }
}

// Another copy of the program, in a process of its own, with the cache files
// `caches` open (a row written in each, in write-ahead-log mode) until it is
// let go: it then closes them and ends, as the program does when it quits.
class CopyWithCachesOpen {
 public:
  explicit CopyWithCachesOpen(const std::vector<std::string>& caches) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      run(caches, ready[1], release[0]);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 0;
    opened_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';  // none when it ended without a word
    ::close(ready[0]);
  }
  ~CopyWithCachesOpen() { end(); }

  bool opened() const { return opened_; }
  // Any thread. It ends once every process that holds the pipe to it (this
  // one, and those forked since) has let go.
  void letGo() {
    if (const int fd = release_.exchange(-1); fd >= 0) ::close(fd);
  }
  // Lets it go and waits for its end; true when it ended well.
  bool end() {
    letGo();
    if (pid_ <= 0) return false;
    int status = 0;
    const bool ended = qvtest::waitOrKill(std::exchange(pid_, 0), &status,
                                          std::chrono::steady_clock::now() + std::chrono::minutes(1));
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  [[noreturn]] static void run(const std::vector<std::string>& caches, int ready, int release) {
    std::vector<kestrel::gfx::CacheFileClaim> claims(caches.size());
    std::vector<sqlite3*> dbs(caches.size(), nullptr);
    bool open = true;
    for (size_t i = 0; i < caches.size(); ++i) {
      const char* rows = "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);";
      open = kestrel::gfx::open_cache_database(caches[i], claims[i], kestrel::LogModule{"other"}, &dbs[i]) ==
                 kestrel::gfx::CacheFile::Own &&
             kestrel::gfx::sqlite_exec(dbs[i], rows) && open;
    }
    const char answer = open ? 'y' : 'n';
    char end;
    if (::write(ready, &answer, 1) == 1) {
      while (::read(release, &end, 1) < 0 && errno == EINTR) {
      }
    }
    for (size_t i = 0; i < caches.size(); ++i) {
      sqlite3_close(dbs[i]);
      claims[i].release();
    }
    _exit(0);
  }

  pid_t pid_ = 0;
  std::atomic<int> release_{-1};
  bool opened_ = false;
};

// Catches a new build's start removing the cache of a running copy of
// another build (that copy went on writing into the removed file, then took
// the fresh cache at the path for its own, old rows and all), and the other
// cache, cleared at the first start and filled by this build since, cleared
// again at each start until the kept one could go: a cache file another copy
// has open is left to it with one line at each start, after a wait said in
// one line, the stamp stays not this build's so that a later start clears
// it, and a cache no copy has open is cleared once.
TEST(DataFolder, StampLeavesACacheAnotherCopyHasOpen) {
  qvtest::TempDir dir;
  const std::string old = "shaders:" + std::string(32, '0');
  ASSERT_NE(old, shaderCacheStamp());
  qvtest::writeText((dir / "shader_cache.stamp").string(), old);
  qvtest::writeText((dir / "dawn_cache.db").string(), "cache");
  const std::string held = (dir / "pipeline_cache.db").string();
  CopyWithCachesOpen other({held});
  ASSERT_TRUE(other.opened());
  const std::string ours = (dir / "dawn_cache.db").string();
  kestrel::gfx::set_cache_release_wait(std::chrono::milliseconds(50));
  std::string logs[2];
  for (std::string& log : logs) {  // two starts while the other copy plays
    log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
    if (&log == &logs[0]) {
      EXPECT_FALSE(fs::exists(ours)) << "another build's cache kept";
    } else {
      EXPECT_EQ(qvtest::readText(ours), "this build's") << "cleared again";
    }
    qvtest::writeText(ours, "this build's");  // as this build's run stores
  }
  kestrel::gfx::set_cache_release_wait(std::chrono::seconds(5));
  for (const char* kept : {"", "-wal", "-shm"}) EXPECT_TRUE(fs::exists(held + kept)) << kept;
  EXPECT_TRUE(other.end());  // the other copy ends
  EXPECT_NE(qvtest::readText((dir / "shader_cache.stamp").string()), shaderCacheStamp());
  for (const std::string& log : logs) {
    EXPECT_EQ(qvtest::countOf(log, "\n"), 2u) << log;
    EXPECT_EQ(qvtest::countOf(log, "info] new build: '" + held +
                                       "' is open in another copy of the program: waiting up to 50 ms"),
              1u)
        << log;
    EXPECT_EQ(qvtest::countOf(log, "warn] new build: '" + held + "' is open in another copy of the program: it is "
                                                                   "left to it"),
              1u)
        << log;
  }

  checkShaderCacheStamp(dir.path().string());  // a later start
  for (const char* gone : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(held + gone)) << gone;
  EXPECT_EQ(qvtest::readText(ours), "this build's") << "cleared again";
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), shaderCacheStamp());
}

// A data folder after an update whose shaders changed: the old build's
// stamp, and the old program, another copy, with both caches open.
struct AfterAnUpdate {
  AfterAnUpdate() { qvtest::writeText(stamp.string(), old); }

  qvtest::TempDir dir;
  const fs::path stamp = dir / "shader_cache.stamp";
  const std::string old = "shaders:" + std::string(32, '0');
  const std::vector<std::string> caches = {(dir / "pipeline_cache.db").string(), (dir / "dawn_cache.db").string()};
  CopyWithCachesOpen oldProgram{caches};
};

// Puts the claim's and the release's waits back as they were.
class DataFolderRestartTest : public testing::Test {
 protected:
  void TearDown() override {
    kestrel::gfx::set_cache_claim_wait(std::chrono::seconds(3));
    kestrel::gfx::set_cache_release_wait(std::chrono::seconds(5));
  }
};

// Catches a restart after an update whose shaders changed (the new program
// started while the old one quits) running its whole first session without
// both caches: its start found them open in the old program, left them with
// two lines and wrote no stamp, and the next start cleared them, so the
// compile stutter came in two sessions. The start waits for a copy that has
// them open, saying so once: one that quits meanwhile lets go, and both
// caches are cleared and the stamp renewed without a warning. A copy still
// there after a minute is let go, so a wait without end fails the test
// rather than hanging it.
TEST_F(DataFolderRestartTest, AStartWaitsForTheCopyItFollows) {
  AfterAnUpdate folder;
  ASSERT_TRUE(folder.oldProgram.opened());
  // Only the copy's end can end the wait soon.
  kestrel::gfx::set_cache_release_wait(std::chrono::minutes(10));
  const int refused = qvtest::lockRefusals();
  std::atomic<bool> done{false}, letGoLate{false};
  std::thread meanwhile([&] {
    // Refused alone, then again in the wait.
    if (!qvtest::waitUntil([&] { return done || qvtest::lockRefusals() >= refused + 2; })) return;
    folder.oldProgram.letGo();
    if (qvtest::waitUntil([&] { return done.load(); }, std::chrono::minutes(1))) return;
    letGoLate = true;
  });
  const std::string log = qvtest::captureLog([&] { checkShaderCacheStamp(folder.dir.path().string()); });
  done = true;
  meanwhile.join();
  EXPECT_TRUE(folder.oldProgram.end());
  EXPECT_FALSE(letGoLate) << "the start waited on after the copy let go";
  EXPECT_EQ(qvtest::countOf(log, "info] new build: '" + folder.caches[0] +
                                     "' is open in another copy of the program: waiting up to 600000 ms"),
            1u)
      << log;
  EXPECT_EQ(qvtest::countOf(log, "info] new build: cleared the shader caches"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "\n"), 2u) << log;
  for (const std::string& cache : folder.caches)
    for (const char* part : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(cache + part)) << cache << part;
  EXPECT_EQ(qvtest::readText(folder.stamp.string()), shaderCacheStamp());
}

// Forks a start of the program made as main makes it, up to the stamp check
// in `folder`, which it then runs, its standard error into `log`: it ends
// with 0 when the check returns.
pid_t startAsTheProgram(const fs::path& folder, CopyWithCachesOpen& oldProgram, int log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  oldProgram.letGo();  // this process's copy of the pipe that holds it
  ::dup2(log, STDERR_FILENO);
  // As a program started from a terminal or a desktop has them: exec gives
  // what this test program handles (SDL's quit signals) the default back.
  for (const int quit : {SIGTERM, SIGINT, SIGHUP}) signal(quit, SIG_DFL);
  static char name[] = "QuillonVesper";
  char* argv[] = {name, nullptr};
  beginProcess(1, argv);
  checkShaderCacheStamp(folder.string());
  _exit(0);
}

// Catches a quit request that does not end a start waiting for the copy it
// follows, where no event loop exists yet to keep it (a wait that swallowed
// it, or set it aside until the wait passed, kept the player waiting for a
// copy that may never quit, then started the game), and a hang-up (the
// terminal closed) that ends the start otherwise than a quit request does.
// Started as main starts it, in a process of its own, the start ends by the
// request in its wait, before it has removed anything: both caches and the
// old stamp stay, and the next start clears them.
TEST_F(DataFolderRestartTest, AQuitRequestEndsTheStartInItsWait) {
  const struct {
    const char* name;
    int sent, endsBy;
  } cases[] = {
      {"quit request", SIGTERM, SIGTERM},
      {"Ctrl-C in a terminal", SIGINT, SIGINT},
      {"the terminal closed", SIGHUP, SIGTERM},
  };
  // Only the request can end the wait soon.
  kestrel::gfx::set_cache_release_wait(std::chrono::minutes(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AfterAnUpdate folder;
    ASSERT_TRUE(folder.oldProgram.opened());
    int log[2];
    ASSERT_EQ(pipe(log), 0);
    const pid_t start = startAsTheProgram(folder.dir.path(), folder.oldProgram, log[1]);
    ::close(log[1]);
    ASSERT_GT(start, 0);
    const std::string waiting =
        "info] new build: '" + folder.caches[0] + "' is open in another copy of the program: waiting up to 600000 ms";
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (said.find(waiting) == std::string::npos && qvtest::readMore(log[0], deadline, &said)) {
    }
    ::close(log[0]);
    const bool inTheWait = said.find(waiting) != std::string::npos;
    if (inTheWait) kill(start, c.sent);
    qvtest::ProgramRun run;
    run.finished = qvtest::waitOrKill(start, &run.status, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    ASSERT_TRUE(inTheWait) << said;
    EXPECT_TRUE(run.killedBy(c.endsBy))
        << (run.finished ? "wait status " + std::to_string(run.status) : "in its wait a minute after the request")
        << "\n"
        << said;
    for (const std::string& cache : folder.caches) EXPECT_TRUE(fs::exists(cache)) << cache;
    EXPECT_EQ(qvtest::readText(folder.stamp.string()), folder.old);
    EXPECT_TRUE(folder.oldProgram.end());
    const std::string next = qvtest::captureLog([&] { checkShaderCacheStamp(folder.dir.path().string()); });
    for (const std::string& cache : folder.caches) EXPECT_FALSE(fs::exists(cache)) << cache << "\n" << next;
    EXPECT_EQ(qvtest::readText(folder.stamp.string()), shaderCacheStamp()) << next;
  }
}

// Catches a second copy of a new build, started together with the first
// while the old program quits, giving up on its turn at the stamp while the
// first waits in its turn for the old program: it went on without the turn,
// with a warning, and met the old program's caches itself. It waits for its
// turn as long as the first may hold it, and then finds the stamp renewed.
TEST_F(DataFolderRestartTest, ASecondStartWaitsForTheFirstInItsTurn) {
  AfterAnUpdate folder;
  ASSERT_TRUE(folder.oldProgram.opened());
  kestrel::gfx::set_cache_claim_wait(std::chrono::milliseconds(50));
  kestrel::gfx::set_cache_release_wait(std::chrono::minutes(1));
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    folder.oldProgram.letGo();  // this process's copy of the pipe that holds it
    checkShaderCacheStamp(folder.dir.path().string());
    _exit(0);
  }
  const std::string turn = (folder.dir / "shader_cache.stamp.lock").string();
  EXPECT_TRUE(qvtest::waitUntil([&] {
    platform::FileLock probe;  // let go at once, or the first could not take its turn
    return probe.tryTake(turn, nullptr, platform::FileLock::Mode::Shared) == platform::FileLock::Result::HeldElsewhere;
  })) << "the first start never took its turn";
  const int refused = qvtest::lockRefusals();
  std::thread meanwhile([&] {
    // Refused every 10 ms: the second has waited past the claims' waits.
    qvtest::waitUntil([&] { return qvtest::lockRefusals() >= refused + 30; });
    folder.oldProgram.letGo();
  });
  const std::string log = qvtest::captureLog([&] { checkShaderCacheStamp(folder.dir.path().string()); });
  meanwhile.join();
  EXPECT_TRUE(folder.oldProgram.end());
  int status = 0;
  EXPECT_TRUE(qvtest::waitOrKill(first, &status, std::chrono::steady_clock::now() + std::chrono::minutes(1)) &&
              WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(log, "");
  for (const std::string& cache : folder.caches) EXPECT_FALSE(fs::exists(cache)) << cache;
  EXPECT_EQ(qvtest::readText(folder.stamp.string()), shaderCacheStamp());
}

// Catches a start that waits for good on the turn at the stamp while a copy
// stopped in its turn (in a debugger, by Ctrl-Z) holds it: after a bounded
// wait it says so and clears the caches of the other build as it would have.
TEST(DataFolder, AStartGoesOnPastACopyStoppedInItsTurn) {
  qvtest::TempDir dir;
  const std::string lock = (dir / "shader_cache.stamp.lock").string();
  qvtest::writeText((dir / "shader_cache.stamp").string(), "shaders:" + std::string(32, '0'));
  qvtest::writeText((dir / "dawn_cache.db").string(), "cache");
  platform::FileLock stoppedCopy;
  ASSERT_EQ(stoppedCopy.tryTake(lock, nullptr), platform::FileLock::Result::Taken);
  kestrel::gfx::set_cache_claim_wait(std::chrono::milliseconds(50));
  kestrel::gfx::set_cache_release_wait(std::chrono::milliseconds(50));
  const std::string log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
  kestrel::gfx::set_cache_claim_wait(std::chrono::seconds(3));
  kestrel::gfx::set_cache_release_wait(std::chrono::seconds(5));
  EXPECT_EQ(qvtest::countOf(log, "warn] new build: another copy of the program has held '" + lock + "' for 200 ms"), 1u)
      << log;
  EXPECT_EQ(qvtest::countOf(log, "info] new build: cleared the shader caches"), 1u) << log;
  EXPECT_FALSE(fs::exists(dir / "dawn_cache.db"));
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), shaderCacheStamp());
}

kestrel::gfx::PipelineCacheRow clearConfigRow(uint64_t hash) {
  kestrel::gfx::PipelineCacheRow row;
  row.type = kestrel::gfx::kClearConfigLayout.type;
  row.hash = hash;
  row.configVersion = kestrel::gfx::kClearConfigLayout.version;
  const uint8_t config[8] = {uint8_t(kestrel::gfx::kClearConfigLayout.version), 0, 0, 0, uint8_t(hash)};
  row.config.append(config, sizeof config, 0);
  return row;
}

// What one start found in the shader caches and said.
struct CacheStart {
  size_t pipelineRows = 0;  // loaded, so not compiled again
  bool blobFound = false;   // the blob looked for
  bool stored = false;      // both caches took what it stored
  std::string log;          // the stamp check's lines, then the caches' warnings
};

// One start of the program as far as the shader caches go, in this process:
// the stamp check in `folder`, then each cache opened there, its rows counted
// and the blob of key `lookFor` looked up, a row (after the pipeline cache is
// opened again) and a blob of key `tag` stored and the blob read back, the
// caches closed.
CacheStart useCaches(const fs::path& folder, uint8_t tag, uint8_t lookFor) {
  kestrel::test::LogCapture cacheLog;
  CacheStart start;
  start.log = qvtest::captureLog([&] { checkShaderCacheStamp(folder.string()); });
  const std::string cachePath = folder.string();
  const std::string basePath = (folder / "program").string();  // no seed there
  kestrel::library_config().cachePath = cachePath.c_str();
  kestrel::library_config().basePath = basePath.c_str();
  start.pipelineRows = kestrel::gfx::detail::load_stored_configs(kestrel::gfx::kClearConfigLayout,
                                                                 [](const uint8_t*, size_t, uint32_t) {});
  kestrel::gfx::close_pipeline_cache_db();  // opened again, as a new graphics start does: said once still
  kestrel::gfx::reset_pipeline_cache_db();
  start.stored = kestrel::gfx::open_pipeline_cache_db() &&
                 kestrel::gfx::upsert_pipeline_cache_row(clearConfigRow(tag));
  kestrel::gfx::close_pipeline_cache_db();
  start.blobFound = kestrel::dawn_cache_load(&lookFor, 1, nullptr, 0) != 0;
  kestrel::dawn_cache_store(&tag, 1, "blob", 4);
  start.stored = kestrel::dawn_cache_load(&tag, 1, nullptr, 0) == 4 && start.stored;
  kestrel::close_dawn_cache();
  for (const std::string& line : cacheLog.warnings()) start.log += line + "\n";
  return start;
}

// The same in a process of its own.
CacheStart startWithCaches(const fs::path& folder, uint8_t tag, uint8_t lookFor) {
  const fs::path report = folder / ("start" + std::to_string(tag));
  const pid_t start = fork();
  if (start == 0) {
    const CacheStart found = useCaches(folder, tag, lookFor);
    qvtest::writeText(report, fmt::format("{} {} {}\n{}", found.pipelineRows, found.blobFound ? 1 : 0,
                                          found.stored ? 1 : 0, found.log));
    _exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  EXPECT_TRUE(start > 0 && qvtest::waitOrKill(start, &status, deadline) && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0)
      << "start " << int(tag) << " did not end well";
  std::istringstream in(qvtest::readText(report));
  CacheStart found;
  int blob = 0, stored = 0;
  in >> found.pipelineRows >> blob >> stored;
  found.blobFound = blob == 1;
  found.stored = stored == 1;
  in.ignore(1);
  found.log.assign(std::istreambuf_iterator<char>(in), {});
  return found;
}

// What keeps the caches from being claimed.
enum class LockTrouble { NoLocks, NotSupported, NoLockCall, FolderInPlace, DanglingLink };

class DataFolderBadLockTest : public testing::TestWithParam<LockTrouble> {};

// Catches a new build's start on a file system whose locks fail (a network
// home whose lock service cannot be reached) keeping both caches and the old
// stamp "for this run" at every start, so that every pipeline was compiled
// again at each start, and a lock file with a folder or a dangling link in
// its place keeping its cache off at every start while the other cache was
// cleared again at each, with a line saying the lock file "cannot be made"
// where only the lock failed. No copy of the program can claim a cache
// there, so the first start clears both and renews the stamp, and the later
// starts use what the runs before stored; each cache says once that it runs
// unclaimed, naming its lock file and, for an odd one, what is in its place;
// nothing is made where a link leads.
TEST_P(DataFolderBadLockTest, ThreeStartsAfterANewBuildSettleInTheFirst) {
  qvtest::TempDir dir;
  const std::string pipelineLock = (dir / "pipeline_cache.db.lock").string();
  const std::string dawnLock = (dir / "dawn_cache.db.lock").string();
  const fs::path elsewhere = dir / "elsewhere" / "made.lock";
  qvtest::writeText((dir / "shader_cache.stamp").string(), shaderCacheStamp());
  startWithCaches(dir.path(), 1, 0);  // another build's run: its rows are stale for the next
  qvtest::writeText((dir / "shader_cache.stamp").string(), "shaders:" + std::string(32, '0'));
  int failing = 0;  // flock's error
  std::string inPlace;
  switch (GetParam()) {
    case LockTrouble::NoLocks: failing = ENOLCK; break;
    case LockTrouble::NotSupported: failing = EOPNOTSUPP; break;
    case LockTrouble::NoLockCall: failing = ENOSYS; break;
    case LockTrouble::FolderInPlace:
      fs::remove(pipelineLock);
      fs::create_directory(pipelineLock);
      inPlace = "a folder";
      break;
    case LockTrouble::DanglingLink:
      fs::remove(pipelineLock);
      fs::create_directory(elsewhere.parent_path());
      fs::create_symlink(elsewhere, pipelineLock);
      inPlace = "a link";
      break;
  }
  std::optional<qvtest::LocksFail> locksFail;
  if (failing != 0) locksFail.emplace(failing);
  // Each start says once per cache that it runs unclaimed, and why.
  const auto expectUnclaimedLines = [&](const std::string& log, const std::string& start) {
    if (failing != 0) {
      for (const std::string& lock : {pipelineLock, dawnLock}) {
        const std::string line = "' is used unclaimed: cannot lock '" + lock + "' (" + std::strerror(failing) + ")";
        EXPECT_EQ(qvtest::countOf(log, line), 1u) << start << log;
      }
    } else {
      EXPECT_EQ(qvtest::countOf(log, "' is used unclaimed: '" + pipelineLock + "' is " + inPlace), 1u) << start << log;
    }
    EXPECT_EQ(qvtest::countOf(log, "annot make"), 0u) << start << log;
  };
  const CacheStart first = startWithCaches(dir.path(), 11, 1);
  EXPECT_EQ(first.pipelineRows, 0u) << "another build's rows loaded";
  EXPECT_FALSE(first.blobFound) << "another build's blob loaded";
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), shaderCacheStamp());
  EXPECT_EQ(qvtest::countOf(first.log, "info] new build: cleared the shader caches"), 1u) << first.log;
  EXPECT_EQ(qvtest::countOf(first.log, "\n"), failing != 0 ? 3u : 2u) << first.log;
  expectUnclaimedLines(first.log, "first start: ");
  for (const uint8_t tag : {12, 13}) {
    const std::string start = "start " + std::to_string(tag - 10) + ": ";
    const CacheStart later = startWithCaches(dir.path(), tag, tag - 1);
    EXPECT_EQ(later.pipelineRows, size_t(tag - 11)) << start << "rows not loaded";
    EXPECT_TRUE(later.blobFound) << start << "the blob of the start before not loaded";
    EXPECT_EQ(qvtest::countOf(later.log, "\n"), failing != 0 ? 2u : 1u) << start << later.log;
    expectUnclaimedLines(later.log, start);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "a lock file made through the link";
}

const char* lockTroubleName(LockTrouble trouble) {
  constexpr const char* names[] = {"NoLocks", "NotSupported", "NoLockCall", "Folder", "DanglingLink"};
  return names[int(trouble)];
}
void PrintTo(LockTrouble trouble, std::ostream* os) { *os << lockTroubleName(trouble); }

INSTANTIATE_TEST_SUITE_P(Locks, DataFolderBadLockTest,
                         testing::Values(LockTrouble::NoLocks, LockTrouble::NotSupported, LockTrouble::NoLockCall,
                                         LockTrouble::FolderInPlace, LockTrouble::DanglingLink),
                         [](const auto& info) { return std::string(lockTroubleName(info.param)); });

// Catches copies of the program started together after a new build (a
// script or a launcher starting two) meeting one another at the stamp: one
// read the other's momentary claim while it cleared a cache, or its caches
// open once renewed, as "open in another copy" and ran without that cache,
// and its partial stamp, written over the other's full one, made the next
// start clear the caches the other had filled with this build's pipelines.
// Copies released together (0-1 ms apart; one killed in some rounds) each
// store in both caches without a word but the one clear; the next start
// clears nothing, loads every row they stored and nothing of the old build.
class DataFolderCopiesTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DataFolderCopiesTest, StartedTogetherAfterANewBuildEachUsesBothCaches) {
  const auto [copies, killOne] = GetParam();
  constexpr uint8_t kOldBuild = 200, kNext = 100;
  qvtest::TempDir dir;
  const fs::path data = dir / "data", reports = dir / "reports", stamp = data / "shader_cache.stamp";
  fs::create_directory(reports);
  kestrel::test::run_rounds([&](int round) {
    const uint32_t seed = uint32_t(round) * 7919u + uint32_t(copies * 2 + killOne);
    SCOPED_TRACE(fmt::format("round {}, seed {}", round, seed));
    fs::remove_all(data);
    fs::create_directory(data);
    qvtest::writeText(stamp.string(), shaderCacheStamp());
    startWithCaches(data, kOldBuild, 0);  // another build's run
    qvtest::writeText(stamp.string(), "shaders:" + std::string(32, '0'));
    const auto outcomes = kestrel::test::run_copies(
        copies, killOne, seed, reports,
        [&](int i) {
          const CacheStart start = useCaches(data, uint8_t(1 + i), 0);
          const bool quiet = qvtest::countOf(start.log, "warn]") + qvtest::countOf(start.log, "error]") == 0;
          if (!start.stored || !quiet) std::fprintf(stderr, "copy %d:\n%s", i, start.log.c_str());
          return start.stored && quiet;
        },
        std::chrono::milliseconds(1));
    std::vector<int64_t> stored;
    for (int i = 0; i < int(outcomes.size()); ++i) {
      const kestrel::test::CopyOutcome& o = outcomes[i];
      if (o.killed) continue;
      EXPECT_TRUE(o.reported) << "copy " << i << " hung or crashed";
      // Copies writing at once on a busy machine may wait past SQLite's own wait.
      const bool locked = std::any_of(o.lines.begin(), o.lines.end(), [](const auto& l) {
        return l.text.find("is in use by another program") != std::string::npos;
      });
      EXPECT_TRUE(o.cacheWorked || locked) << "copy " << i << " went without a cache (see its lines above)";
      if (o.cacheWorked) stored.push_back(1 + i);
    }
    const CacheStart next = startWithCaches(data, kNext, kOldBuild);
    EXPECT_EQ(qvtest::countOf(next.log, "new build"), 0u) << "the next start cleared again:\n" << next.log;
    EXPECT_FALSE(next.blobFound) << "the old build's blob kept";
    EXPECT_EQ(qvtest::readText(stamp.string()), shaderCacheStamp());
    const std::vector<int64_t> rows =
        qvtest::sqlite_ints(data / "pipeline_cache.db", "SELECT hash FROM pipeline_cache");
    EXPECT_EQ(next.pipelineRows + 1, rows.size()) << "the next start did not load what the copies stored";
    const auto has = [&](int64_t tag) { return std::find(rows.begin(), rows.end(), tag) != rows.end(); };
    for (const int64_t tag : stored) EXPECT_TRUE(has(tag)) << "the row of copy " << tag - 1 << " is gone";
    EXPECT_FALSE(has(kOldBuild)) << "the old build's row kept";
  });
}

INSTANTIATE_TEST_SUITE_P(Rounds, DataFolderCopiesTest, testing::Combine(testing::Values(2, 3), testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "Copies" +
                                  (std::get<1>(info.param) ? "OneKilled" : "");
                         });

// Puts a socket at `path`: a file there that no one can open.
bool placeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

// Catches a start that cannot check a cache's claim (where locks work, so
// another copy may hold it) removing the cache, or saying the lock file
// "cannot be made" where it is there: the cache is left with one line that
// says what failed on which file, and the stamp stays not this build's. In a
// folder that cannot be written, a line says too that the note of the
// caches cleared (the one not there) cannot be written.
TEST(DataFolder, StampLeavesACacheWhoseClaimCannotBeChecked) {
  enum class Trouble { LockRefused, LockFileUnopenable, FolderReadOnly };
  struct Case {
    Trouble trouble;
    const char* line;  // its start, before the lock file's path
    size_t lines;
  };
  const Case cases[] = {
      {Trouble::LockRefused, "new build: cannot lock '", 1},
      {Trouble::LockFileUnopenable, "new build: cannot open '", 1},
      {Trouble::FolderReadOnly, "new build: cannot make '", 2},
  };
  const std::string old = "shaders:" + std::string(32, '0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    qvtest::TempDir dir;
    const fs::path stamp = dir / "shader_cache.stamp";
    qvtest::writeText(stamp.string(), old);
    const std::string cache = (dir / "dawn_cache.db").string();
    qvtest::writeText(cache, "cache");
    std::string log;
    {
      std::optional<qvtest::LocksFail> locksFail;
      if (c.trouble == Trouble::LockRefused) locksFail.emplace(ENOMEM);
      if (c.trouble == Trouble::LockFileUnopenable) {
        ASSERT_TRUE(placeSocket(cache + ".lock"));
      }
      if (c.trouble == Trouble::FolderReadOnly) {
        fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
      }
      const qvtest::FilePermissionsEnforced enforced;
      log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
    }
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_EQ(qvtest::countOf(log, "\n"), c.lines) << log;
    EXPECT_EQ(qvtest::countOf(log, c.line + cache + ".lock' ("), 1u) << log;
    EXPECT_NE(qvtest::readText(stamp.string()), shaderCacheStamp());
  }
}

// Catches a new build's start in a data folder the player cannot write into
// saying it cleared the shader caches and writing the new stamp while both
// caches stay (the removals' errors were ignored): it says each cache could
// not be cleared, and the old stamp stays, so that a start that can clear
// them does. With no caches there, a stamp that cannot be written is said.
TEST(DataFolder, StampStaysWhenTheCachesCannotBeCleared) {
  const std::string old = "shaders:" + std::string(32, '0');
  for (const bool caches : {true, false}) {
    SCOPED_TRACE(caches ? "caches there" : "no caches");
    qvtest::TempDir dir;
    const fs::path stamp = dir / "shader_cache.stamp";
    qvtest::writeText(stamp.string(), old);
    if (caches) {
      for (const char* name : {"pipeline_cache.db", "dawn_cache.db"}) {
        qvtest::writeText((dir / name).string(), "cache");
        qvtest::writeText((dir / name).string() + ".lock", "");  // made by an earlier run
      }
    } else {
      fs::permissions(stamp, fs::perms::owner_write, fs::perm_options::remove);
    }
    std::string log;
    fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
      const qvtest::FilePermissionsEnforced enforced;
      log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
    }
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    if (caches) {
      for (const char* name : {"pipeline_cache.db", "dawn_cache.db"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_EQ(qvtest::countOf(log, "cannot clear '" + (dir / name).string() + "'"), 1u) << log;
      }
    }
    EXPECT_EQ(qvtest::countOf(log, "\n"), caches ? 2u : 1u) << log;
    EXPECT_EQ(qvtest::countOf(log, "cannot write '" + stamp.string() + "'"), caches ? 0u : 1u) << log;
    EXPECT_EQ(qvtest::countOf(log, "info] new build: cleared the shader caches"), 0u) << log;
    EXPECT_EQ(qvtest::readText(stamp.string()), old);
  }
}

// Catches back-end names mapped to the wrong library value.
TEST(Startup, BackendNames) {
  EXPECT_EQ(backendFromName("auto"), KestrelBackend_D3D11);
  EXPECT_EQ(backendFromName("d3d11"), KestrelBackend_D3D11);
  EXPECT_EQ(backendFromName("d3d12"), KestrelBackend_D3D12);
  EXPECT_EQ(backendFromName("vulkan"), KestrelBackend_Vulkan);
  EXPECT_EQ(backendFromName("Vulkan"), KestrelBackend_D3D11);
}

// Catches window sizes from the wrong setting, and the precompile child
// opening a full-size or full-screen window.
TEST(Startup, KestrelConfigFromSettings) {
  ScopedEnv backend("PSQT_BACKEND", nullptr);
  settings() = Settings{};
  settings().window_width = 0;
  settings().window_height = 900;
  settings().fullscreen = true;
  settings().backend = "vulkan";
  const std::string folder = "/data/";
  const KestrelConfig game = makeKestrelConfig(folder, false);
  EXPECT_EQ(game.windowWidth, 1280);
  EXPECT_EQ(game.windowHeight, 900);
  EXPECT_TRUE(game.startFullscreen);
  EXPECT_EQ(game.desiredBackend, KestrelBackend_Vulkan);
  EXPECT_EQ(game.msaaSamples, 4u);
  EXPECT_STREQ(game.configPath, "/data/");
  EXPECT_STREQ(game.appName, "Quillon Vesper");
  const KestrelConfig child = makeKestrelConfig(folder, true);
  EXPECT_EQ(child.windowWidth, 640);
  EXPECT_EQ(child.windowHeight, 360);
  EXPECT_FALSE(child.startFullscreen);
  settings() = Settings{};
}

// Catches a window made at a size the start then changes: with no size set,
// it is made at the fit to the display it opens on.
TEST(Startup, UnsizedWindowIsMadeAtItsFitToTheDisplay) {
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
  settings() = Settings{};
  settings().window_width = 0;
  settings().window_height = 0;
  SDL_Rect usable;
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) << SDL_GetError();
  for (const bool widescreen : {false, true}) {
    settings().widescreen = widescreen;
    const KestrelConfig game = makeKestrelConfig("/data/", false);
    const WindowFit fit = fitWindowSize(usable.w, usable.h, widescreen);
    EXPECT_EQ(game.windowWidth, fit.width) << widescreen;
    EXPECT_EQ(game.windowHeight, fit.height) << widescreen;
  }
  settings() = Settings{};
}

// Catches a window size larger than the display taken as set (window_width
// = 100000 gave a surface beyond the device's textures: a black window for
// good): it is fitted, with one line in the log; a size the display holds
// is kept.
TEST(Startup, WindowLargerThanTheDisplayIsFitted) {
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  SDL_Rect bounds, usable;
  ASSERT_TRUE(SDL_GetDisplayBounds(display, &bounds) && SDL_GetDisplayUsableBounds(display, &usable));
  settings() = Settings{};
  const WindowFit fit = fitWindowSize(usable.w, usable.h, settings().widescreen);
  const struct {
    int width, height;
    bool fitted;
  } cases[] = {{100000, 720, true}, {800, bounds.h + 1, true}, {bounds.w, bounds.h, false}, {800, 600, false}};
  for (const auto& c : cases) {
    settings().window_width = c.width;
    settings().window_height = c.height;
    EXPECT_EQ(windowNeedsFit(display), c.fitted) << c.width << "x" << c.height;
    KestrelConfig game{};
    const std::string log = qvtest::captureLog([&] { game = makeKestrelConfig("/data/", false); });
    EXPECT_EQ(game.windowWidth, c.fitted ? fit.width : c.width) << c.width << "x" << c.height;
    EXPECT_EQ(game.windowHeight, c.fitted ? fit.height : c.height) << c.width << "x" << c.height;
    EXPECT_EQ(qvtest::countOf(log, "is larger than the display"), c.fitted ? 1u : 0u) << log;
  }
  settings() = Settings{};
}

// Catches the fit ignoring the width limit or the aspect.
TEST(Startup, WindowFit) {
  EXPECT_EQ(fitWindowSize(1920, 1040, true).height, 884);
  EXPECT_EQ(fitWindowSize(1920, 1040, true).width, 1571);
  EXPECT_EQ(fitWindowSize(1920, 1040, false).width, 1178);
  const WindowFit narrow = fitWindowSize(1000, 1040, true);
  EXPECT_EQ(narrow.width, 900);
  EXPECT_EQ(narrow.height, 506);
}

}  // namespace
