// Dawn's blob cache over "dawn_cache.db": round trips, the size query, pruning
// thresholds, schema upgrades, and database files that are damaged, foreign,
// locked or missing, made with the sqlite3 tool.
#include "kestrel/gfx/dawn_cache.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "platform/file_identity.h"
#include "tests/kestrel/gfx/cache_copies.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/file_permissions.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace kestrel {
namespace {

using qvtest::sqlite_cli;
using qvtest::sqlite_ints;

std::vector<uint8_t> compressible(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i / 64);
  return v;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The 16-byte row key of `key`, as an SQL blob literal.
std::string row_key(const std::string& key) {
  const XXH128_hash_t h = XXH3_128bits_withSeed(key.data(), key.size(), 0);
  uint8_t bytes[16];
  std::memcpy(bytes, &h.low64, 8);
  std::memcpy(bytes + 8, &h.high64, 8);
  return qvtest::sql_blob(bytes, 16);
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) { return qvtest::readBytes(p); }

class DawnCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    savedCachePath_ = library_config().cachePath;
    folder_ = dir_.path().string();
    library_config().cachePath = folder_.c_str();
    detail::reset_dawn_cache();
  }
  void TearDown() override {
    detail::reset_dawn_cache();
    library_config().cachePath = savedCachePath_;
  }

  std::filesystem::path db() const { return dir_ / "dawn_cache.db"; }

  void store(const std::string& key, const std::vector<uint8_t>& value) {
    dawn_cache_store(key.data(), key.size(), value.data(), value.size());
  }
  // Dawn's way: ask for the size, then load into a buffer of that size.
  std::vector<uint8_t> load(const std::string& key) {
    const uint64_t size = dawn_cache_load(key.data(), key.size(), nullptr, 0);
    std::vector<uint8_t> value(size);
    if (size == 0) return value;
    EXPECT_EQ(dawn_cache_load(key.data(), key.size(), value.data(), value.size()), size);
    return value;
  }
  // A new process: the database closed, the used keys forgotten.
  void restart() { detail::reset_dawn_cache(); }

  int64_t rows() { return sqlite_ints(db(), "SELECT COUNT(*) FROM cache").at(0); }

  // The one line a damaged cache gives.
  static void expect_one_damage_line(const test::LogCapture& log) {
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("is damaged"), std::string::npos) << warnings[0];
  }

  bool has_line(const test::LogCapture& log, uint32_t level, const std::string& text) {
    return std::any_of(log.logged().begin(), log.logged().end(), [&](const test::LoggedLine& l) {
      return l.level == level && l.module == "kestrel::gpu::cache" && l.text.find(text) != std::string::npos;
    });
  }

  qvtest::TempDir dir_;
  std::string folder_;
  const char* savedCachePath_ = nullptr;
};

// Catches values stored under the wrong form or read back wrong: compressible
// data is stored as a zstd frame, incompressible data raw, both come back whole.
TEST_F(DawnCacheTest, ValuesRoundTripCompressedOrRaw) {
  const auto small = compressible(20000, 1);
  const auto noise = random_bytes(3000, 7);
  store("shader", small);
  store("noise", noise);
  EXPECT_EQ(load("shader"), small);
  EXPECT_EQ(load("noise"), noise);
  restart();
  EXPECT_EQ(load("shader"), small);
  EXPECT_EQ(sqlite_ints(db(), "SELECT compressed FROM cache ORDER BY size"), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(sqlite_ints(db(), "SELECT size FROM cache ORDER BY size"), (std::vector<int64_t>{3000, 20000}));
  EXPECT_LT(sqlite_ints(db(), "SELECT length(value) FROM cache WHERE compressed = 1").at(0), 20000);
}

// Catches a size query that copies or marks the key, and a load that writes
// into a buffer of another size.
TEST_F(DawnCacheTest, SizeQueryAndWrongSizedBufferCopyNothing) {
  const auto value = compressible(500, 3);
  store("k", value);
  restart();
  EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 500u);
  std::vector<uint8_t> tooSmall(499, 0xAA);
  EXPECT_EQ(dawn_cache_load("k", 1, tooSmall.data(), tooSmall.size()), 500u);
  EXPECT_TRUE(std::all_of(tooSmall.begin(), tooSmall.end(), [](uint8_t b) { return b == 0xAA; }));
  EXPECT_EQ(dawn_cache_load("missing", 7, nullptr, 0), 0u);
  // Neither call marked the key as used: a prune would find nothing used.
  test::LogCapture log;
  prune_dawn_cache();
  EXPECT_TRUE(has_line(log, 2, "Skipping Dawn cache prune because no cache keys were used"));
  EXPECT_EQ(rows(), 1);
}

// Catches a second row per key or the old value surviving a store.
TEST_F(DawnCacheTest, StoringAKeyAgainReplacesItsRow) {
  store("k", compressible(100, 1));
  store("k", compressible(300, 9));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(load("k"), compressible(300, 9));
}

struct PruneCase {
  int unused;
  bool vacuums;
};
// Printed by value: the default prints the struct's bytes, padding included,
// which would give the test another name on every build.
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.unused << " unused" << (c.vacuums ? ", vacuums" : ""); }

class DawnCachePruneTest : public DawnCacheTest, public testing::WithParamInterface<PruneCase> {};

// Catches a wrong threshold or a prune that keeps stale rows: of 100 rows, the
// unused ones go; at a quarter or more the file is vacuumed; the WAL is always
// truncated after a deletion.
TEST_P(DawnCachePruneTest, DeletesUnusedRowsAndVacuumsFromAQuarter) {
  const int unused = GetParam().unused;
  for (int i = 0; i < 100; ++i) store("key" + std::to_string(i), random_bytes(1500, i));
  restart();
  for (int i = unused; i < 100; ++i) ASSERT_EQ(load("key" + std::to_string(i)).size(), 1500u);
  test::LogCapture log;
  prune_dawn_cache();
  EXPECT_EQ(rows(), 100 - unused);
  if (unused == 0) {
    EXPECT_TRUE(has_line(log, 0, "Dawn cache prune completed; no stale entries found"));
    return;
  }
  EXPECT_TRUE(has_line(log, 1, fmt::format("Pruned {} stale Dawn cache entries", unused)));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "dawn_cache.db-wal"), 0u);
  const int64_t freePages = sqlite_ints(db(), "PRAGMA freelist_count").at(0);
  if (GetParam().vacuums) {
    EXPECT_EQ(freePages, 0);
  } else {
    EXPECT_GT(freePages, 0);
  }
  for (int i = unused; i < 100; ++i) EXPECT_EQ(load("key" + std::to_string(i)), random_bytes(1500, i));
}

INSTANTIATE_TEST_SUITE_P(Thresholds, DawnCachePruneTest,
                         testing::Values(PruneCase{25, true}, PruneCase{24, false}, PruneCase{0, false}));

// Catches an older schema being read as the current one: its rows go and the
// schema row becomes 2.
TEST_F(DawnCacheTest, AnOlderSchemaIsEmptiedAndUpgraded) {
  ASSERT_TRUE(sqlite_cli(db(), "CREATE TABLE kestrel_schema(value INTEGER); INSERT INTO kestrel_schema VALUES (1);"
                               "CREATE TABLE cache(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
                               "INSERT INTO cache VALUES (" + row_key("k") + ", X'0102');"));
  EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
  EXPECT_EQ(sqlite_ints(db(), "SELECT value FROM kestrel_schema"), std::vector<int64_t>{2});
  EXPECT_EQ(rows(), 0);
}

// Rows whose bytes disagree with their recorded size, written by another tool:
// each is a miss, never an over-read (AddressSanitizer watches), and is
// dropped; the start reports them in one line, not one per row.
TEST_F(DawnCacheTest, RowsWhoseBytesDisagreeWithTheirSizeAreMisses) {
  store("setup", compressible(10, 0));  // creates the schema
  restart();
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO cache VALUES (" + row_key("short") + ", randomblob(50), 100, 0);"
                               "INSERT INTO cache VALUES (" + row_key("long") + ", randomblob(150), 100, 0);"
                               "INSERT INTO cache VALUES (" + row_key("negative") + ", X'01', -1, 0);"
                               "INSERT INTO cache VALUES (" + row_key("garbage") + ", randomblob(64), 100, 1);"
                               "INSERT INTO cache VALUES (" + row_key("empty") + ", X'', 100, 1);"));
  test::LogCapture log;
  for (const char* key : {"short", "long", "negative", "garbage", "empty"}) {
    EXPECT_EQ(dawn_cache_load(key, std::strlen(key), nullptr, 0), 0u) << key;
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(dawn_cache_load(key, std::strlen(key), buffer.data(), buffer.size()), 0u) << key;
  }
  // A zstd frame that says 1000 bytes under a row that says 999.
  store("frame", compressible(1000, 5));
  ASSERT_TRUE(sqlite_cli(db(), "UPDATE cache SET size = 999 WHERE key = " + row_key("frame") + ";"));
  std::vector<uint8_t> buffer(999);
  EXPECT_EQ(dawn_cache_load("frame", 5, buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{});
  EXPECT_EQ(rows(), 1);  // each damaged row is dropped at its first miss
  restart();
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_TRUE(has_line(log, 2, "6 damaged Dawn cache entries dropped (the first: 50 bytes of raw value data, "
                               "expected 100)"));
}

// A zstd frame of `value` that records no content size.
std::vector<uint8_t> unsized_frame(const std::vector<uint8_t>& value) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::vector<uint8_t> out(ZSTD_compressBound(value.size()));
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{value.data(), value.size(), 0};
  EXPECT_EQ(ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  return out;
}

// Catches Dawn being told to allocate whatever a damaged row claims (a
// bad_alloc at every start): a frame without a recorded size, or a size past
// the cap, is a miss, reported once for the start, and the row is gone on the
// next run.
TEST_F(DawnCacheTest, RowsClaimingHugeOrUnrecordedSizesAreDropped) {
  store("setup", compressible(10, 0));
  restart();
  const auto frame = unsized_frame(compressible(4096, 3));
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  const std::string blob = qvtest::sql_blob(frame.data(), frame.size());
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO cache VALUES (" + row_key("unsized") + ", " + blob + ", 4096, 1);"
                               "INSERT INTO cache VALUES (" + row_key("huge") + ", " + blob + ", 1099511627776, 1);"
                               "INSERT INTO cache VALUES (" + row_key("hugeRaw") + ", zeroblob(70000000), "
                               "70000000, 0);"));
  {
    test::LogCapture log;
    for (const char* key : {"unsized", "huge", "hugeRaw"})
      EXPECT_EQ(dawn_cache_load(key, std::strlen(key), nullptr, 0), 0u) << key;
    EXPECT_EQ(log.warnings(), std::vector<std::string>{});
    restart();
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(
        has_line(log, 2, "3 damaged Dawn cache entries dropped (the first: a zstd frame that records no size)"));
  }
  EXPECT_EQ(rows(), 1);
  test::LogCapture quiet;
  EXPECT_EQ(dawn_cache_load("unsized", 7, nullptr, 0), 0u);
  restart();
  EXPECT_EQ(quiet.warnings(), std::vector<std::string>{});
}

// Catches a cache file the program may not write being switched off, or
// failing at every store: values are read, nothing is stored, dropped or
// pruned, and the start says so in one warning (and one for its damaged rows).
TEST_F(DawnCacheTest, AReadOnlyFileIsReadButNotWritten) {
  const auto value = compressible(500, 3);
  store("k", value);
  restart();
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO cache VALUES (" + row_key("bad") + ", X'01', -1, 0);"));
  namespace fs = std::filesystem;
  fs::permissions(db(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = file_bytes(db());
  {
    test::LogCapture log;
    qvtest::FilePermissionsEnforced enforced;
    EXPECT_EQ(load("k"), value);
    store("j", compressible(100, 1));
    EXPECT_EQ(dawn_cache_load("j", 1, nullptr, 0), 0u);
    EXPECT_EQ(dawn_cache_load("bad", 3, nullptr, 0), 0u);
    EXPECT_EQ(dawn_cache_load("bad", 3, nullptr, 0), 0u);
    prune_dawn_cache();
    restart();
    EXPECT_EQ(log.warnings().size(), 2u);
    EXPECT_TRUE(has_line(log, 2, "is read-only: the cache is read but not written"));
    EXPECT_TRUE(has_line(log, 2, "1 damaged Dawn cache entries read as misses, not dropped: the cache is read-only"));
  }
  EXPECT_EQ(file_bytes(db()), before);
  EXPECT_EQ(rows(), 2);
}

class DawnCacheThreadsTest : public DawnCacheTest {};

// Catches callbacks racing on the connection, the statements or the shared
// compression buffer: Dawn calls from several threads at once.
TEST_F(DawnCacheThreadsTest, ConcurrentCallersEachGetTheirOwnValues) {
  std::vector<std::jthread> threads;
  for (uint8_t t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = fmt::format("{}-{}", t, i);
        const auto value = compressible(1000 + 10 * i, uint8_t(t * 40 + i));
        store(key, value);
        EXPECT_EQ(load(key), value) << key;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(rows(), 160);
}

// LeftToAnotherCopy: another build's file, which a start could not remove
// because another copy of the program has it open (that start said so).
enum class BadFile { Foreign, FolderMissing, LeftToAnotherCopy };

constexpr const char* kCurrentSchema =
    "CREATE TABLE kestrel_schema(value INTEGER); INSERT INTO kestrel_schema VALUES (2);"
    "CREATE TABLE cache(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL, size INTEGER NOT NULL,"
    " compressed INTEGER NOT NULL);";

class DawnCacheBadFileTest : public DawnCacheTest, public testing::WithParamInterface<BadFile> {};

// Catches a crash, a retry storm or lost data on a file the cache cannot use
// (or, for another build's file, this build's rows written into it): it is
// switched off with one error (none of its own for another build's file),
// loads miss, stores write nothing, and the file is left exactly as it was.
TEST_P(DawnCacheBadFileTest, SwitchesTheCacheOffAndLeavesTheFileAlone) {
  switch (GetParam()) {
    case BadFile::Foreign:
      ASSERT_TRUE(sqlite_cli(db(), "CREATE TABLE saves(slot INTEGER, data BLOB); INSERT INTO saves VALUES (1, X'42');"
                                   "CREATE TABLE cache(key BLOB, value BLOB);"));
      break;
    case BadFile::FolderMissing:
      folder_ = (dir_ / "no such folder").string();
      library_config().cachePath = folder_.c_str();
      break;
    case BadFile::LeftToAnotherCopy: {
      ASSERT_TRUE(sqlite_cli(db(), kCurrentSchema));
      ASSERT_NO_FATAL_FAILURE(test::leave_to_another_copy(db()));  // the start's finding holds for the run
      break;
    }
  }
  const auto before = file_bytes(db());
  {
    test::LogCapture log;
    EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
    if (GetParam() == BadFile::LeftToAnotherCopy) {
      EXPECT_TRUE(log.logged().empty()) << log.logged().front().text;
    } else {
      const auto errors = std::count_if(log.logged().begin(), log.logged().end(),
                                        [](const test::LoggedLine& l) { return l.level >= 3; });
      EXPECT_GE(errors, 1);
      EXPECT_TRUE(has_line(log, 3, "SQLite DB init failed"));
    }
  }
  test::LogCapture quiet;
  store("k", compressible(100, 1));
  EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
  prune_dawn_cache();
  EXPECT_TRUE(quiet.logged().empty()) << quiet.logged().front().text;
  EXPECT_EQ(file_bytes(db()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, DawnCacheBadFileTest,
                         testing::Values(BadFile::Foreign, BadFile::FolderMissing, BadFile::LeftToAnotherCopy));

// Catches a damaged file that switches the cache off at every start: it is
// kept as "dawn_cache.db.corrupt" and the cache is made afresh.
TEST_F(DawnCacheTest, ADamagedFileIsMovedAsideAndTheCacheRebuilt) {
  const auto junk = random_bytes(8192, 1);
  std::ofstream(db(), std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), junk.size());
  {
    test::LogCapture log;
    EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
    expect_one_damage_line(log);
  }
  EXPECT_EQ(file_bytes(dir_ / "dawn_cache.db.corrupt"), junk);
  const auto value = compressible(300, 2);
  store("k", value);
  restart();
  EXPECT_EQ(load("k"), value);
}

struct DamageCase {
  const char* page;  // the table or index whose first page is damaged
  bool storeFirst;   // the first call after the damage: a store, else a load
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.page << (c.storeFirst ? ", store" : ", load"); }

class DawnCacheDamagedPageTest : public DawnCacheTest, public testing::WithParamInterface<DamageCase> {};

// Catches damage inside a database (its first page intact) switching the
// cache off at every start, or failing each call with an error: whichever
// call meets it first, the file is kept as "dawn_cache.db.corrupt" and the
// cache is made afresh and used.
TEST_P(DawnCacheDamagedPageTest, IsMovedAsideAndTheCacheRebuilt) {
  for (int i = 0; i < 20; ++i) store("key" + std::to_string(i), random_bytes(1500, i));
  restart();
  const std::vector<int64_t> pages = qvtest::database_pages(db(), GetParam().page);
  ASSERT_FALSE(pages.empty());
  ASSERT_GT(pages.front(), 1);
  ASSERT_TRUE(qvtest::damage_database_page(db(), pages.front()));
  const auto damaged = file_bytes(db());
  {
    test::LogCapture log;
    if (GetParam().storeFirst) store("key3", compressible(100, 1));
    else EXPECT_EQ(dawn_cache_load("key3", 4, nullptr, 0), 0u);
    expect_one_damage_line(log);
  }
  EXPECT_TRUE(file_bytes(dir_ / "dawn_cache.db.corrupt") == damaged);
  const auto value = compressible(300, 2);
  store("k", value);
  restart();
  EXPECT_EQ(load("k"), value);
}

INSTANTIATE_TEST_SUITE_P(Pages, DawnCacheDamagedPageTest,
                         testing::Values(DamageCase{"kestrel_schema", false}, DamageCase{"cache", false},
                                         DamageCase{"cache", true}, DamageCase{"sqlite_autoindex_cache_1", true}));

// Catches a second copy of the program (the shader child beside the game, or
// two instances) that still holds a damaged cache the first has already set
// aside and made afresh: it moved the fresh one aside as its own damage, and
// the first went on writing into the moved file. Both now write into the one
// at the path, and the second lets go of the damaged one without touching the
// journal files there.
TEST_F(DawnCacheTest, TheOtherCopysFreshCacheIsLeftInPlace) {
  for (int i = 0; i < 20; ++i) store("key" + std::to_string(i), random_bytes(1500, i));
  restart();
  const std::vector<int64_t> table = qvtest::database_pages(db(), "cache");
  ASSERT_FALSE(table.empty());
  ASSERT_TRUE(qvtest::damage_database_page(db(), table.front()));
  // A key that is not there is looked up in the key index alone: this copy
  // opens the damaged file without meeting the damage.
  EXPECT_EQ(dawn_cache_load("missing", 7, nullptr, 0), 0u);
  // The first copy met the damage: the file and its journals kept aside, a
  // fresh cache in its place, held open with a row in its write-ahead log.
  for (const char* journal : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::rename(db().string() + journal, db().string() + ".corrupt" + journal, ec);
  }
  ASSERT_TRUE(sqlite_cli(db(), std::string("PRAGMA journal_mode=WAL;") + kCurrentSchema +
                                   "INSERT INTO cache VALUES (" + row_key("a") + ", X'01', 1, 0);"));
  sqlite3* first = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &first), SQLITE_OK);
  ASSERT_TRUE(gfx::sqlite_exec(first, ("INSERT INTO cache VALUES (" + row_key("b") + ", X'02', 1, 0);").c_str()));
  const std::optional<platform::FileIdentity> fresh = platform::fileIdentity(db().c_str());

  const auto value = compressible(300, 2);
  store("k", value);
  EXPECT_EQ(load("k"), value);
  restart();
  EXPECT_TRUE(gfx::sqlite_exec(first, ("INSERT INTO cache VALUES (" + row_key("c") + ", X'03', 1, 0);").c_str()));

  EXPECT_EQ(platform::fileIdentity(db().c_str()), fresh);
  EXPECT_FALSE(std::filesystem::exists(db().string() + ".corrupt.2"));
  EXPECT_EQ(rows(), 4);
  sqlite3_close(first);
}

class DawnCacheTwoCopiesTest : public DawnCacheTest, public testing::WithParamInterface<test::CopiesCase> {
 protected:
  // A start of the program as far as the cache goes: every stored key looked
  // up, as the warm-up does, and one value of its own stored; whether that
  // value comes back.
  bool use_cache(int copy) {
    for (int i = 0; i < 20; ++i) load("key" + std::to_string(i));
    const auto value = compressible(300, uint8_t(copy));
    store("copy" + std::to_string(copy), value);
    const bool worked = load("copy" + std::to_string(copy)) == value;
    restart();
    return worked;
  }
};

// Catches copies of the program that meet one damaged cache at once breaking
// each other's files: one moving the database or its journals while another
// has them open (that copy's cache off with an I/O error, journals left
// beside the fresh file, which is then set aside as damaged too, the kept
// bytes cut short), or two lines for one damaged file.
TEST_P(DawnCacheTwoCopiesTest, CopiesReleasedTogetherKeepEveryFileSound) {
  const test::CopiesCase& c = GetParam();
  for (int i = 0; i < 20; ++i) store("key" + std::to_string(i), random_bytes(1500, i));
  restart();
  const std::vector<int64_t> pages =
      qvtest::database_pages(db(), c.damage == test::DamagedPart::TablePage ? "cache" : "sqlite_autoindex_cache_1");
  ASSERT_FALSE(pages.empty());
  ASSERT_TRUE(qvtest::damage_database_page(db(), pages.front()));
  const std::string damaged = qvtest::readText(db());
  test::run_damaged_rounds(c, db(), damaged, dir_.path(), [&](int copy) { return use_cache(copy); });
}

INSTANTIATE_TEST_SUITE_P(Rounds, DawnCacheTwoCopiesTest, test::copies_cases(), test::copies_case_name);

// For tests that change how soon a locked file is tried again.
class DawnCacheRetryTest : public DawnCacheTest {
 protected:
  void TearDown() override {
    gfx::set_cache_retry_delay(std::chrono::seconds(30));
    DawnCacheTest::TearDown();
  }
};

class DawnCacheLockedTest : public DawnCacheRetryTest, public testing::WithParamInterface<bool> {};

// Catches a file locked by another running copy of the program switching the
// cache off for the process, or logging at every call (also when the lock
// comes while the cache is open): one line, quiet misses while it waits, the
// file untouched, and the cache in use once the lock is gone.
TEST_P(DawnCacheLockedTest, WaitsWithOneLineAndTriesAgain) {
  gfx::set_cache_retry_delay(std::chrono::milliseconds(0));  // every call tries again
  ASSERT_TRUE(sqlite_cli(db(), std::string(GetParam() ? "PRAGMA journal_mode=WAL;" : "") + kCurrentSchema));
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &locker), SQLITE_OK);
  ASSERT_TRUE(gfx::sqlite_exec(locker, "BEGIN EXCLUSIVE; INSERT INTO kestrel_schema VALUES (3);"));
  const auto before = file_bytes(db());
  {
    test::LogCapture log;
    EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
    store("k", compressible(100, 1));
    EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
    prune_dawn_cache();
    // With a write-ahead log the cache opens beside the lock, and its prune
    // finds no key used: a line of its own.
    std::vector<std::string> lines = log.warnings();
    std::erase(lines, "Skipping Dawn cache prune because no cache keys were used");
    EXPECT_EQ(lines.size(), 1u) << testing::PrintToString(log.warnings());
    EXPECT_TRUE(has_line(log, 2, "is in use by another program"));
  }
  EXPECT_EQ(file_bytes(db()), before);
  gfx::sqlite_exec(locker, "ROLLBACK");
  const auto value = compressible(100, 1);
  store("k", value);
  EXPECT_EQ(load("k"), value);
  // Locked again while the cache is open: a store waits as an open does.
  ASSERT_TRUE(gfx::sqlite_exec(locker, "BEGIN IMMEDIATE; INSERT INTO kestrel_schema VALUES (3);"));
  {
    test::LogCapture log;
    store("j", compressible(100, 2));
    store("j", compressible(100, 2));
    EXPECT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
    EXPECT_TRUE(has_line(log, 2, "is in use by another program"));
  }
  gfx::sqlite_exec(locker, "ROLLBACK");
  sqlite3_close(locker);
  store("j", compressible(100, 2));
  EXPECT_EQ(load("j"), compressible(100, 2));
}

INSTANTIATE_TEST_SUITE_P(Journals, DawnCacheLockedTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Wal" : "Rollback"; });

enum class LockedWrite { Store, Prune, RowDrop };
void PrintTo(LockedWrite w, std::ostream* os) {
  *os << (w == LockedWrite::Store ? "store" : w == LockedWrite::Prune ? "prune" : "row drop");
}

class DawnCacheWriteLockedTest : public DawnCacheTest, public testing::WithParamInterface<LockedWrite> {};

// Catches a write that meets another copy's write lock past the busy timeout
// (that copy's prune and VACUUM) closing the whole cache until the retry:
// every load then missed for 30 s, though in WAL mode the reads work. With
// the retry delay the program uses, that one write is rolled back with one
// line, and loads hit while the lock is held and after it is let go.
TEST_P(DawnCacheWriteLockedTest, LoadsKeepHitting) {
  constexpr int kRows = 100;
  for (int i = 0; i < kRows; ++i) store("key" + std::to_string(i), compressible(200, uint8_t(i)));
  restart();
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO cache VALUES (" + row_key("bad") + ", X'0102', 5, 0);"));
  const auto hits = [&] {
    int n = 0;
    for (int i = 0; i < kRows; ++i) n += load("key" + std::to_string(i)) == compressible(200, uint8_t(i));
    return n;
  };
  ASSERT_EQ(hits(), kRows);
  sqlite3* otherCopy = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &otherCopy), SQLITE_OK);
  ASSERT_TRUE(gfx::sqlite_exec(otherCopy, "BEGIN IMMEDIATE"));
  test::LogCapture log;
  switch (GetParam()) {
    case LockedWrite::Store: store("new", compressible(200, 1)); break;
    case LockedWrite::Prune: prune_dawn_cache(); break;
    case LockedWrite::RowDrop: EXPECT_EQ(dawn_cache_load("bad", 3, nullptr, 0), 0u); break;
  }
  EXPECT_EQ(hits(), kRows) << "while the other copy holds the lock";
  gfx::sqlite_exec(otherCopy, "ROLLBACK");
  sqlite3_close(otherCopy);
  EXPECT_EQ(hits(), kRows) << "after the other copy let go";
  ASSERT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
  EXPECT_TRUE(has_line(log, 2, "is in use by another program"));
}

INSTANTIATE_TEST_SUITE_P(Writes, DawnCacheWriteLockedTest,
                         testing::Values(LockedWrite::Store, LockedWrite::Prune, LockedWrite::RowDrop));

// Catches a damaged row met while another copy holds the write lock being
// counted as dropped though it stays in the file: the start says it was read
// as a miss and left, and a later load drops it and says so.
TEST_F(DawnCacheTest, ADamagedRowMetUnderAnotherCopysLockIsDroppedLater) {
  store("k", compressible(200, 1));
  restart();
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO cache VALUES (" + row_key("bad") + ", X'0102', 5, 0);"));
  EXPECT_EQ(load("k"), compressible(200, 1));  // open before the lock comes
  sqlite3* otherCopy = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &otherCopy), SQLITE_OK);
  ASSERT_TRUE(gfx::sqlite_exec(otherCopy, "BEGIN IMMEDIATE"));
  {
    test::LogCapture log;
    EXPECT_EQ(dawn_cache_load("bad", 3, nullptr, 0), 0u);
    gfx::sqlite_exec(otherCopy, "ROLLBACK");
    sqlite3_close(otherCopy);
    restart();
    EXPECT_EQ(rows(), 2);
    EXPECT_FALSE(has_line(log, 2, "entries dropped")) << testing::PrintToString(log.warnings());
    EXPECT_TRUE(has_line(log, 2, "1 damaged Dawn cache entries read as misses, not dropped: another copy of the "
                                 "program held the write lock (the first: 2 bytes of raw value data, expected 5)"))
        << testing::PrintToString(log.warnings());
  }
  test::LogCapture log;
  EXPECT_EQ(dawn_cache_load("bad", 3, nullptr, 0), 0u);
  restart();
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"1 damaged Dawn cache entries dropped (the first: 2 bytes of raw value data, "
                                     "expected 5)"});
}

// Catches damaged rows counted at each meeting: a row met twice under another
// copy's write lock and dropped once the lock went was reported three times,
// twice as not dropped. Within one run each line counts distinct rows, a row
// dropped leaves the other line, and each line's first damage is the first
// met of its own rows.
TEST_F(DawnCacheRetryTest, EachDamagedRowIsCountedOnceInOneLine) {
  const std::string kDropped = "damaged Dawn cache entries dropped (the first: ";
  const std::string kKept =
      "damaged Dawn cache entries read as misses, not dropped: another copy of the program held the write lock "
      "(the first: ";
  const std::string kBad = "2 bytes of raw value data, expected 5)";
  const std::string kWorse = "an impossible size -1)";
  struct Case {
    std::vector<std::string> underLock, after;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"bad", "bad"}, {"bad"}, {"1 " + kDropped + kBad}},
      {{"bad", "worse", "bad"}, {"bad"}, {"1 " + kDropped + kBad, "1 " + kKept + kWorse}},
      {{"bad"}, {"worse", "bad", "worse"}, {"2 " + kDropped + kBad}},
  };
  gfx::set_cache_retry_delay(std::chrono::milliseconds(0));  // each load under the lock tries to drop
  const auto value = compressible(200, 1);
  store("k", value);
  restart();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.underLock) + " then " + testing::PrintToString(c.after));
    ASSERT_TRUE(sqlite_cli(db(), "REPLACE INTO cache VALUES (" + row_key("bad") + ", X'0102', 5, 0);"
                                 "REPLACE INTO cache VALUES (" + row_key("worse") + ", X'01', -1, 0);"));
    EXPECT_EQ(load("k"), value);  // open before the lock comes
    sqlite3* otherCopy = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &otherCopy), SQLITE_OK);
    ASSERT_TRUE(gfx::sqlite_exec(otherCopy, "BEGIN IMMEDIATE"));
    test::LogCapture log;
    for (const std::string& key : c.underLock) EXPECT_EQ(dawn_cache_load(key.data(), key.size(), nullptr, 0), 0u);
    gfx::sqlite_exec(otherCopy, "ROLLBACK");
    sqlite3_close(otherCopy);
    for (const std::string& key : c.after) EXPECT_EQ(dawn_cache_load(key.data(), key.size(), nullptr, 0), 0u);
    restart();
    std::vector<std::string> lines = log.warnings();
    std::erase_if(lines, [](const std::string& l) { return l.find("damaged Dawn cache entries") == l.npos; });
    EXPECT_EQ(lines, c.lines);
  }
}

// The file an open finds while another copy holds the write lock (its
// prune and VACUUM after its start).
enum class FileAtOpen { WalCache, RollbackCache, None, OlderSchema };
void PrintTo(FileAtOpen f, std::ostream* os) {
  constexpr const char* names[] = {"cache in WAL mode", "cache in rollback mode", "no file", "older schema"};
  *os << names[int(f)];
}

std::string file_at_open_name(const testing::TestParamInfo<FileAtOpen>& info) {
  constexpr const char* names[] = {"WalCache", "RollbackCache", "NoFile", "OlderSchema"};
  return names[int(info.param)];
}

class DawnCacheOpenLockedTest : public DawnCacheRetryTest, public testing::WithParamInterface<FileAtOpen> {};

// Catches an open that takes the write lock only to check its table: beside
// another copy's lock held past the busy timeout it gave up, and the cache
// stayed shut for the retry delay, every load a miss. A file that has its
// table is read beside the lock; one whose table must be made is opened
// again soon after the lock goes, not after the writes' retry delay (set
// long here).
TEST_P(DawnCacheOpenLockedTest, LoadsGoOnOrTheOpenIsTriedAgainSoon) {
  constexpr int kRows = 100;
  const bool hasTable = GetParam() == FileAtOpen::WalCache || GetParam() == FileAtOpen::RollbackCache;
  if (hasTable) {
    for (int i = 0; i < kRows; ++i) store("key" + std::to_string(i), compressible(200, uint8_t(i)));
    restart();
  }
  if (GetParam() == FileAtOpen::RollbackCache) {
    ASSERT_TRUE(sqlite_cli(db(), "PRAGMA journal_mode=DELETE;"));
  }
  if (GetParam() == FileAtOpen::OlderSchema) {
    ASSERT_TRUE(sqlite_cli(db(), "PRAGMA journal_mode=WAL; CREATE TABLE kestrel_schema(value INTEGER);"
                                 "INSERT INTO kestrel_schema VALUES (1);"));
  }
  const auto hits = [&] {
    int n = 0;
    for (int i = 0; i < kRows; ++i) n += load("key" + std::to_string(i)) == compressible(200, uint8_t(i));
    return n;
  };
  gfx::set_cache_retry_delay(std::chrono::hours(1));
  sqlite3* otherCopy = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &otherCopy), SQLITE_OK);
  ASSERT_TRUE(gfx::sqlite_exec(otherCopy, hasTable ? "BEGIN IMMEDIATE" : "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE"));
  test::LogCapture log;
  if (hasTable) EXPECT_EQ(hits(), kRows) << "while the other copy holds the lock";
  else EXPECT_EQ(dawn_cache_load("k", 1, nullptr, 0), 0u);
  gfx::sqlite_exec(otherCopy, "ROLLBACK");
  sqlite3_close(otherCopy);
  if (hasTable) {
    EXPECT_EQ(hits(), kRows) << "after the other copy let go";
    EXPECT_EQ(log.warnings(), std::vector<std::string>{});
    return;
  }
  const auto value = compressible(300, 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool stored = false;
  while (!stored && std::chrono::steady_clock::now() < deadline) {
    store("k", value);
    stored = load("k") == value;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(stored) << "the cache was not opened again after the other copy let go";
  ASSERT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.warnings());
  EXPECT_TRUE(has_line(log, 2, "is in use by another program"));
}

INSTANTIATE_TEST_SUITE_P(Files, DawnCacheOpenLockedTest,
                         testing::Values(FileAtOpen::WalCache, FileAtOpen::RollbackCache, FileAtOpen::None,
                                         FileAtOpen::OlderSchema),
                         file_at_open_name);

}  // namespace
}  // namespace kestrel
