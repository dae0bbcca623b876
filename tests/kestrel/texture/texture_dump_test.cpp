// Texture dumps and the missing-key report, through content lookups as the
// texture cache makes them: the dump's name, size and pixels, palette
// textures expanded through their palette, one report and one file per key,
// the candidate lines with their reasons and limit, and nothing with dumping
// off.
#include <SDL3/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kestrel/config.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/texture/replacement_lookup.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "kestrel/texture/texture_dump.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> counting(size_t n, uint8_t step) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * step + 3);
  return v;
}

gx::LoadedTexObj object_of(const std::vector<uint8_t>& texels, uint32_t w, uint32_t h, int32_t format,
                           uint32_t tlut = 0) {
  gx::LoadedTexObj o;
  o.data = uintptr_t(texels.data());
  o.width = w;
  o.height = h;
  o.format = format;
  o.tlut = tlut;
  return o;
}

class TextureDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    SDL_GetEnvironment();  // as after SDL_Init: made once, before workers read hints
    saved_ = library_config();
    cache_ = path_to_utf8(dir.path()) + "/";
    library_config().cachePath = cache_.c_str();
    library_config().dumpTextures = true;
    set_loading_paused(true);
    gx::g_gxState = gx::GXState{};
  }
  void TearDown() override {
    shutdown();
    library_config() = saved_;
    gx::g_gxState = gx::GXState{};
  }
  fs::path dumps() const { return dir / "texture_dumps"; }
  std::vector<std::string> warnings(std::string_view containing) const {
    std::vector<std::string> out;
    for (const auto& line : log.logged())
      if (line.level == 2 && line.text.find(containing) != std::string::npos) out.push_back(line.text);
    return out;
  }
  static std::vector<uint8_t> pixels_of(const std::vector<uint8_t>& dds) {
    return dds.size() < 128 ? std::vector<uint8_t>{} : std::vector<uint8_t>(dds.begin() + 128, dds.end());
  }

  qvtest::TempDir dir;
  test::LogCapture log;
  KestrelConfig saved_{};
  std::string cache_;
};

// Catches a dump named other than the pack grammar names it, written in
// another size or layout, or written and reported on every draw.
TEST_F(TextureDumpTest, AMissingTextureIsDumpedOnceUnderItsKey) {
  const auto texels = counting(64 * 32 * 2, 5);  // RGB565 64x32
  const gx::LoadedTexObj object = object_of(texels, 64, 32, GX_TF_RGB565);
  const TextureKey key{0x1234, 0, 64, 32, GX_TF_RGB565, 0};
  EXPECT_TRUE(is_active());  // dumping on, nothing registered
  for (int draw = 0; draw < 5; ++draw) EXPECT_FALSE(lookup_content_key(object, key).found);

  const fs::path file = dumps() / "tex1_64x32_0000000000001234_4.dds";
  EXPECT_EQ(std::distance(fs::directory_iterator(dumps()), fs::directory_iterator()), 1);
  const auto bytes = read_file(file);
  ASSERT_TRUE(bytes) << file;
  ASSERT_EQ(bytes->size(), 8320u);
  uint32_t height = 0, width = 0;
  std::memcpy(&height, bytes->data() + 12, 4);
  std::memcpy(&width, bytes->data() + 16, 4);
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 32u);
  const gfx::ConvertedTexture expected = gfx::convert_texture(GX_TF_RGB565, 64, 32, 1, texels);
  ASSERT_EQ(expected.data.size(), 8192u);
  EXPECT_EQ(std::memcmp(bytes->data() + 128, expected.data.data(), 8192), 0);
  EXPECT_EQ(warnings("texture_replacement: missing runtime key 64x32 tex=0000000000001234 fmt=4").size(), 1u);
}

// Catches indices dumped raw instead of through their palette, a name
// without the palette hash, and a retry of a texture whose palette is gone.
TEST_F(TextureDumpTest, PaletteTexturesAreDumpedThroughTheirPalette) {
  std::vector<uint8_t> indices(32);  // C8 8x4, one tile: row-major inside it
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 3);
  const std::vector<uint8_t> entries = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F};  // red, green, blue
  gx::LoadedTlut& slot = gx::g_gxState.tluts[3];
  slot.data = uintptr_t(entries.data());
  slot.entryCount = 3;
  slot.format = GX_TL_RGB565;
  const gx::LoadedTexObj object = object_of(indices, 8, 4, GX_TF_C8, 3);
  const TextureKey key = texture_key_for(object, gx::g_gxState.tluts);
  ASSERT_TRUE(key.hasPalette);
  ASSERT_NE(key.paletteHash, 0u);
  lookup_content_key(object, key);

  const std::string name = dump_file_name(key);
  EXPECT_EQ(parse_texture_name(name), key);
  const auto bytes = read_file(dumps() / name);
  ASSERT_TRUE(bytes) << name;
  const std::vector<uint8_t> pixels = pixels_of(*bytes);
  ASSERT_EQ(pixels.size(), 8u * 4 * 4);
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(std::memcmp(&pixels[i * 4], colours[i % 3], 4), 0) << "texel " << i;

  // The same indices without a palette in their slot: reported, never dumped, not tried again.
  gx::LoadedTexObj orphan = object;
  orphan.tlut = 4;
  TextureKey orphanKey = key;
  orphanKey.paletteHash = 0x42;
  lookup_content_key(orphan, orphanKey);
  lookup_content_key(orphan, orphanKey);
  EXPECT_FALSE(fs::exists(dumps() / dump_file_name(orphanKey)));
  EXPECT_EQ(warnings("missing runtime key").size(), 2u);
}

// Catches candidates listed for the wrong reason, keys of another format or
// palette flag listed, and a report without its limit.
TEST_F(TextureDumpTest, CandidatesAreListedWithTheirReasonUpToEight) {
  const TextureKey missing{0xA, 0, 16, 16, GX_TF_RGB565, 0};
  struct Case {
    TextureKey key;
    const char* reason;  // null: not a candidate
  };
  const Case cases[] = {
      {{0xB, 0, 16, 8, GX_TF_RGB565, 0}, "same width/format"},
      {{0xA, 0, 32, 32, GX_TF_RGB565, 0}, "same texture hash"},
      {{0xA, 0, 16, 8, GX_TF_RGB565, 0}, "same texture hash"},
      {{0xC, 0, 16, 16, GX_TF_RGB565, 0}, "same dimensions"},
      {{0xA, 0, 16, 16, GX_TF_RGB565, 0}, nullptr},  // registered later: not missing then
      {{0xD, 0, 32, 32, GX_TF_RGB565, 0}, nullptr},
      {{0xA, 0, 16, 16, GX_TF_RGBA8, 0}, nullptr},
      {{0xA, 0x5, 16, 16, GX_TF_RGB565, 1}, nullptr},
  };
  for (const Case& c : cases) {
    if (c.key == missing) continue;
    ASSERT_NE(register_file(c.key, dir / "pack" / dump_file_name(c.key), 0).id, 0u);
  }
  const auto texels = counting(16 * 16 * 2, 1);
  lookup_content_key(object_of(texels, 16, 16, GX_TF_RGB565), missing);
  const auto listed = warnings("texture_replacement: candidate (");
  EXPECT_EQ(listed.size(), 4u);
  for (const Case& c : cases) {
    if (!c.reason) continue;
    const std::string line = std::string("texture_replacement: candidate (") + c.reason + ") " + describe_key(c.key) +
                             " path=" + path_to_utf8(dir / "pack" / dump_file_name(c.key));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), line), 1) << line;
  }
  EXPECT_TRUE(warnings("omitted").empty());

  // Eleven more of the same width and format: eight lines in all, the rest counted.
  for (uint64_t i = 0; i < 11; ++i) {
    const TextureKey key{0x100 + i, 0, 16, 4, GX_TF_RGB565, 0};
    register_file(key, dir / "more" / dump_file_name(key), 0);
  }
  const TextureKey second{0xE, 0, 16, 16, GX_TF_RGB565, 0};
  lookup_content_key(object_of(texels, 16, 16, GX_TF_RGB565), second);
  EXPECT_EQ(warnings("texture_replacement: candidate (").size(), 4u + kReportedCandidates);
  EXPECT_EQ(warnings("texture_replacement: omitted 6 additional candidate(s) for missing key " + describe_key(second))
                .size(),
            1u);
}

// Catches a registered key that differs only in its palette listed for
// another reason: the palette hashes are not compared, so it is the same
// texture in the same dimensions.
TEST_F(TextureDumpTest, AnotherPaletteOfTheSameTextureIsListedAsSuch) {
  const TextureKey missing{0xA, 0x5, 16, 16, GX_TF_C8, 1}, other{0xA, 0x6, 16, 16, GX_TF_C8, 1};
  const fs::path path = dir / "pack" / dump_file_name(other);
  ASSERT_NE(register_file(other, path, 0).id, 0u);
  const auto indices = counting(16 * 16, 1);
  lookup_content_key(object_of(indices, 16, 16, GX_TF_C8), missing);
  EXPECT_EQ(warnings("texture_replacement: candidate ("),
            std::vector<std::string>{"texture_replacement: candidate (same texture/dimensions) " + describe_key(other) +
                                     " path=" + path_to_utf8(path)});
}

// Catches reports or dumps made with the setting off.
TEST_F(TextureDumpTest, NothingIsReportedOrDumpedWithDumpingOff) {
  library_config().dumpTextures = false;
  EXPECT_FALSE(is_active());
  const TextureKey other{0xB, 0, 16, 16, GX_TF_RGB565, 0};
  register_file(other, dir / "pack" / dump_file_name(other), 0);
  EXPECT_TRUE(is_active());
  const auto texels = counting(16 * 16 * 2, 1);
  const TextureKey missing{0xA, 0, 16, 16, GX_TF_RGB565, 0};
  EXPECT_FALSE(lookup_content_key(object_of(texels, 16, 16, GX_TF_RGB565), missing).found);
  EXPECT_TRUE(warnings("texture_replacement").empty());
  EXPECT_FALSE(fs::exists(dumps()));
}

}  // namespace
}  // namespace kestrel::texture
