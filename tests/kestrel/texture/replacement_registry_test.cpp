// The replacement registry and the texture-pack folder scan: which files
// register, in which order keys are won, priorities, removal, and folders that
// cannot be read or link back into themselves.
#include <SDL3/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrel/config.h"
#include "kestrel/texture/replacement_loading.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "tests/kestrel/gfx/texture/dds_fixture.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/support/bytes_read.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

namespace fs = std::filesystem;

// Exercises folder scans, in-memory images and virtual callbacks against real files in a temporary
// directory, then reads the outcome back from the registry. A typical test writes files through
// the fixture, scans them, and asks which registration wins for a file name turned into a key. The
// registry is shared by the whole process, so direct reads hold registry_mutex until their results
// are checked. Loading starts paused; the preview tests scan first, unpause, then wait on a
// registration id. key_of dereferences the parse result unchecked, so it may only be given names
// that parse.
TextureKey key_of(const char* name) { return *parse_texture_name(name); }

// Registration state is process-wide: every test starts and ends empty, with
// loading paused so that no preview runs unless a test asks for it.
class ReplacementRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    SDL_GetEnvironment();  // as after SDL_Init: made once, before workers read hints
    saved_ = library_config();
    cache_ = path_to_utf8(dir.path());
    // The configuration gets a bare pointer, so the string lives in the fixture; a temporary would
    // dangle. TearDown restores the old configuration before cache_ is destroyed.
    library_config().cachePath = cache_.c_str();
    library_config().dumpTextures = false;
    set_loading_paused(true);
  }
  void TearDown() override {
    // Runs while the configuration still points into this test's folder and before the fixture's
    // members are destroyed.
    shutdown();
    library_config() = saved_;
  }
  // The default bytes are an 8x8 PNG whatever the extension. A failed ASSERT leaves only this
  // helper: the test is marked failed but continues.
  void put(const fs::path& relative, const std::vector<uint8_t>& bytes = test::rgba_png(8, 8)) {
    ASSERT_TRUE(write_file(dir.path() / relative, bytes));
  }
  // A copy of the winning registration's fields, usable after the lock is gone. An id of 0 means
  // that the key has no registration.
  struct Best {
    uint64_t id = 0;
    int32_t priority = 0;
    ReplacementSource source = ReplacementSource::Memory;
    std::string label;
    fs::path path;
  };
  // Finds and copies under one lock, so no registration pointer outlives it. It takes
  // registry_mutex itself, so tests call it before locking the mutex themselves.
  Best best(const char* name) {
    std::lock_guard lock(registry_mutex());
    const Registration* found = best_registration(key_of(name));
    return found ? Best{found->id, found->priority, found->source, found->label, found->path} : Best{};
  }

  qvtest::TempDir dir;
  KestrelConfig saved_;
  std::string cache_;
};

constexpr const char* kA = "tex1_8x8_00000000000000aa_5.dds";
constexpr const char* kC = "tex1_8x8_00000000000000cc_5.png";

TEST_F(ReplacementRegistryTest, ScanRegistersTheFirstFileOfEachKeyInPathOrder) {
  // Has the same key as kA with another extension. By plain bytes "B" sorts before "a", but folded
  // it sorts after, so the file in "a" must win.
  put(fs::path("Textures") / "B" / "tex1_8x8_00000000000000aa_5.png");
  put(fs::path("Textures") / "a" / kA, make_dds(test::DdsSpec{}));
  put(fs::path("Textures") / "TEX1_8x8_00000000000000bb_5.dds");
  put(fs::path("Textures") / kC);
  put(fs::path("Textures") / "tex1_8x8_00000000000000cc_5_mip1.png");
  put(fs::path("Textures") / "x_mip12345.png");
  put(fs::path("Textures") / "notes.txt", {1, 2, 3});
  const auto handles = scan_folder(dir / "Textures", 0);
  // Seven files give two handles: one for the shared aa key and one for cc. The upper-case prefix,
  // the two mip names and the text file add none.
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(best(kA).path, dir / "Textures" / "a" / kA);
  EXPECT_EQ(best(kA).label, std::string("TextureReplacement ") + kA);
  EXPECT_EQ(best(kC).source, ReplacementSource::File);
  std::lock_guard lock(registry_mutex());
  EXPECT_EQ(content_key_count(), 2u);
}

TEST_F(ReplacementRegistryTest, ScanSkipsDumpsLinkLoopsAndUnreadableFolders) {
  library_config().dumpTextures = true;
  // The name is a valid key, so only its place in the dump folder under the cache path keeps it
  // out.
  put(fs::path("texture_dumps") / "tex1_8x8_00000000000000dd_5.dds");
  put(fs::path("pack") / kC);
  // Points at the scan root, an ancestor of "pack"; following it would reach "pack" again without
  // end.
  fs::create_directory_symlink(dir.path(), dir / "pack" / "loop");
  // A link to itself can never be resolved, so opening it as a folder fails.
  fs::create_directory_symlink(dir / "pack" / "self", dir / "pack" / "self");
  // A valid key name whose target does not exist must not register either.
  fs::create_symlink(dir / "gone.png", dir / "pack" / "tex1_8x8_00000000000000ee_5.png");
  test::LogCapture log;
  const auto handles = scan_folder(dir.path(), 0);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].key, ReplacementLookupKey(key_of(kC)));
  EXPECT_EQ(best(kC).path, dir / "pack" / kC);  // not the copy seen through "loop"
  bool loopLogged = false, selfLogged = false;
  for (const auto& line : log.logged()) {
    loopLogged |= line.text.find("loop") != std::string::npos && line.text.find("links back") != std::string::npos;
    selfLogged |= line.text.find("self") != std::string::npos && line.level == 2;
  }
  EXPECT_TRUE(loopLogged);
  EXPECT_TRUE(selfLogged);
}

TEST_F(ReplacementRegistryTest, StartUpScanOfAMissingFolderCreatesIt) {
  test::LogCapture log;
  EXPECT_TRUE(scan_folder(dir / "Textures", 0).empty());
  EXPECT_TRUE(fs::is_directory(dir / "Textures"));
  ASSERT_FALSE(log.logged().empty());
  // Only the last line is compared, since creating the folder may log lines of its own.
  EXPECT_EQ(log.logged().back().text,
            "Loaded 0 texture replacement registrations from " + path_to_utf8(dir / "Textures"));
  EXPECT_TRUE(scan_folder({}, 0).empty());
}

TEST_F(ReplacementRegistryTest, PrioritiesThenLatestWin) {
  put(fs::path("one") / kC);
  put(fs::path("two") / kC);
  // Both scans use priority 0, so the later registration wins; removing it below brings the
  // earlier one back.
  auto first = scan_folder(dir / "one", 0);
  auto second = scan_folder(dir / "two", 0);
  EXPECT_EQ(best(kC).path, dir / "two" / kC);
  unregister_handles(second);
  EXPECT_EQ(best(kC).path, dir / "one" / kC);

  // Registers "one" again at priority 5. The scan of "two" that follows is later but has priority
  // 0, and 5 beats 0 whatever the order.
  rescan_folder(dir / "one", first, 5);
  second = scan_folder(dir / "two", 0);
  EXPECT_EQ(best(kC).path, dir / "one" / kC);
  EXPECT_EQ(best(kC).priority, 5);

  unregister(second[0]);  // not the best: the best stays
  EXPECT_EQ(best(kC).path, dir / "one" / kC);
  unregister(second[0]);  // twice: nothing happens
  unregister_key(key_of(kC));
  EXPECT_EQ(best(kC).id, 0u);
  std::lock_guard lock(registry_mutex());
  // A key whose last registration is removed must leave the registry as well.
  EXPECT_EQ(content_key_count(), 0u);
}

TEST_F(ReplacementRegistryTest, RegistrationsAreCheckedAndIdsNeverRepeat) {
  // 8x8 is 64 texels, so 32 bytes is half a byte for each.
  const uint8_t texels[32] = {};
  InMemoryImage image{texels, sizeof(texels), 8, 8, 1, 14, "logo"};
  // A returned id of 0 means refused. Here the key is zero; below, the key is good but the image
  // size is zero.
  EXPECT_EQ(register_memory(uint64_t{0}, image, 0).id, 0u);
  InMemoryImage empty = image;
  empty.size = 0;
  EXPECT_EQ(register_memory(uint64_t{0x1000}, empty, 0).id, 0u);
  const auto memory = register_memory(uint64_t{0x1000}, image, 0);
  EXPECT_NE(memory.id, 0u);

  // This callback fails on every call, yet registering with it succeeds below: registration does
  // not depend on a successful read.
  const auto read = [](void*, const char*, std::vector<uint8_t>&) { return false; };
  // Each of these two calls breaks one rule: first a valid name without a callback, then a
  // callback with a name that is no key.
  EXPECT_EQ(register_virtual("packs/tex1_8x8_00000000000000aa_5.dds", nullptr, nullptr, 0).id, 0u);
  EXPECT_EQ(register_virtual("packs/readme.dds", read, nullptr, 0).id, 0u);
  const auto virt = register_virtual("packs/tex1_8x8_00000000000000aa_5.dds", read, nullptr, 0);
  ASSERT_GT(virt.id, memory.id);
  // The label keeps only the file name, without the "packs/" folder.
  EXPECT_EQ(best(kA).label, std::string("TextureReplacement ") + kA);
  EXPECT_EQ(best(kA).source, ReplacementSource::Virtual);

  unregister_everything();
  const auto again = register_memory(uint64_t{0x1000}, image, 0);
  // Clearing the registry does not restart the ids, so an old handle cannot match a newer
  // registration.
  EXPECT_GT(again.id, virt.id);
  std::lock_guard lock(registry_mutex());
  // The memory registration is still live, but it is not counted among the content keys.
  EXPECT_EQ(content_key_count(), 0u);
}

TEST_F(ReplacementRegistryTest, DdsFilesGetPreviewsAndPngFilesDoNot) {
  test::DdsSpec spec = test::dds_chain(8, 8, 4);
  // Four levels of 8x8, 4x4, 2x2 and 1x1 make 85 pixels; at 4 bytes each that is 340 bytes.
  spec.dataBytes = (64 + 16 + 4 + 1) * 4;
  put(fs::path("p") / kA, make_dds(spec));
  put(fs::path("p") / kC);
  const auto handles = scan_folder(dir / "p", 0);
  // Handles follow path order, so index 0 is the DDS (aa) and index 1 the PNG (cc).
  ASSERT_EQ(handles.size(), 2u);
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(handles[0].id, 1, 10000));
  EXPECT_FALSE(wait_until_loaded(handles[1].id, 1, 0));
  std::lock_guard lock(registry_mutex());
  const Registration* dds = best_registration(key_of(kA));
  ASSERT_TRUE(dds && dds->preview);
  EXPECT_TRUE(dds->previewComplete);
  EXPECT_EQ(dds->preview->mipCount, 4u);
  EXPECT_FALSE(best_registration(key_of(kC))->preview);
}

// Catches previews kept for registrations no lookup reaches: a DDS of lower
// priority is never preview-read, one superseded by a later registration
// loses its preview, and removal gives the preview's bytes back.
TEST_F(ReplacementRegistryTest, PreviewsAreKeptOnlyForTheBestRegistration) {
  test::DdsSpec spec = test::dds_chain(8, 8, 4);
  spec.dataBytes = (64 + 16 + 4 + 1) * 4;
  put(fs::path("low") / kA, make_dds(spec));
  put(fs::path("mid") / kA, make_dds(spec));
  put(fs::path("high") / kA, make_dds(spec));
  // "mid" is scanned first so that "low" arrives when a better registration already exists.
  const auto mid = scan_folder(dir / "mid", 1);
  const auto low = scan_folder(dir / "low", 0);
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(mid[0].id, 1, 10000));
  EXPECT_FALSE(wait_until_loaded(low[0].id, 1, 0));  // never queued
  {
    std::lock_guard lock(registry_mutex());
    // The total equals one file's 340 bytes, so just one preview is held.
    EXPECT_EQ(preview_bytes(), spec.dataBytes);
  }
  // Same priority as "mid" but later, so it takes over. Loading is running now, hence the
  // exemption for its own preview in the loop below.
  const auto high = scan_folder(dir / "high", 1);
  {
    std::lock_guard lock(registry_mutex());
    for (const Registration& r : *find_registrations(key_of(kA)))
      if (r.id != high[0].id) {
        EXPECT_FALSE(r.preview) << r.id;  // the new one's may be loading already
      }
  }
  ASSERT_TRUE(wait_until_loaded(high[0].id, 1, 10000));
  {
    std::lock_guard lock(registry_mutex());
    EXPECT_TRUE(best_registration(key_of(kA))->preview);
    EXPECT_EQ(preview_bytes(), spec.dataBytes);
  }
  unregister_handles(high);
  std::lock_guard lock(registry_mutex());
  // "mid" is the best again, but its preview was dropped when "high" arrived, so no bytes remain
  // counted.
  EXPECT_EQ(preview_bytes(), 0u);
}

// Catches a scan exponential in links and a load of a whole damaged file: a
// pack with a 64x64 DDS followed by 1 GiB of (sparse) junk, and a tree of 16
// levels where each level links twice to the next, is scanned reading each
// folder once, and the DDS load reads only its header.
TEST_F(ReplacementRegistryTest, FanOutLinksAndHugeFilesStayBounded) {
  test::DdsSpec spec = test::dds_chain(64, 64, 1);
  spec.dataBytes = 64 * 64 * 4;
  const fs::path big = dir / "pack" / "tex1_64x64_00000000000000ab_5.dds";
  put(fs::path("pack") / big.filename(), make_dds(spec));
  // Grows the file without touching its header, which still describes a 64x64 image of 16384
  // bytes.
  fs::resize_file(big, uint64_t{1} << 30);
  // Following every link would reach level 16 by 2^15 = 32768 routes from level 1 alone.
  constexpr int kLevels = 16;
  for (int i = 1; i <= kLevels; ++i) {
    const fs::path level = dir / "pack" / "levels" / std::to_string(i);
    // The level number is the hash in hex, so level 16 ends in 0010 and all keys differ.
    put(level / fmt::format("tex1_8x8_{:016x}_5.png", i));
    if (i == kLevels) continue;
    for (const char* link : {"a", "b"}) fs::create_directory_symlink(level.parent_path() / std::to_string(i + 1), level / link);
  }
  fs::create_directories(dir / "pack" / "root");
  for (const char* link : {"a", "b"}) fs::create_directory_symlink(dir / "pack" / "levels" / "1", dir / "pack" / "root" / link);

  test::LogCapture log;
  // The counter covers the whole process, so only the difference counts. The limit is 1 MiB
  // against a file of 1 GiB.
  const uint64_t before = qvtest::process_bytes_read();
  const auto handles = scan_folder(dir / "pack", 0);
  const auto loaded = load_file_with_mips(big);
  EXPECT_LT(qvtest::process_bytes_read() - before, uint64_t{1} << 20);
  // One PNG for each of the 16 levels, plus the DDS.
  EXPECT_EQ(handles.size(), size_t{kLevels} + 1);
  EXPECT_FALSE(loaded);  // past the file cap
  // The 16 levels plus "pack", "levels" and "root" make 19 folders.
  const std::string scanned = fmt::format("texture packs: scanned {} folders under {}", kLevels + 3,
                                          path_to_utf8(dir / "pack"));
  EXPECT_TRUE(std::any_of(log.logged().begin(), log.logged().end(),
                          [&](const test::LoggedLine& l) { return l.text == scanned; }))
      << scanned;
}

TEST(ReplacementScanOrder, PathsCompareFoldedThenExact) {
  using P = std::vector<std::string>;
  // The first differing component decides: folded, "a" comes before "b", and "x" against "a" is
  // never reached.
  EXPECT_TRUE(compare_paths(P{"a", "x"}, P{"B", "a"}));
  EXPECT_FALSE(compare_paths(P{"B"}, P{"a"}));
  EXPECT_TRUE(compare_paths(P{"B"}, P{"b"}));  // equal folded: plain bytes, 'B' < 'b'
  EXPECT_TRUE(compare_paths(P{"ab"}, P{"abc"}));
  EXPECT_TRUE(compare_paths(P{"a"}, P{"a", "b"}));
  // Equal paths must compare false, as a strict ordering for sorting requires.
  EXPECT_FALSE(compare_paths(P{"a"}, P{"a"}));
  EXPECT_TRUE(is_mip_sibling("tex1_8x8_00000000000000aa_5_mip1.dds"));
  EXPECT_TRUE(is_mip_sibling("x_mip12345.png"));
  // At least one digit must follow "_mip", and nothing but digits before the extension.
  EXPECT_FALSE(is_mip_sibling("x_mip.png"));
  EXPECT_FALSE(is_mip_sibling("x_mipa1.png"));
}

}  // namespace
}  // namespace kestrel::texture
