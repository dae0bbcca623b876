// Replacement lookups, the GPU replacement cache and the frame-end drain on a
// real Dawn device (lavapipe): PNG and DDS sources through the texture cache,
// previews, the upload budget, the cache's byte bound, failed loads, removed
// registrations and the order of exact and wildcard keys.
#include <SDL3/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "kestrel/config.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "kestrel/texture/replacement_cache.h"
#include "kestrel/texture/replacement_lookup.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "tests/kestrel/gfx/texture/dds_fixture.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

namespace fs = std::filesystem;
using kestrel_test::random_bytes;

constexpr uint32_t kWait = 30000;

gx::LoadedTexObj object_with_id(const std::vector<uint8_t>& texels, uint32_t w, uint32_t h, int32_t format,
                                uint32_t id) {
  gx::LoadedTexObj o;
  o.data = uintptr_t(texels.data());
  o.width = w;
  o.height = h;
  o.format = format;
  o.objectId = id;
  o.version = 1;
  return o;
}

// An RGBA8 DDS whose levels all hold `texel`.
std::vector<uint8_t> solid_dds(uint32_t width, uint32_t height, uint32_t levels, uint32_t texel) {
  test::DdsSpec spec = levels > 1 ? test::dds_chain(width, height, levels) : test::DdsSpec{};
  spec.width = width;
  spec.height = height;
  spec.dataBytes = gfx::texture_data_size(WGPUTextureFormat_RGBA8Unorm, width, height, levels);
  std::vector<uint8_t> out = test::make_dds(spec);
  for (size_t at = 128; at + 4 <= out.size(); at += 4) std::memcpy(&out[at], &texel, 4);
  return out;
}

class ReplacementLookupTest : public kestrel_test::TextureGpuFixture {
 protected:
  void SetUp() override {
    SDL_GetEnvironment();  // as after SDL_Init: made once, before workers read hints
    TextureGpuFixture::SetUp();
    if (!initialized_) return;
    saved_ = library_config();
    library_config().dumpTextures = false;
    set_loading_paused(true);
    gx::g_gxState = gx::GXState{};
    make_render_targets(64, 64);
    ASSERT_TRUE(gfx::begin_frame());
  }
  void TearDown() override {
    if (initialized_) {
      if (gfx::get_current_packet()) end_frame();
      shutdown();
      std::lock_guard lock(registry_mutex());
      set_replacement_cache_budget(kReplacementCacheBudget);
      library_config() = saved_;
    }
    gx::g_gxState = gx::GXState{};
    TextureGpuFixture::TearDown();
  }


  RegistrationHandle put(const TextureKey& key, const std::vector<uint8_t>& bytes, const char* extension) {
    const fs::path path = dir / (dump_file_name(key) + extension);
    EXPECT_TRUE(write_file(path, bytes));
    return register_file(key, path, 0);
  }

  ReplacementLookupResult look(const TextureKey& key) { return lookup_content_key(gx::LoadedTexObj{}, key); }

  const ReplacementCacheEntry* cached(const ReplacementLookupKey& key) {
    std::lock_guard lock(registry_mutex());
    return find_cached(key);
  }

  qvtest::TempDir dir;
  KestrelConfig saved_{};
};

// Catches a PNG served before it loaded, a load queued twice, and a drain
// that uploads without making the texture object resolve again: the first
// bind gets the game's own texture and one load; after the drain the same
// object binds the PNG's pixels.
TEST_F(ReplacementLookupTest, PngLoadsOnFirstLookupAndReplacesAfterTheDrain) {
  const auto texels = random_bytes(64, 1);  // I8 8x8
  const gx::LoadedTexObj object = object_with_id(texels, 8, 8, GX_TF_I8, 7);
  const RegistrationHandle handle = put(texture_key(object), test::rgba_png(8, 8), ".png");
  ASSERT_NE(handle.id, 0u);
  const auto others = random_bytes(64, 2);
  EXPECT_TRUE(has_replacement(object, nullptr));  // asks without loading
  EXPECT_FALSE(has_replacement(object_with_id(others, 8, 8, GX_TF_I8, 8), nullptr));
  EXPECT_EQ(pending_load_count(), 0u);

  const auto own = bind(object);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->isReplacement);
  EXPECT_EQ(own->gxFormat, GX_TF_I8);
  EXPECT_EQ(pending_load_count(), 1u);
  EXPECT_EQ(bind(object), own);  // same id and version: no second lookup, no second load
  EXPECT_EQ(pending_load_count(), 1u);

  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(handle.id, 1, kWait));
  const ReplacementUploadStats stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 1u);
  EXPECT_EQ(stats.bytesUploaded, 8u * 256);  // eight rows padded to 256 bytes
  EXPECT_EQ(stats.loadsOutstanding, 0u);

  const auto replaced = bind(object);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->isReplacement);
  EXPECT_EQ(replaced->size.width, 8u);
  run_frame();
  const std::vector<uint8_t> pixels = read(*replaced);
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t expected[4] = {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 255};
    ASSERT_EQ(std::memcmp(&pixels[i * 4], expected, 4), 0) << "texel " << i;
  }
}

// Catches a small DDS that still queues a full load, and a partial preview
// that is taken as the whole image: a 32x32 chain is served from its preview
// alone; a 256x256 chain first by its 64x64 preview, then, after the drain,
// by the whole image.
TEST_F(ReplacementLookupTest, DdsPreviewsServeAtOnceAndPartialOnesUntilTheFullLoad) {
  const TextureKey small{0x51, 0, 32, 32, GX_TF_RGBA8, 0}, large{0x52, 0, 256, 256, GX_TF_RGBA8, 0};
  const RegistrationHandle a = put(small, solid_dds(32, 32, 6, 0xFF0000FF), ".dds");
  const RegistrationHandle b = put(large, solid_dds(256, 256, 9, 0xFF00FF00), ".dds");
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(a.id, 1, kWait));
  ASSERT_TRUE(wait_until_loaded(b.id, 1, kWait));
  process_loaded();  // takes the preview results

  const ReplacementLookupResult whole = look(small);
  ASSERT_TRUE(whole.found && whole.texture);
  EXPECT_EQ(whole.texture->size.width, 32u);
  EXPECT_EQ(whole.texture->mipCount, 6u);
  EXPECT_TRUE(cached(small)->complete);
  EXPECT_EQ(pending_load_count(), 0u);

  const ReplacementLookupResult preview = look(large);
  ASSERT_TRUE(preview.found && preview.texture);
  EXPECT_EQ(preview.texture->size.width, 64u);
  EXPECT_FALSE(cached(large)->complete);
  EXPECT_EQ(pending_load_count(), 1u);
  EXPECT_EQ(look(small).texture, whole.texture);
  EXPECT_EQ(pending_load_count(), 1u);

  ASSERT_TRUE(wait_until_loaded(b.id, 1, kWait));
  EXPECT_EQ(process_loaded().texturesUploaded, 1u);
  const ReplacementLookupResult full = look(large);
  ASSERT_TRUE(full.texture);
  EXPECT_EQ(full.texture->size.width, 256u);
  EXPECT_EQ(full.texture->mipCount, 9u);
  EXPECT_TRUE(cached(large)->complete);
  EXPECT_EQ(pending_load_count(), 0u);
  run_frame();
  const std::vector<uint8_t> texels = read(*full.texture, 4, 8);
  ASSERT_EQ(texels.size(), 4u);
  EXPECT_EQ(texels[1], 0xFF);  // green, the last level's texel
}

// A virtual .dds whose first read fails. With one worker that read is the
// full load's (full loads go before previews); the preview after it gets the
// image.
struct FirstReadFails {
  std::vector<uint8_t> bytes;
  std::atomic<int> reads{0};
};
bool read_unless_first(void* user, const char*, std::vector<uint8_t>& out) {
  auto* file = static_cast<FirstReadFails*>(user);
  if (file->reads++ == 0) return false;
  out = file->bytes;
  return true;
}

// Catches a preview that arrives after its texture was bound and is never
// used: the drain makes the texture object resolve again, and it then binds
// the preview. No full load reaches the GPU here, so only the preview's
// arrival can have made the object resolve again.
TEST_F(ReplacementLookupTest, APreviewArrivingMakesItsBoundTexturesResolveAgain) {
  set_worker_count(1);  // before the pool starts
  const auto texels = random_bytes(32 * 32 * 4, 5);  // RGBA8 32x32
  const gx::LoadedTexObj object = object_with_id(texels, 32, 32, GX_TF_RGBA8, 9);
  FirstReadFails file{solid_dds(32, 32, 6, 0xFF0000FF)};
  const RegistrationHandle handle =
      register_virtual(dump_file_name(texture_key(object)), read_unless_first, &file, 0);
  ASSERT_NE(handle.id, 0u);
  const auto own = bind(object);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->isReplacement);
  EXPECT_EQ(pending_load_count(), 1u);

  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(handle.id, 2, kWait));  // the failed full load, then the preview
  EXPECT_EQ(process_loaded().texturesUploaded, 0u);
  EXPECT_FALSE(gx::cache().textureObjects.contains(9));
  const auto preview = bind(object);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->isReplacement);
  EXPECT_EQ(preview->size.width, 32u);
  EXPECT_EQ(preview->mipCount, 6u);
  shutdown();  // the pool stops, so the count can go back to its default
  set_worker_count(0);
}

// Catches a drain that uploads past its budget in one frame, loses a result
// it kept, or refuses an image larger than the budget forever: two 8 MiB
// images go in two drains, a 20 MiB one alone.
TEST_F(ReplacementLookupTest, TheDrainUploadsWithinItsBudgetAndLargeImagesAlone) {
  const TextureKey first{0x81, 0, 1024, 2048, GX_TF_RGBA8, 0}, second{0x82, 0, 1024, 2048, GX_TF_RGBA8, 0},
      large{0x83, 0, 2048, 2560, GX_TF_RGBA8, 0};
  const RegistrationHandle a = put(first, solid_dds(1024, 2048, 1, 0xFF0000FF), ".dds");
  const RegistrationHandle b = put(second, solid_dds(1024, 2048, 1, 0xFF00FF00), ".dds");
  look(first);
  look(second);
  EXPECT_EQ(pending_load_count(), 2u);
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(a.id, 2, kWait));  // its preview (none fits) and its full load
  ASSERT_TRUE(wait_until_loaded(b.id, 2, kWait));

  constexpr uint64_t k8MiB = uint64_t{8} << 20;
  ReplacementUploadStats stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 1u);
  EXPECT_EQ(stats.bytesUploaded, k8MiB);
  EXPECT_EQ(stats.loadsOutstanding, 1u);
  EXPECT_TRUE(look(first).texture);  // the older request went first
  EXPECT_FALSE(look(second).texture);
  run_frame();
  ASSERT_TRUE(gfx::begin_frame());
  stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 1u);
  EXPECT_EQ(stats.loadsOutstanding, 0u);
  EXPECT_TRUE(look(second).texture);

  const RegistrationHandle c = put(large, solid_dds(2048, 2560, 1, 0xFFFF0000), ".dds");
  look(large);
  ASSERT_TRUE(wait_until_loaded(c.id, 2, kWait));
  run_frame();
  ASSERT_TRUE(gfx::begin_frame());
  stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 1u);
  EXPECT_EQ(stats.bytesUploaded, uint64_t{20} << 20);
  EXPECT_TRUE(look(large).texture);
}

TEST(ReplacementUploadSize, RowsArePaddedAndTheBudgetTakesTheFirstUploadWhole) {
  struct Case {
    WGPUTextureFormat format;
    uint32_t width, height, levels;
    uint64_t bytes;
  };
  const Case cases[] = {
      {WGPUTextureFormat_RGBA8Unorm, 8, 8, 1, 8 * 256},
      {WGPUTextureFormat_RGBA8Unorm, 64, 64, 1, 64 * 256},
      {WGPUTextureFormat_RGBA8Unorm, 65, 2, 1, 2 * 512},
      {WGPUTextureFormat_RGBA8Unorm, 4, 4, 3, 4 * 256 + 2 * 256 + 256},
      {WGPUTextureFormat_BC1RGBAUnorm, 16, 8, 1, 2 * 256},
      {WGPUTextureFormat_RGBA8Unorm, 1024, 2048, 1, uint64_t{8} << 20},
  };
  for (const Case& c : cases) {
    gfx::ConvertedTexture image{c.format, c.width, c.height, c.levels};
    EXPECT_EQ(upload_size(image), c.bytes) << c.width << "x" << c.height << " levels " << c.levels;
  }
  EXPECT_EQ(upload_size(gfx::ConvertedTexture{}), 0u);

  constexpr uint64_t k12MiB = kUploadBudget;
  EXPECT_TRUE(fits_upload_budget(0, uint64_t{20} << 20, true));
  EXPECT_FALSE(fits_upload_budget(0, k12MiB + 1, false));
  EXPECT_TRUE(fits_upload_budget(k12MiB - 256, 256, false));
  EXPECT_FALSE(fits_upload_budget(k12MiB - 256, 512, false));
  EXPECT_FALSE(fits_upload_budget(UINT64_MAX, 1, false));
}

// Catches a bound that evicts at the limit rather than past it, eviction of
// the wrong entry, and an eviction that leaves texture objects on a texture
// the cache dropped: three 256-byte in-memory replacements fill a 768-byte
// budget exactly; one byte less evicts the least recently used one, and the
// texture object bound through it resolves again.
TEST_F(ReplacementLookupTest, TheCacheBoundEvictsTheLeastRecentlyUsedAndInvalidates) {
  std::vector<std::vector<uint8_t>> texels, images;
  std::vector<RegistrationHandle> handles;
  for (uint32_t i = 0; i < 3; ++i) {
    texels.push_back(random_bytes(256, 30 + i));  // RGBA8 8x8
    images.push_back(random_bytes(256, 40 + i));
    InMemoryImage image{images[i].data(), 256, 8, 8, 1, GX_TF_RGBA8, {}};
    handles.push_back(register_memory(ReplacementLookupKey{uint64_t(uintptr_t(texels[i].data()))}, image, 0));
    ASSERT_NE(handles[i].id, 0u);
  }
  {
    std::lock_guard lock(registry_mutex());
    set_replacement_cache_budget(3 * 256);
  }
  std::vector<std::shared_ptr<gfx::TextureRef>> bound;
  for (uint32_t i = 0; i < 3; ++i) {
    bound.push_back(bind(object_with_id(texels[i], 8, 8, GX_TF_RGBA8, 100 + i)));
    ASSERT_TRUE(bound[i] && bound[i]->isReplacement) << i;
  }
  gx::mark_textures_dirty();
  bind(object_with_id(texels[0], 8, 8, GX_TF_RGBA8, 100));  // by id: no lookup, so entry 0 stays the oldest
  // a hit: now the newest
  ASSERT_EQ(lookup_runtime_key(object_with_id(texels[0], 8, 8, GX_TF_RGBA8, 0)).texture, bound[0]);
  {
    std::lock_guard lock(registry_mutex());
    EXPECT_EQ(cached_bytes(), 3u * 256);
    EXPECT_EQ(cached_count(), 3u);
  }
  const uint64_t epoch = gx::texture_epoch();
  {
    std::lock_guard lock(registry_mutex());
    set_replacement_cache_budget(3 * 256 - 1);
    EXPECT_EQ(cached_count(), 2u);
    EXPECT_FALSE(find_cached(handles[1].key));
    EXPECT_TRUE(find_cached(handles[0].key));
    EXPECT_TRUE(find_cached(handles[2].key));
  }
  EXPECT_GT(gx::texture_epoch(), epoch);
  EXPECT_FALSE(gx::cache().textureObjects.contains(101));
  EXPECT_TRUE(gx::cache().textureObjects.contains(100));
  EXPECT_TRUE(gx::cache().textureObjects.contains(102));
  const auto again = bind(object_with_id(texels[1], 8, 8, GX_TF_RGBA8, 101));
  ASSERT_TRUE(again && again->isReplacement);
  EXPECT_NE(again, bound[1]);  // made anew from the in-memory image
}

// Catches a failed load queued again on every lookup: a PNG that does not
// decode fails once, and later lookups still find the registration (so the
// game's own texture stays) without queueing anything.
TEST_F(ReplacementLookupTest, AFailedLoadIsNeverQueuedAgain) {
  const TextureKey key{0x99, 0, 8, 8, GX_TF_I8, 0};
  const RegistrationHandle handle = put(key, {'n', 'o', 't', ' ', 'p', 'n', 'g'}, ".png");
  EXPECT_TRUE(look(key).found);
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(handle.id, 1, kWait));
  const ReplacementUploadStats stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 0u);
  EXPECT_EQ(stats.loadsOutstanding, 0u);
  for (int i = 0; i < 3; ++i) {
    const ReplacementLookupResult result = look(key);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.registrationId, handle.id);
    EXPECT_FALSE(result.texture);
    EXPECT_EQ(pending_load_count(), 0u);
  }
  std::lock_guard lock(registry_mutex());
  EXPECT_TRUE(is_failed(handle.id));
}

// Catches a result uploaded for a registration removed while it loaded, or
// one left counted as outstanding.
TEST_F(ReplacementLookupTest, ResultsOfRemovedRegistrationsAreDropped) {
  const TextureKey key{0x77, 0, 8, 8, GX_TF_I8, 0};
  const RegistrationHandle handle = put(key, test::rgba_png(8, 8), ".png");
  look(key);
  set_loading_paused(false);
  ASSERT_TRUE(wait_until_loaded(handle.id, 1, kWait));
  unregister(handle);
  EXPECT_EQ(pending_load_count(), 1u);
  const ReplacementUploadStats stats = process_loaded();
  EXPECT_EQ(stats.texturesUploaded, 0u);
  EXPECT_EQ(stats.loadsOutstanding, 0u);
  EXPECT_FALSE(look(key).found);
  std::lock_guard lock(registry_mutex());
  EXPECT_EQ(cached_count(), 0u);
}

// Catches a wildcard taken before the exact key, the texture wildcard tried
// before the palette one, and a palette wildcard matching a key without a
// palette.
TEST_F(ReplacementLookupTest, ExactKeysWinThenPaletteThenTextureWildcards) {
  const TextureKey exact{0x10, 0x20, 16, 16, GX_TF_C8, 1};
  TextureKey anyPalette = exact, anyTexture = exact;
  anyPalette.paletteHash = kAnyPalette;
  anyTexture.textureHash = kAnyTexture;
  const TextureKey plain{0x10, 0, 16, 16, GX_TF_RGB565, 0};
  TextureKey plainAnyPalette = plain, plainAnyTexture = plain;
  plainAnyPalette.paletteHash = kAnyPalette;
  plainAnyTexture.textureHash = kAnyTexture;

  struct Case {
    std::vector<TextureKey> registered;
    TextureKey looked;
    std::optional<TextureKey> resolved;
  };
  const Case cases[] = {
      {{anyTexture, anyPalette, exact}, exact, exact},
      {{anyTexture, anyPalette}, exact, anyPalette},
      {{anyTexture}, exact, anyTexture},
      {{plainAnyPalette}, plain, std::nullopt},
      {{plainAnyPalette, plainAnyTexture}, plain, plainAnyTexture},
      {{}, exact, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<RegistrationHandle> handles;
    for (const TextureKey& key : cases[i].registered) {
      handles.push_back(register_file(key, dir / ("case" + std::to_string(i) + ".png"), 0));
    }
    {
      std::lock_guard lock(registry_mutex());
      EXPECT_EQ(resolve_content_key(cases[i].looked), cases[i].resolved) << "case " << i;
    }
    const ReplacementLookupResult result = look(cases[i].looked);
    EXPECT_EQ(result.found, cases[i].resolved.has_value()) << "case " << i;
    unregister_handles(handles);
  }
}

}  // namespace
}  // namespace kestrel::texture
