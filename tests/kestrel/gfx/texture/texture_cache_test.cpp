// The GX texture cache on a real Dawn device (lavapipe), driven through the
// GX state's texture-object and palette slots as the extension commands load
// them: binding by id and version and by content, the budget, the epoch, the
// prune, invalidations, bad registers, palette textures from guest memory and
// from EFB copies, and copy textures.
#include "kestrel/gfx/texture/texture_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"
#include "tests/support/gx_stream_builder.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using kestrel_test::LogCapture;
using kestrel_test::random_bytes;

// A texture object over texels at `address` (a copy destination needs no data).
gx::LoadedTexObj object_at(uint64_t address, uint32_t w, uint32_t h, int32_t format, uint32_t id = 0,
                           uint32_t version = 0) {
  gx::LoadedTexObj o;
  o.data = address;
  o.width = w;
  o.height = h;
  o.format = format;
  o.objectId = id;
  o.version = version;
  return o;
}
gx::LoadedTexObj object(const std::vector<uint8_t>& data, uint32_t w, uint32_t h, int32_t format, uint32_t id,
                        uint32_t version) {
  return object_at(uintptr_t(data.data()), w, h, format, id, version);
}

gx::LoadedTlut tlut(const std::vector<uint8_t>& entries, uint32_t format, uint32_t id, uint32_t version) {
  gx::LoadedTlut t;
  t.data = uintptr_t(entries.data());
  t.entryCount = uint16_t(entries.size() / 2);
  t.format = format;
  t.objectId = id;
  t.version = version;
  return t;
}

uint64_t stat(gx::TextureCacheCounter counter) { return gx::texture_cache_stats()->counters[counter]; }

class TextureCacheTest : public kestrel_test::TextureGpuFixture {
 protected:
  void SetUp() override {
    TextureGpuFixture::SetUp();
    if (!initialized_) return;
    gx::g_gxState = gx::GXState{};
    make_render_targets(64, 64);
    ASSERT_TRUE(gfx::begin_frame());
  }
  void TearDown() override {
    if (initialized_ && gfx::get_current_packet()) end_frame();
    gx::g_gxState = gx::GXState{};
    TextureGpuFixture::TearDown();
  }

  static std::shared_ptr<gfx::TextureRef> rebind(const gx::LoadedTexObj& o) {
    gx::mark_textures_dirty();
    return bind(o);
  }
  static gfx::RenderPass& pass() { return *gfx::detail::current_pass(); }

  // The commands the host GX API wrote, decoded into the GX state.
  static void decode_fifo() {
    namespace fifo = gx::fifo;
    const std::vector<uint8_t> bytes(fifo::buffer(), fifo::buffer() + fifo::size());
    fifo::clear_buffer();
    gx::command_processor(bytes.data(), uint32_t(bytes.size()));
  }
};

TEST_F(TextureCacheTest, ObjectsResolveByIdAndVersionThenByContent) {
  const auto texels = random_bytes(64, 1);  // I8 8x8: two 32-byte tiles
  auto first = bind(object(texels, 8, 8, GX_TF_I8, 5, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 1u);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].object.format, GX_TF_I8);

  EXPECT_EQ(bind(object(texels, 8, 8, GX_TF_I8, 5, 1)), first);  // same epoch: nothing looked up
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 0u);
  EXPECT_EQ(rebind(object(texels, 8, 8, GX_TF_I8, 5, 1)), first);  // the epoch moved: found by id
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 1u);
  EXPECT_EQ(stat(gx::Stat_StaticHits), 0u);

  EXPECT_EQ(rebind(object(texels, 8, 8, GX_TF_I8, 5, 2)), first);  // new version, same bytes
  EXPECT_EQ(stat(gx::Stat_StaticHits), 1u);
  const auto copy = texels;
  EXPECT_EQ(bind(object(copy, 8, 8, GX_TF_I8, 0, 0)), first);  // no id: by content, elsewhere
  EXPECT_EQ(bind(object(copy, 8, 8, GX_TF_I8, 0, 0)), first);  // and never reused without lookup
  EXPECT_EQ(stat(gx::Stat_StaticHits), 3u);

  auto other = bind(object(copy, 8, 8, GX_TF_IA4, 0, 0));  // the same bytes as another format
  EXPECT_NE(other, first);
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 2u);
  EXPECT_EQ(stat(gx::Stat_BytesHashed), 5u * 64);  // every resolve not found by id
}

TEST_F(TextureCacheTest, StaticTexturesAreEvictedAtTheBudget) {
  std::vector<std::vector<uint8_t>> texels;
  for (uint32_t i = 0; i < 4; ++i) texels.push_back(random_bytes(64, 10 + i));
  gx::set_static_texture_budget(2 * 8 * 8 * 4);  // two RGBA8 8x8 textures
  for (const auto& t : texels) ASSERT_TRUE(bind(object(t, 8, 8, GX_TF_I8, 0, 0)));
  EXPECT_EQ(stat(gx::Stat_StaticEvictions), 2u);
  EXPECT_EQ(stat(gx::Stat_StaticIdleBytes), 2u * 256);
  EXPECT_EQ(stat(gx::Stat_StaticIdleEntries), 2u);
  ASSERT_TRUE(bind(object(texels[0], 8, 8, GX_TF_I8, 0, 0)));  // evicted: made again
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 5u);
}

// Textures larger than their cache's whole budget are drawn but never kept:
// a static one stays found by its id, a copy texture leaves when released.
// Catches a texture whose upload was dropped (the frame's overflow budget
// spent) cached as blank under its content key: it is made again, whole, at
// the next resolve.
TEST_F(TextureCacheTest, ADroppedUploadIsNotCachedAndIsRetried) {
  const auto filler = gfx::create_static_texture(4, 4, 1, GX_TF_RGBA8, "filler");
  ASSERT_TRUE(filler);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = filler->texture.get();
  constexpr uint32_t kRowBytes = 1 << 20, kRows = 100;
  const std::vector<uint8_t> big(size_t{kRowBytes} * kRows, 0);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(gfx::stage_texture_upload(big, kRowBytes, kRows, destination, WGPUExtent3D{4, 4, 1}));
  const auto texels = random_bytes(4096 * 4096, 31);  // I8, 64 MiB as RGBA8: past the staging window
  EXPECT_FALSE(bind(object(texels, 4096, 4096, GX_TF_I8, 0, 0)));
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 0u);
  end_frame();
  ASSERT_TRUE(gfx::begin_frame());
  EXPECT_TRUE(rebind(object(texels, 4096, 4096, GX_TF_I8, 0, 0)));
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 1u);
  EXPECT_EQ(stat(gx::Stat_StaticHits), 0u);
}

TEST_F(TextureCacheTest, TexturesLargerThanTheBudgetAreUsedButNotCached) {
  gx::set_static_texture_budget(100);  // below one RGBA8 8x8 texture
  const auto texels = random_bytes(64, 23);
  const auto texture = bind(object(texels, 8, 8, GX_TF_I8, 21, 1));
  ASSERT_TRUE(texture);
  EXPECT_EQ(stat(gx::Stat_StaticIdleEntries), 0u);
  EXPECT_EQ(stat(gx::Stat_StaticEvictions), 0u);
  EXPECT_EQ(rebind(object(texels, 8, 8, GX_TF_I8, 21, 1)), texture);
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 1u);

  constexpr uint64_t kAddress = 0x80600000;
  gx::set_copy_texture_budget(100);
  const auto first = gx::acquire_copy_texture({kAddress, 16, 16, GX_TF_I8}).texture;
  ASSERT_TRUE(first);
  EXPECT_EQ(stat(gx::Stat_CopyInUseBytes), 16u * 16 * 4);  // in use: kept over the budget
  gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8});  // releases the first
  EXPECT_EQ(stat(gx::Stat_CopyEvictions), 1u);
  EXPECT_EQ(stat(gx::Stat_CopyIdleEntries), 0u);
}

TEST_F(TextureCacheTest, EpochMovesWithInvalidationsAndNeverBecomesZero) {
  const uint64_t start = gx::texture_epoch();
  gx::mark_textures_dirty();
  gx::mark_textures_dirty();
  EXPECT_EQ(gx::texture_epoch(), start + 2);
  EXPECT_EQ(gx::texture_epoch(), start + 2);
  gx::cache().epoch = UINT64_MAX;
  gx::mark_textures_dirty();
  EXPECT_EQ(gx::texture_epoch(), 1u);

  const auto texels = random_bytes(64, 2);
  auto texture = bind(object(texels, 8, 8, GX_TF_I8, 7, 1));
  EXPECT_TRUE(gx::cache().textureObjects.contains(7));
  gx::request_texture_rebind();  // drops the entries, keeps the static cache
  EXPECT_EQ(gx::texture_epoch(), 2u);
  EXPECT_FALSE(gx::cache().textureObjects.contains(7));
  EXPECT_EQ(bind(object(texels, 8, 8, GX_TF_I8, 7, 1)), texture);
  EXPECT_EQ(stat(gx::Stat_StaticHits), 1u);
}

TEST_F(TextureCacheTest, EntriesUnusedForMoreThan600FramesArePruned) {
  const auto texels = random_bytes(64, 3);
  bind(object(texels, 8, 8, GX_TF_I8, 9, 1));
  for (int i = 0; i < 600; ++i) gx::texture_cache_end_frame();
  EXPECT_TRUE(gx::cache().textureObjects.contains(9));
  gx::texture_cache_end_frame();
  EXPECT_FALSE(gx::cache().textureObjects.contains(9));
}

TEST_F(TextureCacheTest, InvalidatedObjectsResolveAgainButAreNotRegisteredUntilLoaded) {
  const auto texels = random_bytes(64, 4);
  bind(object(texels, 8, 8, GX_TF_I8, 11, 1));
  gx::invalidate_texture_object(11);
  EXPECT_FALSE(gx::cache().textureObjects.contains(11));
  EXPECT_TRUE(gx::g_gxState.texObjs[0].flags & 0x80);
  gx::mark_textures_dirty();
  gx::ShaderInfo info;
  info.sampledTextureMask = 1;
  gx::bind_textures(info);
  EXPECT_TRUE(gx::g_gxState.textureBindings[0].texture);
  EXPECT_FALSE(gx::cache().textureObjects.contains(11));
}

// A change of sampler or palette under the same id and version binds anew,
// also while the epoch stands still.
TEST_F(TextureCacheTest, ReuseComparesModeWordsAndPalette) {
  const auto indices = random_bytes(32, 6);  // C8 8x4
  const std::vector<uint8_t> red(512, 0xF8), green = [] {
    std::vector<uint8_t> g(512);
    for (size_t i = 0; i < g.size(); i += 2) g[i] = 0x07, g[i + 1] = 0xE0;
    return g;
  }();
  gx::LoadedTexObj base = object(indices, 8, 4, GX_TF_C8, 13, 1);
  base.tlut = 2;
  struct Case {
    const char* change;
    std::function<void(gx::LoadedTexObj&)> apply;
    bool newPalette;
  };
  const Case cases[] = {
      {"wrap", [](gx::LoadedTexObj& o) { o.mode0 |= 1; }, false},
      {"magnification filter", [](gx::LoadedTexObj& o) { o.mode0 |= 0x10; }, false},
      {"LOD range", [](gx::LoadedTexObj& o) { o.mode1 = 0x0800; }, false},
      {"palette slot", [](gx::LoadedTexObj& o) { o.tlut = 4; }, true},
      {"palette version", [&](gx::LoadedTexObj&) { gx::g_gxState.tluts[2] = tlut(green, GX_TL_RGB565, 30, 2); },
       true},
  };
  for (const Case& c : cases) {
    gx::g_gxState.tluts[2] = tlut(red, GX_TL_RGB565, 30, 1);
    gx::g_gxState.tluts[4] = tlut(green, GX_TL_RGB565, 31, 1);
    const auto before = bind(base);
    ASSERT_TRUE(before) << c.change;
    gx::LoadedTexObj changed = base;
    c.apply(changed);
    const auto after = bind(changed);
    const gx::BoundTexture& record = gx::g_gxState.textureBindings[0];
    EXPECT_EQ(record.object.mode0, changed.mode0) << c.change;
    EXPECT_EQ(record.object.mode1, changed.mode1) << c.change;
    EXPECT_EQ(record.object.tlut, changed.tlut) << c.change;
    EXPECT_EQ(after != before, c.newPalette) << c.change;
  }
  gx::LoadedTexObj repeat = base;
  repeat.mode0 = 1;
  bind(repeat);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].sampler_descriptor().addressModeU, WGPUAddressMode_Repeat);
}

// The same 64 bytes as four shapes and formats: each gets the content key of
// its own shape, also when the memo already holds one for those bytes.
TEST_F(TextureCacheTest, ContentKeysFollowTheShapeAndFormatOfTheBytes) {
  const auto texels = random_bytes(64, 22);
  struct Shape {
    uint32_t width, height;
    GXTexFmt format;
  };
  const Shape shapes[] = {{8, 8, GX_TF_I8}, {16, 4, GX_TF_I8}, {8, 8, GX_TF_IA4}, {4, 4, GX_TF_RGBA8}, {8, 8, GX_TF_C8}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const Shape& s : shapes) {
      const gx::TextureCacheKey key = gx::make_texture_key(object(texels, s.width, s.height, s.format, 0, 0),
                                                           nullptr, true);
      ASSERT_TRUE(key.textureKey);
      EXPECT_EQ(key.textureKey->width, s.width) << s.format << " pass " << pass;
      EXPECT_EQ(key.textureKey->height, s.height) << s.format << " pass " << pass;
      EXPECT_EQ(key.textureKey->format, uint32_t(s.format)) << s.format << " pass " << pass;
      EXPECT_EQ(key.textureKey->hasPalette, s.format == GX_TF_C8) << s.format << " pass " << pass;
    }
  }
}

TEST_F(TextureCacheTest, BadRegistersBindNoTextureWithAnError) {
  const auto texels = random_bytes(4096, 7);
  gx::LoadedTexObj badWrap = object(texels, 8, 8, GX_TF_I8, 0, 0);
  badWrap.mode0 = 3;
  EXPECT_FALSE(bind(badWrap));
  EXPECT_TRUE(LogCapture::get().contains("invalid wrap mode")) << LogCapture::get().dump();
  EXPECT_FALSE(bind(object(texels, 8, 8, 7, 0, 0)));
  EXPECT_TRUE(LogCapture::get().contains("no texture of format")) << LogCapture::get().dump();

  gx::g_gxState.tluts[0] = tlut(std::vector<uint8_t>(texels.begin(), texels.begin() + 512), 3, 40, 1);
  EXPECT_FALSE(bind(object(texels, 8, 4, GX_TF_C8, 0, 0)));  // palette format 3
  gx::LoadedTexObj farSlot = object(texels, 8, 4, GX_TF_C8, 0, 0);
  farSlot.tlut = 20;
  EXPECT_FALSE(bind(farSlot));
  gx::LoadedTexObj low = object(texels, 8, 8, GX_TF_I8, 0, 0);
  low.data = 0x8000;
  EXPECT_FALSE(bind(low));
  EXPECT_EQ(gx::g_gxState.textureBindings[0].object.format, GX_TF_RGBA8);
}

TEST_F(TextureCacheTest, StaticPaletteTexturesDrawThePaletteColours) {
  std::vector<uint8_t> indices(32);  // C8 8x4, one tile: row-major inside it
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 3);
  const std::vector<uint8_t> entries = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F};  // red, green, blue
  gx::g_gxState.tluts[1] = tlut(entries, GX_TL_RGB565, 50, 1);
  gx::LoadedTexObj o = object(indices, 8, 4, GX_TF_C8, 14, 1);
  o.tlut = 1;
  auto texture = bind(o);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->gxFormat, GX_TF_RGBA8_PC);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].object.format, GX_TF_RGBA8_PC);
  EXPECT_EQ(rebind(o), texture);
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 1u);

  // TLUTs without an id cannot be told apart by version: found by content.
  gx::g_gxState.tluts[1] = tlut(entries, GX_TL_RGB565, 0, 1);
  EXPECT_EQ(rebind(o), texture);
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 1u);
  const std::vector<uint8_t> other = {0x00, 0x1F, 0xF8, 0x00, 0x07, 0xE0};
  gx::g_gxState.tluts[1] = tlut(other, GX_TL_RGB565, 0, 1);
  auto rotated = rebind(o);
  EXPECT_NE(rotated, texture);
  run_frame();
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  const std::vector<uint8_t> texels = read(*texture);
  for (uint32_t i = 0; i < 32; ++i)
    EXPECT_EQ(std::vector<uint8_t>(texels.begin() + i * 4, texels.begin() + i * 4 + 4),
              std::vector<uint8_t>(colours[i % 3], colours[i % 3] + 4))
        << i;
  const std::vector<uint8_t> rotatedTexels = read(*rotated);
  EXPECT_EQ(std::vector<uint8_t>(rotatedTexels.begin(), rotatedTexels.begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(TextureCacheTest, IndexedCopiesConvertWhenTheCopyOrThePaletteChanges) {
  constexpr uint64_t kAddress = 0x81230000;
  gx::CopyDestination& copy = gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8});
  ASSERT_TRUE(copy.texture);
  const std::vector<uint8_t> entries(512, 0x12);
  gx::g_gxState.tluts[3] = tlut(entries, GX_TL_IA8, 60, 1);
  gx::LoadedTexObj o = object_at(kAddress, 16, 16, GX_TF_C8);
  o.tlut = 3;
  auto dynamic = bind(o);
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(dynamic->format, WGPUTextureFormat_RGBA8Unorm);
  ASSERT_EQ(pass().paletteConversions.size(), 1u);
  EXPECT_EQ(pass().paletteConversions[0].variant, 1);
  EXPECT_EQ(pass().paletteConversions[0].source, copy.texture);
  EXPECT_EQ(rebind(o), dynamic);
  EXPECT_EQ(pass().paletteConversions.size(), 1u);  // nothing changed

  gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8});  // copied again: generation 2
  EXPECT_EQ(rebind(o), dynamic);
  EXPECT_EQ(pass().paletteConversions.size(), 2u);

  o.format = GX_TF_C4;
  bind(o);
  EXPECT_EQ(pass().paletteConversions.back().variant, 2);

  // Two TLUTs without an id and with one version are two palettes.
  gx::g_gxState.tluts[3] = tlut(entries, GX_TL_IA8, 0, 1);
  const size_t before = pass().paletteConversions.size();
  rebind(o);
  const std::vector<uint8_t> others(512, 0x34);
  gx::g_gxState.tluts[3] = tlut(others, GX_TL_IA8, 0, 1);
  rebind(o);
  EXPECT_EQ(pass().paletteConversions.size(), before + 2);
  run_frame();
}

// Catches a palette without an id expanded anew at every resolve, or two such
// palettes sharing one expansion: the same bytes in the same format, wherever
// they lie, reuse theirs while drawn frame after frame; other bytes or another
// format get their own.
TEST_F(TextureCacheTest, CopiesThroughPalettesWithoutIdConvertOncePerContent) {
  constexpr uint64_t kAddress = 0x81250000;
  ASSERT_TRUE(gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8}).texture);
  const std::vector<uint8_t> a(512, 0x12), sameAsA(512, 0x12), b(512, 0x34);
  const gx::LoadedTexObj o = object_at(kAddress, 16, 16, GX_TF_C8);
  const auto through = [&](const std::vector<uint8_t>& entries, uint32_t format) {
    gx::g_gxState.tluts[0] = tlut(entries, format, 0, 0);
    return rebind(o);
  };
  const auto conversions = [] { return pass().paletteConversions.size(); };
  const auto first = through(a, GX_TL_IA8);
  ASSERT_TRUE(first);
  EXPECT_EQ(conversions(), 1u);
  EXPECT_EQ(through(sameAsA, GX_TL_IA8), first);
  EXPECT_EQ(conversions(), 1u);
  const auto second = through(b, GX_TL_IA8);
  EXPECT_NE(second, first);
  EXPECT_EQ(conversions(), 2u);
  EXPECT_NE(through(a, GX_TL_RGB565), first);
  EXPECT_EQ(conversions(), 3u);
  EXPECT_EQ(through(a, GX_TL_IA8), first);
  EXPECT_EQ(through(b, GX_TL_IA8), second);
  EXPECT_EQ(conversions(), 3u);

  gx::texture_cache_end_frame();  // drawn in the last frame: kept
  EXPECT_EQ(through(sameAsA, GX_TL_IA8), first);
  EXPECT_EQ(conversions(), 3u);
  gx::texture_cache_end_frame();
  gx::texture_cache_end_frame();  // a frame without it: gone
  EXPECT_NE(through(a, GX_TL_IA8), first);
  EXPECT_EQ(conversions(), 4u);
  run_frame();
}

// A dynamic palette texture lives while it is drawn: it survives 600 frames
// without use and leaves, with its palette entry, at 601; and it leaves at
// once with the copy it was expanded from.
TEST_F(TextureCacheTest, DynamicPaletteTexturesAreAgedOutAndLeaveWithTheirCopy) {
  constexpr uint64_t kAddress = 0x81240000;
  ASSERT_TRUE(gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8}).texture);
  const std::vector<uint8_t> entries(512, 0x21);
  gx::g_gxState.tluts[0] = tlut(entries, GX_TL_IA8, 80, 1);
  gx::LoadedTexObj o = object_at(kAddress, 16, 16, GX_TF_C8);
  ASSERT_TRUE(bind(o));
  const auto dynamic_count = [] {
    const gx::PaletteEntry* entry = gx::find_palette_entry(80);
    return entry ? int(entry->dynamicTextures.size()) : -1;
  };
  EXPECT_EQ(dynamic_count(), 1);
  for (int i = 0; i < 600; ++i) gx::texture_cache_end_frame();
  EXPECT_EQ(dynamic_count(), 1);
  gx::texture_cache_end_frame();
  EXPECT_EQ(dynamic_count(), -1);  // the entry went with its last dynamic texture

  ASSERT_TRUE(rebind(o));
  EXPECT_EQ(dynamic_count(), 1);
  gx::invalidate_copy_destination(kAddress);
  EXPECT_EQ(dynamic_count(), 0);
}

TEST_F(TextureCacheTest, CopyTexturesAreReusedReleasedAndInvalidated) {
  constexpr uint64_t kAddress = 0x80400000;
  auto first = gx::acquire_copy_texture({kAddress, 32, 16, GX_TF_RGBA8}).texture;  // no conversion: resolved
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gxFormat, GX_TF_RGBA8);
  const gx::CopyDestination& again = gx::acquire_copy_texture({kAddress, 32, 16, GX_TF_RGBA8});
  EXPECT_EQ(again.texture, first);
  EXPECT_EQ(again.info.generation, 2u);
  EXPECT_EQ(stat(gx::Stat_CopyHits), 1u);
  EXPECT_EQ(stat(gx::Stat_CopyCreated), 1u);

  auto intensity = gx::acquire_copy_texture({kAddress, 32, 16, GX_TF_I8}).texture;
  EXPECT_NE(intensity, first);
  EXPECT_EQ(intensity->gxFormat, GX_TF_I8);
  EXPECT_EQ(stat(gx::Stat_CopyIdleEntries), 1u);  // the first is cached, no longer in use
  EXPECT_EQ(stat(gx::Stat_CopyInUseBytes), 32u * 16 * 4);

  gx::LoadedTexObj o = object_at(kAddress, 32, 16, GX_TF_I8);
  EXPECT_EQ(bind(o), intensity);
  gx::invalidate_copy_destination(kAddress);
  EXPECT_FALSE(gx::find_copy_destination(kAddress));
  EXPECT_EQ(stat(gx::Stat_CopyEvictions), 2u);
  EXPECT_EQ(stat(gx::Stat_CopyInUseBytes), 0u);
}

// Frame-end ageing of copy textures, looked at every 16 frames: an idle one
// acquired 32 frames ago stays, at 48 it is gone; the one in use stays.
TEST_F(TextureCacheTest, IdleCopyTexturesAgeOutAtTheFrameEndChecks) {
  constexpr uint64_t kAddress = 0x80700000;
  gx::acquire_copy_texture({kAddress, 16, 16, GX_TF_I8});
  const auto current = gx::acquire_copy_texture({kAddress, 16, 16, GX_CTF_R8}).texture;
  for (int i = 0; i < 32; ++i) gx::texture_cache_end_frame();
  EXPECT_EQ(stat(gx::Stat_CopyIdleEntries), 1u);
  for (int i = 0; i < 15; ++i) gx::texture_cache_end_frame();
  EXPECT_EQ(stat(gx::Stat_CopyIdleEntries), 1u);
  gx::texture_cache_end_frame();
  EXPECT_EQ(stat(gx::Stat_CopyIdleEntries), 0u);
  EXPECT_EQ(stat(gx::Stat_CopyEvictions), 1u);  // counted in the frame it happened
  ASSERT_TRUE(gx::find_copy_destination(kAddress));
  EXPECT_EQ(gx::find_copy_destination(kAddress)->texture, current);
  EXPECT_EQ(stat(gx::Stat_CopyInUseBytes), 16u * 16 * 4);
}

// The game's side: texture objects made and loaded with the host GX API,
// their commands decoded by the command processor into the GX state.
TEST_F(TextureCacheTest, HostGxApiObjectsBindByIdVersionAndContent) {
  namespace fifo = gx::fifo;
  fifo::init();
  GXInit(nullptr, 0);
  decode_fifo();
  gx::ShaderInfo info;
  info.sampledTextureMask = 1;
  const auto texels = random_bytes(64, 20), same = texels, other = random_bytes(64, 21);

  GXTexObj obj;
  GXInitTexObj(&obj, texels.data(), 8, 8, GX_TF_I8, 0, 0, false);
  GXLoadTexObj(&obj, 0);
  decode_fifo();
  gx::bind_textures(info);
  const auto first = gx::g_gxState.textureBindings[0].texture;
  ASSERT_TRUE(first);
  GXLoadTexObj(&obj, 0);  // loaded again unchanged: the binding stays without a lookup
  decode_fifo();
  gx::bind_textures(info);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].texture, first);
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 0u);
  gx::mark_textures_dirty();  // after the epoch moved: found by id and version
  gx::bind_textures(info);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].texture, first);
  EXPECT_EQ(stat(gx::Stat_TextureObjectHits), 1u);

  GXInitTexObjData(&obj, same.data());  // a new version with the same bytes: found by content
  GXLoadTexObj(&obj, 0);
  decode_fifo();
  gx::bind_textures(info);
  EXPECT_EQ(gx::g_gxState.textureBindings[0].texture, first);
  EXPECT_EQ(stat(gx::Stat_StaticHits), 1u);

  GXInitTexObjData(&obj, other.data());
  GXLoadTexObj(&obj, 0);
  decode_fifo();
  const uint64_t epoch = gx::texture_epoch();
  gx::bind_textures(info);
  EXPECT_NE(gx::g_gxState.textureBindings[0].texture, first);
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 2u);

  gxtest::StreamBuilder invalidate;  // what the game's destruction of the object sends
  invalidate.invalidate_texobj(obj.id);
  gx::command_processor(invalidate.bytes.data(), uint32_t(invalidate.bytes.size()));
  EXPECT_FALSE(gx::cache().textureObjects.contains(obj.id));
  EXPECT_TRUE(gx::g_gxState.texObjs[0].flags & 0x80);
  EXPECT_EQ(gx::texture_epoch(), epoch);  // the slot resolves again only when it is dirty
  fifo::shutdown();
}

// The game's side again: texture objects loaded with the host GX API past the
// static budget are evicted least recently used first, and palette loads and
// the invalidation commands move the epoch, so the next draw binds anew.
TEST_F(TextureCacheTest, HostGxApiTexturesAreEvictedAtTheBudgetAndInvalidationsMoveTheEpoch) {
  gx::fifo::init();
  GXInit(nullptr, 0);
  decode_fifo();
  gx::set_static_texture_budget(2 * 8 * 8 * 4);  // two RGBA8 8x8 textures
  gx::ShaderInfo info;
  info.sampledTextureMask = 1;
  std::vector<std::vector<uint8_t>> texels;
  for (uint32_t i = 0; i < 4; ++i) texels.push_back(random_bytes(64, 40 + i));
  std::vector<GXTexObj> objects(texels.size());
  for (size_t i = 0; i < texels.size(); ++i) {
    GXInitTexObj(&objects[i], texels[i].data(), 8, 8, GX_TF_I8, 0, 0, false);
    GXLoadTexObj(&objects[i], 0);
    decode_fifo();
    gx::bind_textures(info);
    ASSERT_TRUE(gx::g_gxState.textureBindings[0].texture) << i;
  }
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 4u);
  EXPECT_EQ(stat(gx::Stat_StaticEvictions), 2u);
  EXPECT_EQ(stat(gx::Stat_StaticIdleEntries), 2u);
  GXInitTexObjData(&objects[3], texels[3].data());  // newest: still cached, found by content
  GXLoadTexObj(&objects[3], 0);
  decode_fifo();
  gx::bind_textures(info);
  EXPECT_EQ(stat(gx::Stat_StaticHits), 1u);
  GXInitTexObjData(&objects[0], texels[0].data());  // oldest: evicted, made again
  GXLoadTexObj(&objects[0], 0);
  decode_fifo();
  gx::bind_textures(info);
  EXPECT_EQ(stat(gx::Stat_StaticCreated), 5u);

  const std::vector<uint8_t> entries(32, 0x40);
  GXTlutObj palette;
  GXInitTlutObj(&palette, entries.data(), GX_TL_IA8, 16);
  uint64_t epoch = gx::texture_epoch();
  GXLoadTlut(&palette, 1);
  decode_fifo();
  EXPECT_EQ(gx::texture_epoch(), ++epoch);
  GXLoadTlut(&palette, 1);  // the same palette again: nothing to bind anew
  decode_fifo();
  EXPECT_EQ(gx::texture_epoch(), epoch);
  gxtest::StreamBuilder invalidate;
  invalidate.invalidate_tlut(palette.id).invalidate_copy(0x80500000);
  gx::command_processor(invalidate.bytes.data(), uint32_t(invalidate.bytes.size()));
  EXPECT_EQ(gx::texture_epoch(), epoch + 2);
  EXPECT_TRUE(gx::g_gxState.tluts[1].flags & 0x80);
  gx::fifo::shutdown();
}

}  // namespace
