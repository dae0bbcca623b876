// Start-up's pure pieces: the data folder, the shader-cache stamp, the back
// end names, the library's configuration and the first window size.
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/main/data_folder.h"
#include "app/main/startup.h"
#include "app/settings.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/capture_log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_permissions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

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
// that clears them.
TEST(DataFolder, StampClearsStaleCaches) {
  const std::string& stamp = shaderCacheStamp();
  ASSERT_EQ(stamp.size(), 40u);
  ASSERT_EQ(stamp.rfind("shaders:", 0), 0u);
  const char* caches[] = {"pipeline_cache.db", "pipeline_cache.db-shm", "pipeline_cache.db-wal",
                          "dawn_cache.db",     "dawn_cache.db-shm",     "dawn_cache.db-wal"};
  for (const std::string& old : {std::string(), stamp + "\n", stamp.substr(0, 39) + "x", stamp}) {
    qvtest::TempDir dir;
    for (const char* name : caches) qvtest::writeText((dir / name).string(), "cache");
    if (!old.empty()) qvtest::writeText((dir / "shader_cache.stamp").string(), old);
    checkShaderCacheStamp(dir.path().string());
    for (const char* name : caches) EXPECT_EQ(fs::exists(dir / name), old == stamp) << name << " after '" << old << "'";
    EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), stamp);
  }
}

// Catches a new build's start removing the cache of a running copy of
// another build (that copy went on writing into the removed file, then took
// the fresh cache at the path for its own, old rows and all): a cache file
// another copy has open is left to it with one line, the stamp stays old so
// that a later start clears it, and a cache no copy has open is cleared.
TEST(DataFolder, StampLeavesACacheAnotherCopyHasOpen) {
  qvtest::TempDir dir;
  const std::string old = "shaders:" + std::string(32, '0');
  ASSERT_NE(old, shaderCacheStamp());
  qvtest::writeText((dir / "shader_cache.stamp").string(), old);
  qvtest::writeText((dir / "dawn_cache.db").string(), "cache");
  const std::string held = (dir / "pipeline_cache.db").string();
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {  // the other copy: its cache open, a row written
    ::close(ready[0]);
    ::close(release[1]);
    kestrel::gfx::CacheFileClaim claim;
    sqlite3* db = nullptr;
    const char* rows = "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);";
    const bool open = kestrel::gfx::open_cache_database(held, claim, kestrel::LogModule{"other"}, &db) ==
                          kestrel::gfx::CacheFile::Own &&
                      kestrel::gfx::sqlite_exec(db, rows);
    const char answer = open ? 'y' : 'n';
    char end;
    if (::write(ready[1], &answer, 1) == 1) {
      while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = 0;
  const bool told = ::read(ready[0], &answer, 1) == 1;  // none when it ended without a word
  const std::string log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
  ::close(release[1]);  // the other copy ends
  int status = 0;
  ASSERT_TRUE(qvtest::waitOrKill(other, &status, std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  ::close(ready[0]);
  ASSERT_TRUE(told && answer == 'y');
  for (const char* kept : {"", "-wal", "-shm"}) EXPECT_TRUE(fs::exists(held + kept)) << kept;
  EXPECT_FALSE(fs::exists(dir / "dawn_cache.db"));
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), old);
  EXPECT_EQ(qvtest::countOf(log, "\n"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, held + "' is open in another copy of the program"), 1u) << log;

  checkShaderCacheStamp(dir.path().string());  // a later start
  for (const char* gone : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(held + gone)) << gone;
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), shaderCacheStamp());
}

enum class BadLock { Folder, DanglingLink };

class DataFolderBadLockTest : public testing::TestWithParam<BadLock> {};

// Catches a cache whose lock file cannot be made (a folder in its place, a
// dangling link) opened unclaimed without a word, then removed by a new
// build's start from under the copy that has it open (which lost its rows
// and said another copy had set it aside), and a lock file made through a
// link where it leads: the copy says once that it runs unclaimed, naming the
// lock file; the start leaves the file, saying why, and keeps the old stamp.
TEST_P(DataFolderBadLockTest, AStartLeavesACacheWhoseClaimCannotBeChecked) {
  qvtest::TempDir dir;
  const std::string old = "shaders:" + std::string(32, '0');
  qvtest::writeText((dir / "shader_cache.stamp").string(), old);
  const std::string held = (dir / "pipeline_cache.db").string();
  const std::string lock = held + ".lock";
  const fs::path elsewhere = dir / "elsewhere" / "made.lock";
  if (GetParam() == BadLock::Folder) {
    fs::create_directory(lock);
  } else {
    fs::create_directory(elsewhere.parent_path());
    fs::create_symlink(elsewhere, lock);
  }
  kestrel::gfx::CacheFileClaim claim;
  sqlite3* db = nullptr;
  {
    kestrel::test::LogCapture log;
    for (int open = 0; open < 2; ++open) {
      if (db) sqlite3_close(db);
      ASSERT_EQ(kestrel::gfx::open_cache_database(held, claim, kestrel::LogModule{"copy"}, &db),
                kestrel::gfx::CacheFile::Own);
    }
    ASSERT_TRUE(kestrel::gfx::sqlite_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    ASSERT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
    EXPECT_NE(log.warnings()[0].find("'" + lock + "'"), std::string::npos) << log.warnings()[0];
  }
  const std::string log = qvtest::captureLog([&] { checkShaderCacheStamp(dir.path().string()); });
  EXPECT_EQ(qvtest::countOf(log, "\n"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "'" + lock + "'"), 1u) << log;
  for (const char* kept : {"", "-wal", "-shm"}) EXPECT_TRUE(fs::exists(held + kept)) << kept;
  EXPECT_EQ(qvtest::readText((dir / "shader_cache.stamp").string()), old);
  EXPECT_FALSE(kestrel::gfx::cache_database_moved(db));
  bool found = false;
  EXPECT_TRUE(kestrel::gfx::sqlite_exec(db, "SELECT x FROM t", &found) && found);
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "a lock file made through the link";
  sqlite3_close(db);
  claim.release();
}

INSTANTIATE_TEST_SUITE_P(Locks, DataFolderBadLockTest, testing::Values(BadLock::Folder, BadLock::DanglingLink),
                         [](const auto& info) { return info.param == BadLock::Folder ? "Folder" : "DanglingLink"; });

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
