// The pipeline cache database: schema, prune, load order and filters, the
// upsert's first-frame rule, the seed merge through its read-only VFS, and
// files the cache cannot use. Fixtures are written with the sqlite3 tool.
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_cache_log.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "kestrel/gx/shader_info.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "tests/kestrel/gfx/cache_copies.h"
#include "tests/kestrel/gfx/pipeline/pipeline_cache_fixture.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/file_permissions.h"
#include "tests/support/lock_failure_spy.h"
#include "tests/support/quit_requests.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace kestrel::gfx {
namespace {

using qvtest::sqlite_cli;
using qvtest::sqlite_ints;

constexpr const char* kSchema =
    "CREATE TABLE kestrel_schema(value INTEGER); INSERT INTO kestrel_schema VALUES (1);"
    "CREATE TABLE pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version INTEGER NOT NULL,"
    " config_size INTEGER NOT NULL, config BLOB NOT NULL, first_frame_used INTEGER NOT NULL,"
    " PRIMARY KEY (type, hash));";

// A configuration blob: the version word, then bytes from `fill`.
std::vector<uint8_t> config_bytes(uint32_t version, size_t size, uint8_t fill) {
  std::vector<uint8_t> v(size, fill);
  std::memcpy(v.data(), &version, std::min<size_t>(4, size));
  return v;
}

std::string row_sql(int type, int64_t hash, int version, const std::vector<uint8_t>& config, int64_t frame,
                    int64_t size = -2) {
  return fmt::format("INSERT INTO pipeline_cache VALUES ({}, {}, {}, {}, {}, {});", type, hash, version,
                     size == -2 ? int64_t(config.size()) : size, qvtest::sql_blob(config.data(), config.size()), frame);
}

PipelineCacheRow make_row(uint8_t type, uint64_t hash, uint32_t version, const std::vector<uint8_t>& config,
                          uint32_t frame) {
  PipelineCacheRow row;
  row.type = type;
  row.hash = hash;
  row.configVersion = version;
  row.config.append(config.data(), config.size(), 0);
  row.firstFrameUsed = frame;
  return row;
}

struct Loaded {
  uint8_t fill;
  uint32_t frame;
  bool operator==(const Loaded&) const = default;
};

class PipelineCacheDbTest : public PipelineCacheFixture {
 protected:
  // The configurations of `layout` in load order, by their fill byte.
  std::vector<Loaded> load(const StoredConfigLayout& layout) {
    std::vector<Loaded> out;
    detail::load_stored_configs(layout, [&](const uint8_t* config, size_t size, uint32_t frame) {
      out.push_back({config[size - 1], frame});
    });
    return out;
  }

  // Eight GX rows (hash and fill i, frame i) with page `page` of table or
  // index `name` damaged, the file's first page intact; the damaged bytes.
  // A file the program wrote last is in write-ahead-log mode (`wal`).
  std::string write_damaged_cache(const char* name, size_t page, bool wal = false) {
    std::string sql = std::string(wal ? "PRAGMA journal_mode=WAL;" : "") + kSchema +
                      "CREATE INDEX pipeline_cache_load_order_idx ON pipeline_cache(type, config_version, "
                      "first_frame_used);";
    for (int i = 1; i <= 8; ++i) sql += row_sql(1, i, 13, config_bytes(13, 2776, uint8_t(i)), i);
    EXPECT_TRUE(sqlite_cli(db(), sql));
    const std::vector<int64_t> pages = qvtest::database_pages(db(), name);
    EXPECT_GT(pages.size(), page);
    EXPECT_TRUE(pages.size() > page && qvtest::damage_database_page(db(), pages[page]));
    return qvtest::readText(db());
  }

  // The one warning a damaged cache gives.
  static void expect_one_damage_line(const test::LogCapture& log) {
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("is damaged"), std::string::npos) << warnings[0];
  }

  static bool logged(const test::LogCapture& log, uint32_t level, const std::string& text) {
    return std::any_of(log.logged().begin(), log.logged().end(), [&](const test::LoggedLine& l) {
      return l.level == level && l.module == "kestrel::gfx::pipeline_cache" && l.text == text;
    });
  }
};

// Catches a missing schema, table or index on a new file, and a seed that is
// required: a missing seed is only an info line.
TEST_F(PipelineCacheDbTest, ANewFileGetsTheSchemaAndNoSeedIsFine) {
  test::LogCapture log;
  ASSERT_TRUE(open_pipeline_cache_db());
  EXPECT_EQ(load_pipeline_cache(), 0u);
  EXPECT_TRUE(logged(log, 1, fmt::format("No bundled initial pipeline cache found at '{}'", seed().string())));
  EXPECT_EQ(sqlite_ints(db(), "SELECT value FROM kestrel_schema"), std::vector<int64_t>{1});
  EXPECT_EQ(sqlite_ints(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'pipeline_cache_load_order_idx'"),
            std::vector<int64_t>{1});
  EXPECT_FALSE(pipeline_cache_disabled());
}

// Catches rows of another schema version surviving the open.
TEST_F(PipelineCacheDbTest, AnotherSchemaVersionIsEmptiedAtOpen) {
  ASSERT_TRUE(sqlite_cli(db(), std::string(kSchema) + "UPDATE kestrel_schema SET value = 0;" +
                                   row_sql(1, 5, 13, config_bytes(13, 2776, 1), 0)));
  ASSERT_TRUE(open_pipeline_cache_db());
  EXPECT_EQ(sqlite_ints(db(), "SELECT value FROM kestrel_schema"), std::vector<int64_t>{1});
  EXPECT_EQ(sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{0});
}

// Catches a wrong prune (older versions stay, or current ones go), rows of a
// wrong size or version word being loaded, and loads out of first-use order.
TEST_F(PipelineCacheDbTest, PrunesOldVersionsAndLoadsInFirstUseOrder) {
  std::string sql = kSchema;
  sql += row_sql(1, 1, 12, config_bytes(12, 2776, 1), 0);   // older version: deleted
  sql += row_sql(1, 2, 13, config_bytes(13, 2775, 2), 0);   // short blob: ignored, kept
  sql += row_sql(1, 3, 13, config_bytes(12, 2776, 3), 0);   // wrong version word: ignored
  sql += row_sql(1, 4, 13, config_bytes(13, 2776, 4), 9);
  sql += row_sql(1, 5, 13, config_bytes(13, 2776, 5), 2);
  sql += row_sql(1, 6, 13, config_bytes(13, 2776, 6), 2);   // same frame: insertion order
  sql += row_sql(1, 7, 13, config_bytes(13, 2776, 7), 4294967295);
  sql += row_sql(0, 1, 4, config_bytes(4, 8, 8), 0);        // older clear version: deleted
  sql += row_sql(0, 2, 5, config_bytes(5, 8, 9), 3);
  sql += row_sql(0, 3, 6, config_bytes(6, 8, 10), 0);      // newer version: not loaded, kept
  ASSERT_TRUE(sqlite_cli(db(), sql));
  EXPECT_EQ(load_pipeline_cache(), 5u);
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache WHERE type = 1 ORDER BY hash"),
            (std::vector<int64_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache WHERE type = 0 ORDER BY hash"),
            (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{5, 2}, {6, 2}, {4, 9}, {7, 4294967295u}}));
  EXPECT_EQ(load(kClearConfigLayout), (std::vector<Loaded>{{9, 3}}));
}

// A GX configuration no pipeline can be made from: every feature that takes
// room in the uniform block at once, past its maximum.
gx::PipelineConfig oversized_config() {
  gx::PipelineConfig c;
  gx::ShaderConfig& s = c.shaderConfig;
  s.flags = 1 | gx::ShaderFlag_ZFreeze;  // lines
  s.fogType = 2;
  s.numTevStages = 16;
  s.numIndStages = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    s.channels[i].lightingEnabled = 1;
    s.channels[i].ambSrc = 0;
    s.channels[i].matSrc = 0;
    s.indStages[i] = {uint8_t(i), uint8_t(i), 0, 0};
  }
  for (uint32_t n = 0; n < 16; ++n) {
    gx::TevStageConfig& t = s.tevStages[n];
    t.colorIn[0] = 8;                      // texture colour
    t.colorIn[1] = uint8_t(2 * (n % 4));   // a TEV register
    t.colorIn[2] = 10;                     // rasterised colour
    t.colorIn[3] = 14;                     // konst
    t.kcSel = uint8_t(12 + n % 4);
    t.channel = n % 2 ? 5 : 4;
    t.texMap = uint8_t(n % 8);
    t.texCoord = uint8_t(n % 8);
    t.indStage = uint8_t(n % 4);
    t.indMtx = uint8_t(1 + n % 3);
  }
  for (uint32_t n = 0; n < 8; ++n) {
    s.texGens[n].src = 4;
    s.texGens[n].postMtx = 64;
  }
  return c;
}

// Catches a damaged row (a configuration whose uniform block exceeds the
// maximum) ending the process when the warm-up compiles it: it is skipped at
// load with one warning, and the rows beside it still load.
TEST_F(PipelineCacheDbTest, DamagedRowsAreSkippedWithOneWarning) {
  const gx::PipelineConfig damaged = oversized_config();
  ASSERT_GT(gx::build_shader_info(damaged.shaderConfig).uniformSize, gx::kMaxUniformSize);
  std::vector<uint8_t> bytes(sizeof damaged);
  std::memcpy(bytes.data(), &damaged, sizeof damaged);
  std::string sql = kSchema;
  sql += row_sql(1, 1, 13, bytes, 0);
  sql += row_sql(1, 2, 13, bytes, 1);
  const gx::PipelineConfig plain;
  std::memcpy(bytes.data(), &plain, sizeof plain);
  sql += row_sql(1, 3, 13, bytes, 2);
  ASSERT_TRUE(sqlite_cli(db(), sql));
  test::LogCapture log;
  EXPECT_EQ(load_pipeline_cache(), 1u);
  EXPECT_TRUE(logged(log, 2, "Skipped 2 damaged pipeline cache rows of type 1"));
  EXPECT_FALSE(pipeline_cache_disabled());
  EXPECT_FALSE(build_shader_source(damaged.shaderConfig, 0, 1, -1));  // a live one makes no module either
}

// Catches an upsert that loses the earlier first frame or keeps the old blob.
TEST_F(PipelineCacheDbTest, UpsertKeepsTheEarlierFrameAndTheNewBlob) {
  ASSERT_TRUE(open_pipeline_cache_db());
  const uint64_t hash = 0xF000'0000'0000'0001ull;  // stored as a negative integer
  ASSERT_TRUE(upsert_pipeline_cache_row(make_row(1, hash, 13, config_bytes(13, 2776, 1), 7)));
  ASSERT_TRUE(upsert_pipeline_cache_row(make_row(1, hash, 13, config_bytes(13, 2776, 2), 9)));
  EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{2, 7}}));
  ASSERT_TRUE(upsert_pipeline_cache_row(make_row(1, hash, 13, config_bytes(13, 2776, 3), 3)));
  EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{3, 3}}));
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache"), std::vector<int64_t>{int64_t(hash)});
}

// Catches seed rows that should be refused getting in, valid ones being lost,
// a second merge changing anything, and the seed file being written.
TEST_F(PipelineCacheDbTest, SeedMergesValidRowsAndCountsTheRest) {
  std::string sql = kSchema;
  sql += row_sql(1, 1, 13, config_bytes(13, 2776, 1), 5);
  sql += row_sql(0, 2, 5, config_bytes(5, 8, 2), 0);
  sql += row_sql(300, 3, 13, config_bytes(13, 2776, 3), 0);             // type beyond 255
  sql += row_sql(-1, 4, 13, config_bytes(13, 2776, 3), 0);              // negative type
  sql += row_sql(1, 5, -1, config_bytes(13, 2776, 3), 0);               // negative version
  sql += row_sql(1, 6, 13, config_bytes(13, 2776, 3), 0, -5);           // negative size
  sql += row_sql(1, 7, 13, config_bytes(13, 2776, 3), 0, 2000);         // size differs from the blob
  sql += row_sql(1, 8, 13, config_bytes(13, 2776, 3), 4294967296);      // frame beyond 32 bits
  sql += row_sql(1, 9, 13, config_bytes(13, 2776, 3), -1);              // negative frame
  ASSERT_TRUE(sqlite_cli(seed(), sql));
  const std::string seedBefore = qvtest::readText(seed());
  {
    test::LogCapture log;
    ASSERT_TRUE(open_pipeline_cache_db());
    EXPECT_TRUE(logged(log, 1, fmt::format("Seeded pipeline cache from '{}' (2 rows merged, 7 rows skipped)",
                                           seed().string())));
  }
  // A later start with an earlier frame in the cache: the merge keeps it.
  close_pipeline_cache_db();
  reset_pipeline_cache_db();
  ASSERT_TRUE(sqlite_cli(db(), "UPDATE pipeline_cache SET first_frame_used = 1 WHERE hash = 1;"));
  EXPECT_EQ(load_pipeline_cache(), 2u);
  EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{1, 1}}));
  EXPECT_EQ(sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{2});
  EXPECT_EQ(qvtest::readText(seed()), seedBefore);
}

// Catches a bad seed taking the cache down: another schema, or a file that is
// not a database, is a warning and the cache stays on.
TEST_F(PipelineCacheDbTest, ABadSeedIsAWarningAndTheCacheStaysOn) {
  ASSERT_TRUE(sqlite_cli(seed(), std::string(kSchema) + "UPDATE kestrel_schema SET value = 2;"));
  {
    test::LogCapture log;
    ASSERT_TRUE(open_pipeline_cache_db());
    EXPECT_TRUE(logged(log, 2, fmt::format("Bundled pipeline cache '{}' does not use schema version 1",
                                           seed().string())));
  }
  close_pipeline_cache_db();
  reset_pipeline_cache_db();
  std::ofstream(seed(), std::ios::trunc | std::ios::binary) << std::string(5000, 'x');
  test::LogCapture log;
  ASSERT_TRUE(open_pipeline_cache_db());
  EXPECT_TRUE(std::any_of(log.logged().begin(), log.logged().end(), [](const test::LoggedLine& l) {
    return l.level == 2 && l.text.starts_with("Failed to read bundled pipeline cache schema from");
  }));
  EXPECT_FALSE(pipeline_cache_disabled());
}

// Catches the seed VFS allowing any write, or a short read that leaves old
// bytes in the buffer.
TEST_F(PipelineCacheDbTest, TheSeedVfsIsReadOnly) {
  ASSERT_EQ(register_pipeline_cache_vfs(), SQLITE_OK);
  ASSERT_TRUE(sqlite_cli(seed(), kSchema));
  sqlite3* rw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(seed().c_str(), &rw, SQLITE_OPEN_READWRITE, kPipelineCacheVfsName), SQLITE_CANTOPEN);
  sqlite3_close(rw);

  sqlite3_vfs* vfs = sqlite3_vfs_find(kPipelineCacheVfsName);
  ASSERT_NE(vfs, nullptr);
  EXPECT_EQ(vfs->xDelete(vfs, seed().c_str(), 0), SQLITE_READONLY);
  std::vector<uint8_t> storage(vfs->szOsFile);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int outFlags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, seed().c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags), SQLITE_OK);
  EXPECT_EQ(outFlags, SQLITE_OPEN_READONLY);
  sqlite3_int64 size = 0;
  ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(uint64_t(size), std::filesystem::file_size(seed()));
  std::vector<uint8_t> buffer(64, 0xEE);
  EXPECT_EQ(file->pMethods->xRead(file, buffer.data(), 64, size - 16), SQLITE_IOERR_SHORT_READ);
  EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(file->pMethods->xWrite(file, buffer.data(), 16, 0), SQLITE_READONLY);
  EXPECT_EQ(file->pMethods->xTruncate(file, 0), SQLITE_READONLY);
  EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  EXPECT_EQ(vfs->xOpen(vfs, seed().c_str(), file, SQLITE_OPEN_READWRITE, &outFlags), SQLITE_CANTOPEN);
}

// Catches a crash or lost data on a file the cache cannot use: it is switched
// off, rows queued for it are dropped, and the file stays as it was.
TEST_F(PipelineCacheDbTest, AForeignFileDisablesTheCacheAndIsLeftAlone) {
  ASSERT_TRUE(sqlite_cli(db(), "CREATE TABLE scores(name TEXT, points INTEGER);"
                               "INSERT INTO scores VALUES ('ada', 3);"));
  const std::string before = qvtest::readText(db());
  test::LogCapture log;
  EXPECT_EQ(load_pipeline_cache(), 0u);
  EXPECT_TRUE(pipeline_cache_disabled());
  EXPECT_FALSE(start_pipeline_cache_writer());
  queue_pipeline_cache_write(make_row(1, 1, 13, config_bytes(13, 2776, 1), 0));
  EXPECT_EQ(std::count_if(log.logged().begin(), log.logged().end(),
                          [](const test::LoggedLine& l) { return l.level >= 3; }),
            1);
  EXPECT_EQ(qvtest::readText(db()), before);
}

// Catches the cache opening another build's file that a start left to the
// copy of the program that has it open (it would load that build's
// configurations and write this build's into its cache): the cache stays off
// for the whole run, a new graphics start included, without a line of its
// own (the start said so), and the file stays as it was.
TEST_F(PipelineCacheDbTest, AnotherBuildsFileLeftToItsCopyStaysShut) {
  ASSERT_TRUE(sqlite_cli(db(), kSchema + row_sql(1, 1, 13, config_bytes(13, 2776, 1), 0)));
  ASSERT_NO_FATAL_FAILURE(test::leave_to_another_copy(db()));
  const std::string before = qvtest::readText(db());
  test::LogCapture log;
  for (int start = 0; start < 2; ++start) {
    reset_pipeline_cache_db();
    EXPECT_EQ(load_pipeline_cache(), 0u);
    EXPECT_TRUE(pipeline_cache_disabled());
    EXPECT_FALSE(start_pipeline_cache_writer());
  }
  EXPECT_TRUE(log.logged().empty()) << log.logged().front().text;
  EXPECT_EQ(qvtest::readText(db()), before);
}

// Catches a damaged cache whose claim cannot be taken reported as a file that
// cannot be moved ("Cannot move damaged 'pipeline_cache.db' aside: Is a
// directory"), and one off at every start where no copy can claim it (a file
// system without locks, a folder in its lock file's place): refused, another
// copy may have it open unseen, so it is left and the cache is off for this
// run; where no claim is possible it is set aside and the cache starts afresh.
TEST_F(PipelineCacheDbTest, ADamagedFileWhoseClaimCannotBeTakenIsSetAsideOnlyWhereNoCopyCanClaimIt) {
  enum class Trouble { LockFolder, NoLocks, LockRefused };
  for (const Trouble trouble : {Trouble::LockFolder, Trouble::NoLocks, Trouble::LockRefused}) {
    SCOPED_TRACE(static_cast<int>(trouble));
    close_pipeline_cache_db();
    reset_pipeline_cache_db();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("pipeline_cache.db")) std::filesystem::remove_all(entry.path());
    }
    const std::string damaged = write_damaged_cache("pipeline_cache", 0, true);
    const std::string lock = db().string() + ".lock";
    std::optional<qvtest::LocksFail> locksFail;
    if (trouble == Trouble::LockFolder) std::filesystem::create_directory(lock);
    if (trouble == Trouble::NoLocks) locksFail.emplace(ENOLCK);
    if (trouble == Trouble::LockRefused) locksFail.emplace(ENOMEM);
    test::LogCapture log;
    EXPECT_EQ(load_pipeline_cache(), 0u);
    const bool setAside = trouble != Trouble::LockRefused;
    EXPECT_EQ(pipeline_cache_disabled(), !setAside);
    EXPECT_EQ(qvtest::readText(db()) == damaged, !setAside) << "the damaged file was changed, or kept";
    EXPECT_EQ(std::filesystem::exists(db().string() + ".corrupt"), setAside);
    if (setAside) {
      EXPECT_TRUE(qvtest::readText(db().string() + ".corrupt") == damaged);
    }
    // The line on using the file unclaimed is said once a process, so only
    // the first case has it.
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_LE(warnings.size(), 2u) << testing::PrintToString(warnings);
    const std::string expected = setAside ? "' is damaged: kept as '" : "' is damaged, but cannot lock '" + lock + "'";
    EXPECT_NE(warnings.back().find(expected), std::string::npos) << warnings.back();
  }
}

class PipelineCacheLockedTest : public PipelineCacheDbTest {
 protected:
  void TearDown() override {
    set_cache_retry_delay(std::chrono::seconds(30));
    PipelineCacheDbTest::TearDown();
  }
};

// Catches a file locked by another running copy of the program switching the
// cache off for the process, or logging at every try: one warning, the file
// untouched while locked, and the rows of the wait written once it is free.
TEST_F(PipelineCacheLockedTest, WaitsWithOneWarningAndWritesOnceFree) {
  set_cache_retry_delay(std::chrono::milliseconds(0));  // every open tries again
  ASSERT_TRUE(sqlite_cli(db(), kSchema));
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &locker), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(locker, "BEGIN EXCLUSIVE; INSERT INTO kestrel_schema VALUES (9);"));
  const std::string before = qvtest::readText(db());
  test::LogCapture log;
  EXPECT_EQ(load_pipeline_cache(), 0u);
  EXPECT_FALSE(pipeline_cache_disabled());
  ASSERT_TRUE(start_pipeline_cache_writer());
  queue_pipeline_cache_write(make_row(1, 1, 13, config_bytes(13, 2776, 1), 0));
  EXPECT_EQ(qvtest::readText(db()), before);
  sqlite_exec(locker, "ROLLBACK");
  sqlite3_close(locker);
  stop_pipeline_cache_writer();
  close_pipeline_cache_db();
  EXPECT_EQ(sqlite_ints(db(), "SELECT COUNT(*) FROM pipeline_cache"), std::vector<int64_t>{1});
  EXPECT_EQ(std::count_if(log.logged().begin(), log.logged().end(),
                          [](const test::LoggedLine& l) { return l.level >= 2; }),
            1);
  EXPECT_TRUE(std::any_of(log.logged().begin(), log.logged().end(), [](const test::LoggedLine& l) {
    return l.level == 2 && l.text.find("is in use by another program") != std::string::npos;
  }));
}

enum class ClaimEnd { WaitPasses, QuitRequest };

class PipelineCacheClaimTest : public PipelineCacheDbTest, public testing::WithParamInterface<ClaimEnd> {
 protected:
  void TearDown() override {
    set_cache_claim_wait(std::chrono::seconds(3));
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
      SDL_FlushEvent(SDL_EVENT_QUIT);
      SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    PipelineCacheDbTest::TearDown();
  }
};

// Catches a start that waits for good on a cache file another copy of the
// program holds alone (one stopped in a debugger or by Ctrl-Z while it sets
// the file aside: a black window that SIGTERM ended only once the holder let
// go, or never): the wait gives up after a while, or at once on a quit
// request, which stays queued for the program's event pump; the start runs
// without the cache this once, with one line, and the file is left as it is.
// A holder still there after a minute is let go, so a wait without end fails
// the test rather than hanging it.
TEST_P(PipelineCacheClaimTest, AStartGivesUpAFileHeldAlone) {
  ASSERT_TRUE(sqlite_cli(db(), kSchema + row_sql(1, 1, 13, config_bytes(13, 2776, 1), 0)));
  const std::string before = qvtest::readText(db());
  const bool quit = GetParam() == ClaimEnd::QuitRequest;
  if (quit) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
    struct sigaction handling = {};
    sigaction(SIGTERM, nullptr, &handling);
    if (handling.sa_handler == SIG_DFL) GTEST_SKIP() << "SDL handles no SIGTERM here";
  }
  // Only the quit request can end the wait soon in its case.
  set_cache_claim_wait(quit ? std::chrono::minutes(10) : std::chrono::milliseconds(300));
  platform::FileLock stoppedCopy;
  ASSERT_EQ(stoppedCopy.tryTake(db().string() + ".lock", nullptr), platform::FileLock::Result::Taken);
  test::LogCapture log;
  std::atomic<bool> done{false}, letGo{false};
  const pthread_t waiter = pthread_self();
  std::thread holder([&] {
    if (!qvtest::waitUntil([&] { return done || log.has_line_with("waiting for it"); })) return;
    if (quit) qvtest::requestQuitUntil(waiter, done);
    if (qvtest::waitUntil([&] { return done.load(); }, std::chrono::minutes(1))) return;
    letGo = true;
    stoppedCopy.release();
  });
  const size_t loaded = load_pipeline_cache();
  done = true;
  holder.join();
  EXPECT_FALSE(letGo) << "the start waited until the holder let go";
  EXPECT_EQ(loaded, 0u);
  EXPECT_TRUE(pipeline_cache_disabled());
  EXPECT_FALSE(start_pipeline_cache_writer());
  EXPECT_TRUE(qvtest::readText(db()) == before) << "the file was changed";
  if (quit) {
    EXPECT_TRUE(SDL_HasEvent(SDL_EVENT_QUIT)) << "the quit request was swallowed";
    EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.warnings());
    EXPECT_TRUE(log.has_line_with("quit request"));
  } else {
    ASSERT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
    EXPECT_NE(log.warnings()[0].find("'" + db().string() + "' is still held by another copy"), std::string::npos)
        << log.warnings()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, PipelineCacheClaimTest, testing::Values(ClaimEnd::WaitPasses, ClaimEnd::QuitRequest),
                         [](const auto& info) { return info.param == ClaimEnd::QuitRequest ? "Quit" : "WaitPasses"; });

// Catches a damaged file that keeps the cache off at every start: it is kept
// as "pipeline_cache.db.corrupt" and the cache is made afresh and used.
TEST_F(PipelineCacheDbTest, ADamagedFileIsMovedAsideAndTheCacheRebuilt) {
  const std::string junk(4096, '\x5a');
  std::ofstream(db(), std::ios::binary) << junk;
  test::LogCapture log;
  EXPECT_EQ(load_pipeline_cache(), 0u);
  EXPECT_FALSE(pipeline_cache_disabled());
  EXPECT_EQ(qvtest::readText(db().string() + ".corrupt"), junk);
  EXPECT_EQ(sqlite_ints(db(), "SELECT value FROM kestrel_schema"),
            std::vector<int64_t>{int64_t(kPipelineCacheSchemaVersion)});
  expect_one_damage_line(log);
}

// Catches damage that the merge of the seed meets (its upserts read the
// primary key's index) keeping the cache off at every start: the file is set
// aside as on the other paths, and the seed is merged into the fresh cache
// and loaded, with one line for the damage.
TEST_F(PipelineCacheDbTest, DamageMetByTheSeedMergeStartsAfresh) {
  write_damaged_cache("sqlite_autoindex_pipeline_cache_1", 0);
  ASSERT_TRUE(sqlite_cli(seed(), std::string(kSchema) + row_sql(1, 50, 13, config_bytes(13, 2776, 50), 0)));
  test::LogCapture log;
  EXPECT_EQ(load_pipeline_cache(), 1u);
  EXPECT_FALSE(pipeline_cache_disabled());
  EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{50, 0}}));
  EXPECT_TRUE(std::filesystem::exists(db().string() + ".corrupt"));
  expect_one_damage_line(log);
}

class PipelineCacheReadOnlyTest : public PipelineCacheDbTest {};

// Catches a cache file the program may not write being left unread (the
// prune's or the seed's failed write switching it off) or failing at every
// write: its rows load, nothing is merged, pruned or written, no writer
// starts, and the start says so in one warning.
TEST_F(PipelineCacheReadOnlyTest, IsReadButNotWritten) {
  std::string sql = kSchema;
  sql += row_sql(1, 1, 12, config_bytes(12, 2776, 1), 0);  // an older version, pruned were it writable
  sql += row_sql(1, 2, 13, config_bytes(13, 2776, 2), 4);
  sql += row_sql(1, 3, 13, config_bytes(13, 2776, 3), 1);
  ASSERT_TRUE(sqlite_cli(db(), sql));
  ASSERT_TRUE(sqlite_cli(seed(), std::string(kSchema) + row_sql(1, 4, 13, config_bytes(13, 2776, 4), 0)));
  namespace fs = std::filesystem;
  fs::permissions(db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = qvtest::readText(db());
  test::LogCapture log;
  {
    qvtest::FilePermissionsEnforced enforced;
    ASSERT_TRUE(open_pipeline_cache_db());
    EXPECT_TRUE(pipeline_cache_read_only());
    prune_pipeline_cache_db();
    EXPECT_EQ(load(kGxConfigLayout), (std::vector<Loaded>{{3, 1}, {2, 4}}));
    EXPECT_FALSE(start_pipeline_cache_writer());
    queue_pipeline_cache_write(make_row(1, 5, 13, config_bytes(13, 2776, 5), 0));
    stop_pipeline_cache_writer();
    EXPECT_FALSE(pipeline_cache_disabled());
    close_pipeline_cache_db();
  }
  EXPECT_EQ(log.warnings(), std::vector<std::string>{fmt::format(
                          "'{}' is read-only: the pipeline cache is read but not written", db().string())});
  EXPECT_EQ(qvtest::readText(db()), before);
}

// Catches a damaged file the program may not write being moved aside and
// replaced by a writable one: it is left where it is, the cache is off, and
// the damage is one line.
TEST_F(PipelineCacheReadOnlyTest, ADamagedOneIsLeftWhereItIs) {
  write_damaged_cache("pipeline_cache", 4);
  namespace fs = std::filesystem;
  fs::permissions(db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = qvtest::readText(db());
  test::LogCapture log;
  {
    qvtest::FilePermissionsEnforced enforced;
    EXPECT_EQ(load_pipeline_cache(), 3u);  // the rows before the damage
    EXPECT_TRUE(pipeline_cache_disabled());
    EXPECT_FALSE(start_pipeline_cache_writer());
  }
  const std::vector<std::string> warnings = log.warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), fmt::format("'{}' is damaged and read-only: it is left as it is, and the cache is off",
                                         db().string()));
  EXPECT_EQ(warnings.size(), 2u);  // and the one that it is read-only
  EXPECT_EQ(qvtest::readText(db()), before);
  EXPECT_FALSE(fs::exists(db().string() + ".corrupt"));
}

struct DamagedPage {
  const char* name;  // the table or index one of whose pages is damaged
  size_t page;       // which of its pages, in file order
  size_t loaded;     // GX rows handed on before the damage is met
};
void PrintTo(const DamagedPage& d, std::ostream* os) { *os << d.name << " page " << d.page; }

class PipelineCacheDamagedPageTest : public PipelineCacheDbTest, public testing::WithParamInterface<DamagedPage> {};

// Catches damage inside a database (its first page intact) keeping the cache
// off at every start, whether the open, the prune, the load or the writer
// meets it: the file is kept as "pipeline_cache.db.corrupt", the rows read
// before the damage stay loaded, and a fresh cache takes the rows written
// afterwards.
TEST_P(PipelineCacheDamagedPageTest, IsMovedAsideAndTheCacheRebuilt) {
  const std::string damaged = write_damaged_cache(GetParam().name, GetParam().page);
  ASSERT_FALSE(HasFailure());
  test::LogCapture log;
  std::vector<Loaded> loaded;
  if (open_pipeline_cache_db()) {
    prune_pipeline_cache_db();
    loaded = load(kGxConfigLayout);
  }
  EXPECT_EQ(loaded.size(), GetParam().loaded);
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], (Loaded{uint8_t(i + 1), uint32_t(i + 1)}));
  ASSERT_TRUE(start_pipeline_cache_writer());
  queue_pipeline_cache_write(make_row(1, 99, 13, config_bytes(13, 2776, 9), 0));
  stop_pipeline_cache_writer();
  EXPECT_FALSE(pipeline_cache_disabled());
  close_pipeline_cache_db();
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache"), std::vector<int64_t>{99});
  // The bytes are kept, but for the file header SQLite keeps up (the journal
  // mode the open set before it met the damage).
  const std::string kept = qvtest::readText(db().string() + ".corrupt");
  EXPECT_TRUE(kept.size() == damaged.size() && kept.compare(100, std::string::npos, damaged, 100) == 0);
  expect_one_damage_line(log);
}

INSTANTIATE_TEST_SUITE_P(Pages, PipelineCacheDamagedPageTest,
                         testing::Values(DamagedPage{"kestrel_schema", 0, 0},
                                         DamagedPage{"pipeline_cache_load_order_idx", 0, 0},
                                         DamagedPage{"pipeline_cache", 4, 3},
                                         DamagedPage{"sqlite_autoindex_pipeline_cache_1", 0, 8}));

class PipelineCacheTwoCopiesTest : public PipelineCacheDbTest, public testing::WithParamInterface<test::CopiesCase> {
 protected:
  // A start of the program as far as the cache goes: its rows loaded, one
  // row of its own written; whether that row is in the cache then.
  bool use_cache(int copy) {
    const uint8_t fill = uint8_t(100 + copy);
    load_pipeline_cache();
    start_pipeline_cache_writer();
    queue_pipeline_cache_write(make_row(1, 1000 + copy, 13, config_bytes(13, 2776, fill), 0));
    stop_pipeline_cache_writer();
    const std::vector<Loaded> rows = load(kGxConfigLayout);
    const bool worked =
        !pipeline_cache_disabled() && std::any_of(rows.begin(), rows.end(), [&](Loaded l) { return l.fill == fill; });
    shutdown_pipeline_cache();
    return worked;
  }
};

// Catches a second copy of the program (the shader child beside the game, or
// two instances) that still holds a damaged cache the first has already set
// aside and made afresh: it moved the fresh one aside as its own damage, and
// the first went on writing into the moved file. Both now write into the one
// at the path, and the second lets go of the damaged one without touching the
// journal files there.
TEST_F(PipelineCacheTwoCopiesTest, TheOtherCopysFreshCacheIsLeftInPlace) {
  write_damaged_cache("sqlite_autoindex_pipeline_cache_1", 0);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(load_pipeline_cache(), 8u);  // the load does not read the damaged index
  // The first copy met the damage: the file and its journals kept aside, a
  // fresh cache in its place, held open with a row in its write-ahead log.
  for (const char* journal : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::rename(db().string() + journal, db().string() + ".corrupt" + journal, ec);
  }
  ASSERT_TRUE(sqlite_cli(db(), std::string("PRAGMA journal_mode=WAL;") + kSchema +
                                   row_sql(1, 42, 13, config_bytes(13, 2776, 42), 0)));
  sqlite3* first = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &first), SQLITE_OK);
  ASSERT_TRUE(sqlite_exec(first, row_sql(1, 43, 13, config_bytes(13, 2776, 43), 0).c_str()));
  const std::optional<platform::FileIdentity> fresh = platform::fileIdentity(db().c_str());

  ASSERT_TRUE(start_pipeline_cache_writer());
  queue_pipeline_cache_write(make_row(1, 99, 13, config_bytes(13, 2776, 99), 0));
  stop_pipeline_cache_writer();
  close_pipeline_cache_db();
  EXPECT_TRUE(sqlite_exec(first, row_sql(1, 44, 13, config_bytes(13, 2776, 44), 0).c_str()));

  EXPECT_EQ(platform::fileIdentity(db().c_str()), fresh);
  EXPECT_FALSE(std::filesystem::exists(db().string() + ".corrupt.2"));
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache ORDER BY hash"),
            (std::vector<int64_t>{42, 43, 44, 99}));
  sqlite3_close(first);
}

// Catches the cache writing on into its file after the file was moved away
// with its journals while open (by another program, or a copy of an older
// one): each open of the cache checks that the file is still at its path, so
// the writer's rows go to a file there, and the moved one is left as it was.
TEST_F(PipelineCacheTwoCopiesTest, AFileMovedAwayWhileOpenIsLetGo) {
  ASSERT_TRUE(sqlite_cli(db(), std::string("PRAGMA journal_mode=WAL;") + kSchema +
                                   row_sql(1, 42, 13, config_bytes(13, 2776, 42), 0)));
  ASSERT_EQ(load_pipeline_cache(), 1u);
  const std::string moved = (dir_ / "moved.db").string();
  for (const char* journal : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::rename(db().string() + journal, moved + journal, ec);
  }
  ASSERT_TRUE(start_pipeline_cache_writer());
  queue_pipeline_cache_write(make_row(1, 99, 13, config_bytes(13, 2776, 99), 0));
  stop_pipeline_cache_writer();
  close_pipeline_cache_db();
  EXPECT_EQ(sqlite_ints(db(), "SELECT hash FROM pipeline_cache"), std::vector<int64_t>{99});
  EXPECT_EQ(sqlite_ints(moved, "SELECT hash FROM pipeline_cache"), std::vector<int64_t>{42});
}

// Catches copies of the program that meet one damaged cache at once breaking
// each other's files: one moving the database or its journals while another
// has them open (that copy's cache off with an I/O error, journals left
// beside the fresh file, which is then set aside as damaged too, the kept
// bytes cut short), or two lines for one damaged file.
TEST_P(PipelineCacheTwoCopiesTest, CopiesReleasedTogetherKeepEveryFileSound) {
  const test::CopiesCase& c = GetParam();
  const std::string damaged = c.damage == test::DamagedPart::TablePage
                                  ? write_damaged_cache("pipeline_cache", 4, true)
                                  : write_damaged_cache("pipeline_cache_load_order_idx", 0, true);
  ASSERT_FALSE(HasFailure());
  test::run_damaged_rounds(c, db(), damaged, dir_.path(), [&](int copy) { return use_cache(copy); });
}

INSTANTIATE_TEST_SUITE_P(Rounds, PipelineCacheTwoCopiesTest, test::copies_cases(), test::copies_case_name);

}  // namespace
}  // namespace kestrel::gfx
