// PNG decoding to RGBA8 and the refusal of bad or oversized files.
#include <gtest/gtest.h>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/png_reader.h"
#include "kestrel/gfx/texture/texture_caps.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/support/bytes_read.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::gfx {
namespace {

using test::encode_png;
using test::PngSpec;

std::vector<uint8_t> texels(const ConvertedTexture& t) { return {t.data.data(), t.data.data() + t.data.size()}; }

// Compares the whole text and the module, not a part of them. It walks the lines without the lock,
// so nothing may be logging on another thread meanwhile.
bool logged(const test::LogCapture& log, const std::string& text) {
  for (const auto& line : log.logged()) {
    if (line.module == "kestrel::gfx::png" && line.text == text) return true;
  }
  return false;
}

TEST(PngReader, EveryColourTypeBecomesRgba8) {
  PngSpec gray16;
  gray16.colorType = PNG_COLOR_TYPE_GRAY;
  gray16.bitDepth = 16;
  gray16.width = 2;
  gray16.height = 1;
  // PNG stores 16-bit samples high byte first, so these are 0x1234 and 0xABCD, and 0x12 and 0xAB
  // are what must remain.
  gray16.pixels = {0x12, 0x34, 0xAB, 0xCD};

  PngSpec paletted;
  paletted.colorType = PNG_COLOR_TYPE_PALETTE;
  paletted.width = 2;
  paletted.height = 1;
  // The indices run against the palette order: the first texel takes entry 1 with alpha 200, the
  // second entry 0 with alpha 7. A reader that ignored the indices would give them the other way
  // round.
  paletted.pixels = {1, 0};
  paletted.palette = {{10, 20, 30}, {40, 50, 60}};
  paletted.paletteAlpha = {7, 200};

  PngSpec rgb;
  rgb.colorType = PNG_COLOR_TYPE_RGB;
  rgb.width = 1;
  rgb.height = 2;
  rgb.pixels = {1, 2, 3, 4, 5, 6};

  PngSpec interlaced;
  interlaced.interlaced = true;
  interlaced.width = 3;
  interlaced.height = 3;
  // The source is RGBA8 already, so the pixels serve as the expected result too. At 3x3 the Adam7
  // passes that start at column 4 or row 4 are empty.
  for (uint8_t i = 0; i < 9; ++i) interlaced.pixels.insert(interlaced.pixels.end(), {i, uint8_t(i * 2), 7, 200});

  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"16-bit grey keeps the high byte", gray16, {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
      {"palette with transparency", paletted, {40, 50, 60, 200, 10, 20, 30, 7}},
      {"rgb gets opaque alpha", rgb, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"interlaced", interlaced, interlaced.pixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto texture = load_png(encode_png(c.spec));
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(texture->width, c.spec.width);
    EXPECT_EQ(texture->height, c.spec.height);
    EXPECT_EQ(texture->mipCount, 1u);
    EXPECT_EQ(texels(*texture), c.rgba);
  }
}

TEST(PngReader, TruncatedAndGarbageInputsAreRefused) {
  const auto whole = test::rgba_png(16, 16);
  test::LogCapture log;
  EXPECT_FALSE(load_png(std::span(whole).first(whole.size() / 2)));
  EXPECT_TRUE(logged(log, "libpng encountered an error"));
  // Eight bytes hold the PNG signature and nothing of the header chunk.
  EXPECT_FALSE(load_png(std::span(whole).first(8)));
  const std::vector<uint8_t> garbage(100, 0x5A);
  EXPECT_FALSE(load_png(garbage));
  EXPECT_FALSE(load_png({}));
}

TEST(PngReader, SizesPastTheDeviceLimitAreRefusedBeforeDecoding) {
  // The limit is global state. The checks below are EXPECTs, which do not leave the test on
  // failure, so the last line still puts the old value back for later tests.
  const uint32_t saved = gpu::g_maxTextureSize.exchange(256);
  const auto wide = test::rgba_png(257, 1);
  test::LogCapture log;
  EXPECT_FALSE(load_png(wide));
  // The limit itself is allowed: 256 loads where 257 was refused.
  EXPECT_TRUE(load_png(test::rgba_png(256, 1)));
  gpu::g_maxTextureSize = saved;
}

TEST(PngReader, FilesAreReadWhole) {
  qvtest::TempDir dir;
  const auto bytes = test::rgba_png(3, 2);
  ASSERT_TRUE(write_file(dir / "a.png", bytes));
  const auto texture = load_png_file(dir / "a.png");
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->data.size(), 3u * 2 * 4);

  test::LogCapture log;
  EXPECT_FALSE(load_png_file(dir / "missing.png"));
  EXPECT_TRUE(logged(log, "failed to open file: " + (dir / "missing.png").string()));
}

// Catches a file read whole before decoding: junk after the image's end is
// never read, and a file past the cap is refused unread.
TEST(PngReader, FilesAreReadOnlyToTheImageEnd) {
  qvtest::TempDir dir;
  const auto bytes = test::rgba_png(16, 16);
  for (const uint64_t size : {kMaxImageFileBytes, kMaxImageFileBytes + 1}) {
    ASSERT_TRUE(write_file(dir / "big.png", bytes));
    // Growing the file fills the new space with zeros, so a valid image is followed by padding up
    // to the wanted size.
    std::filesystem::resize_file(dir / "big.png", size);
    test::LogCapture log;
    // The count covers the whole process, so it is taken after the file is written and just before
    // the load.
    const uint64_t before = qvtest::process_bytes_read();
    const auto texture = load_png_file(dir / "big.png");
    EXPECT_LT(qvtest::process_bytes_read() - before, uint64_t{1} << 20) << size;
    // The cap is inclusive: a file of exactly that size loads, one byte more is refused.
    EXPECT_EQ(texture.has_value(), size == kMaxImageFileBytes) << size;
  }
}

}  // namespace
}  // namespace kestrel::gfx
