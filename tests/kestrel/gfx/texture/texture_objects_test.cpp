// Texture objects on a real Dawn device (lavapipe): every GX format created,
// uploaded level by level through the staging window and read back equal to
// the CPU decode; level counts clamped to the full chain; the refusals of bad
// sizes, formats and data; render and resolve textures.
#include "kestrel/gfx/texture/texture_objects.h"

#include <gtest/gtest.h>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
using kestrel_test::LogCapture;
using kestrel_test::random_bytes;

class TextureObjectsTest : public kestrel_test::TextureGpuFixture {};

// 20x12 asks for 16 levels and gets its full chain of 5 (20x12 .. 1x1), with
// partial tiles on every level.
TEST_F(TextureObjectsTest, EveryGxFormatReadsBackAsTheCpuDecode) {
  constexpr uint32_t kW = 20, kH = 12, kAsked = 16;
  const GXTexFmt formats[] = {GX_TF_I4,  GX_TF_I8,  GX_TF_IA4,   GX_TF_IA8,  GX_TF_RGB565,   GX_TF_RGB5A3,
                              GX_TF_RGBA8, GX_TF_C4, GX_TF_C8,    GX_TF_C14X2, GX_TF_CMPR,   GX_TF_R8_PC,
                              GX_TF_RG8_PC, GX_TF_RGBA8_PC, GX_TF_BC1_PC};
  ASSERT_TRUE(gfx::begin_frame());
  std::vector<std::pair<std::shared_ptr<gfx::TextureRef>, gfx::ConvertedTexture>> made;
  uint32_t seed = 1;
  for (GXTexFmt format : formats) {
    const auto data = random_bytes(size_t(kestrel::gx::gx_texture_size(format, kW, kH, kAsked)), seed++);
    auto texture = gfx::new_static_texture_2d(kW, kH, kAsked, format, data, false, "test");
    ASSERT_TRUE(texture) << format;
    EXPECT_EQ(texture->mipCount, 5u) << format;
    EXPECT_EQ(texture->gxFormat, int32_t(format));
    gfx::ConvertedTexture cpu = gfx::convert_texture(format, kW, kH, kAsked, data);
    if (cpu.is_pass_through()) {  // uploaded as given: the data are the texels
      cpu.data = gfx::TexelBuffer::zeroed(data.size());
      std::memcpy(cpu.data.data(), data.data(), data.size());
    }
    EXPECT_EQ(texture->format, cpu.format);
    made.emplace_back(std::move(texture), std::move(cpu));
  }
  run_frame();
  EXPECT_FALSE(LogCapture::get().contains("used")) << LogCapture::get().dump();
  for (auto& [texture, cpu] : made) {
    const uint32_t texelBytes = gfx::texel_block_info(texture->format).bytesPerBlock;
    uint64_t offset = 0;
    for (uint32_t level = 0; level < texture->mipCount; ++level) {
      const uint32_t w = gfx::mip_dimension(kW, level), h = gfx::mip_dimension(kH, level);
      const std::vector<uint8_t> expected(cpu.data.data() + offset, cpu.data.data() + offset + w * h * texelBytes);
      EXPECT_EQ(read(*texture, texelBytes, level), expected) << GXTexFmt(texture->gxFormat) << " level " << level;
      offset += w * h * texelBytes;
    }
  }
}

// 64 RGBA8 texels make a 256-byte row: decoded in place, the window holds
// exactly the texture; a 20-texel row needs padding and takes a copy.
TEST_F(TextureObjectsTest, UnpaddedOneLevelTexturesDecodeStraightIntoTheWindow) {
  const auto wide = random_bytes(size_t(kestrel::gx::gx_texture_size(GX_TF_RGB5A3, 64, 8, 1)), 31);
  const auto narrow = random_bytes(size_t(kestrel::gx::gx_texture_size(GX_TF_RGB5A3, 20, 8, 1)), 32);
  ASSERT_TRUE(gfx::begin_frame());
  auto inPlace = gfx::new_static_texture_2d(64, 8, 1, GX_TF_RGB5A3, wide, false, "in place");
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(gfx::get_current_packet()->textureStaging.size(), 64u * 8 * 4);
  auto copied = gfx::new_static_texture_2d(20, 8, 1, GX_TF_RGB5A3, narrow, false, "copied");
  ASSERT_TRUE(copied);
  EXPECT_EQ(gfx::get_current_packet()->textureStaging.size(), 64u * 8 * 4 + 256 * 8);
  EXPECT_FALSE(gfx::new_static_texture_2d(64, 8, 1, GX_TF_RGB5A3, std::span(wide).first(100), false, "short"));
  run_frame();
  const gfx::ConvertedTexture wideCpu = gfx::convert_texture(GX_TF_RGB5A3, 64, 8, 1, wide);
  const gfx::ConvertedTexture narrowCpu = gfx::convert_texture(GX_TF_RGB5A3, 20, 8, 1, narrow);
  EXPECT_EQ(read(*inPlace), std::vector<uint8_t>(wideCpu.data.data(), wideCpu.data.data() + wideCpu.data.size()));
  EXPECT_EQ(read(*copied),
            std::vector<uint8_t>(narrowCpu.data.data(), narrowCpu.data.data() + narrowCpu.data.size()));
}

TEST_F(TextureObjectsTest, PaletteRowsAndRgba8DataAreUploadedAsOneRow) {
  ASSERT_TRUE(gfx::begin_frame());
  const std::vector<uint8_t> entries = {0xF8, 0x00, 0x07, 0xE0};  // RGB565 red, green
  auto tlut = gfx::new_static_texture_2d(2, 1, 1, GX_TF_RGB565, entries, true, "Loaded TLUT");
  const auto rgba = random_bytes(3 * 2 * 4, 7);
  auto host = gfx::new_static_texture_2d(3, 2, 1, -1, rgba, false, "host");
  ASSERT_TRUE(tlut && host);
  run_frame();
  EXPECT_EQ(read(*tlut), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
  EXPECT_EQ(read(*host), rgba);
  EXPECT_EQ(host->gxFormat, -1);
}

// Sizes and formats come from guest registers: refused with an error, never
// a WebGPU validation error or an exit.
TEST_F(TextureObjectsTest, BadSizesFormatsAndShortDataGiveNoTexture) {
  ASSERT_TRUE(gfx::begin_frame());
  const auto data = random_bytes(4096, 3);
  EXPECT_FALSE(gfx::new_static_texture_2d(0, 8, 1, GX_TF_I8, data, false, "zero"));
  EXPECT_FALSE(gfx::new_static_texture_2d(100000, 8, 1, GX_TF_I8, data, false, "huge"));
  EXPECT_FALSE(gfx::new_static_texture_2d(8, 8, 1, 7, data, false, "unknown format"));
  EXPECT_FALSE(gfx::new_static_texture_2d(64, 64, 1, GX_TF_RGBA8, data, false, "short"));
  // Palette format 3 names texel format 6, which no palette has.
  EXPECT_FALSE(gfx::new_static_texture_2d(4, 1, 1, GX_TF_RGBA8, data, true, "bad palette format"));
  EXPECT_TRUE(LogCapture::get().contains("cannot be made")) << LogCapture::get().dump();
  LogCapture::get().clear();
  const std::vector<uint8_t> oneLonger(8 * 4 * 1 + 1, 0);  // I8 8x4 is one 32-byte tile
  EXPECT_TRUE(gfx::new_static_texture_2d(8, 4, 1, GX_TF_I8, oneLonger, false, "long"));
  // The converted RGBA8 bytes are exactly what the texture needs: no warning.
  EXPECT_FALSE(LogCapture::get().contains("used")) << LogCapture::get().dump();
  const std::vector<uint8_t> rgbaLonger(4 * 4 * 4 + 1, 0);
  EXPECT_TRUE(gfx::new_static_texture_2d(4, 4, 1, -1, rgbaLonger, false, "long"));
  EXPECT_TRUE(LogCapture::get().contains("new_static_texture_2d[long]: texture used 64 bytes, but given 65 bytes"))
      << LogCapture::get().dump();
  run_frame();
}

TEST_F(TextureObjectsTest, RenderAndResolveTexturesDrawThroughTheirOwnView) {
  auto render = gfx::new_render_texture(16, 8, GX_CTF_R8, "Copy Conv Texture");
  auto palette = gfx::new_render_texture(16, 8, GX_TF_C8, "indices");
  auto resolve = gfx::new_resolve_texture(16, 8, GX_TF_RGBA8, "Resolved Texture");
  ASSERT_TRUE(render && palette && resolve);
  EXPECT_EQ(render->attachmentView.get(), render->view.get());
  EXPECT_EQ(render->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(palette->format, WGPUTextureFormat_R16Sint);
  EXPECT_EQ(resolve->format, WGPUTextureFormat_RGBA8Unorm);  // the render targets' colour format
  EXPECT_EQ(resolve->gxFormat, GX_TF_RGBA8);
  EXPECT_EQ(render->mipCount, 1u);
  auto sampled = gfx::create_static_texture(16, 16, 9, GX_TF_I8, "sampled");
  ASSERT_TRUE(sampled);
  EXPECT_FALSE(sampled->attachmentView);
  EXPECT_EQ(sampled->mipCount, 5u);
}

TEST_F(TextureObjectsTest, WriteTextureReplacesEveryLevel) {
  auto texture = gfx::create_static_texture(4, 4, 3, -1, "replacement");
  ASSERT_TRUE(texture);
  ASSERT_EQ(texture->mipCount, 3u);
  ASSERT_TRUE(gfx::begin_frame());
  const auto data = random_bytes(size_t(gfx::texture_data_size(WGPUTextureFormat_RGBA8Unorm, 4, 4, 3)), 9);
  EXPECT_TRUE(gfx::write_texture(*texture, data));
  EXPECT_FALSE(gfx::write_texture(*texture, std::span(data).first(10)));
  run_frame();
  EXPECT_EQ(read(*texture, 4, 0), std::vector<uint8_t>(data.begin(), data.begin() + 64));
  EXPECT_EQ(read(*texture, 4, 2), std::vector<uint8_t>(data.end() - 4, data.end()));
}

}  // namespace
