#include "kestrel/gfx/texture/block_info.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"

namespace kestrel::gfx {
namespace {

// Catches wrong block shapes or sizes in the format table.
TEST(TexelBlockInfo, KnownFormats) {
  struct Row {
    WGPUTextureFormat format;
    TexelBlockInfo info;
  };
  const Row rows[] = {
      {WGPUTextureFormat_R8Unorm, {1, 1, 1, false}},      {WGPUTextureFormat_R16Sint, {1, 1, 2, false}},
      {WGPUTextureFormat_RG8Unorm, {1, 1, 2, false}},     {WGPUTextureFormat_RGBA8Unorm, {1, 1, 4, false}},
      {WGPUTextureFormat_Depth24Plus, {1, 1, 4, false}},  {WGPUTextureFormat_BC1RGBAUnorm, {4, 4, 8, true}},
      {WGPUTextureFormat_BC7RGBAUnorm, {4, 4, 16, true}}, {WGPUTextureFormat_ASTC4x4Unorm, {4, 4, 16, true}},
      {static_cast<WGPUTextureFormat>(0x4F), {8, 5, 16, true}},  // ASTC8x5UnormSrgb
      {WGPUTextureFormat_ASTC12x12UnormSrgb, {12, 12, 16, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "format " << row.format);
    const TexelBlockInfo info = texel_block_info(row.format);
    EXPECT_EQ(info.blockWidth, row.info.blockWidth);
    EXPECT_EQ(info.blockHeight, row.info.blockHeight);
    EXPECT_EQ(info.bytesPerBlock, row.info.bytesPerBlock);
    EXPECT_EQ(info.compressed, row.info.compressed);
  }
}

// Catches a format outside the table being given a made-up block size.
TEST(TexelBlockInfoDeathTest, UnknownFormatIsFatal) {
  EXPECT_DEATH(texel_block_info(WGPUTextureFormat_BC1RGBAUnormSrgb), "unimplemented texture format BC1RGBAUnormSrgb");
}

// Catches wrong level sizes, block rounding and the 0-level rule.
TEST(TextureDataSize, ChainSums) {
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_RGBA8Unorm, 8, 4, 4), 172u);
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_BC1RGBAUnorm, 8, 8, 4), 56u);
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_BC1RGBAUnorm, 2, 2, 1), 8u);
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_RGBA8Unorm, 8, 8, 0), 0u);
  // Levels past the full chain do not exist, as in every other level count.
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_RGBA8Unorm, 1, 1, 3), 4u);
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_BC1RGBAUnorm, 8, 8, 16), 56u);
}

// Catches sizes that wrap around for huge guest-given dimensions.
TEST(TextureDataSize, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(texture_data_size(WGPUTextureFormat_RGBA8Unorm, UINT32_MAX, UINT32_MAX, 2), UINT64_MAX);
  EXPECT_EQ(kestrel::gx::gx_texture_size(GX_TF_RGBA8, UINT32_MAX, UINT32_MAX, 16), UINT64_MAX);
}

// Catches compressed sizes wrongly accepted and zero sizes treated as valid.
TEST(BlockAlignment, AlignedAndExtent) {
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_BC1RGBAUnorm, 6, 8));
  EXPECT_TRUE(is_block_aligned(WGPUTextureFormat_BC1RGBAUnorm, 8, 12));
  EXPECT_TRUE(is_block_aligned(WGPUTextureFormat_RGBA8Unorm, 6, 7));
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_RGBA8Unorm, 0, 7));
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_BC1RGBAUnorm, 8, 0));

  const TexelBlockInfo bc1 = texel_block_info(WGPUTextureFormat_BC1RGBAUnorm);
  EXPECT_EQ(block_aligned_extent({2, 2, 1}, bc1), (TextureExtent{4, 4, 1}));
  EXPECT_EQ(block_aligned_extent({9, 4, 3}, bc1), (TextureExtent{12, 4, 3}));
  const TexelBlockInfo astc = texel_block_info(static_cast<WGPUTextureFormat>(0x4E));  // ASTC8x5Unorm
  EXPECT_EQ(block_aligned_extent({9, 6, 1}, astc), (TextureExtent{16, 10, 1}));
}

// Catches level counts that run past 1x1 (guest registers allow 16 levels).
TEST(MipCount, FullChainAndClamp) {
  EXPECT_EQ(full_mip_count(1, 1), 1u);
  EXPECT_EQ(full_mip_count(8, 8), 4u);
  EXPECT_EQ(full_mip_count(640, 4), 10u);
  EXPECT_EQ(full_mip_count(1024, 1024), 11u);
  EXPECT_EQ(full_mip_count(UINT32_MAX, 1), 32u);
  EXPECT_EQ(full_mip_count(0, 0), 0u);
  EXPECT_EQ(clamp_mip_count(8, 8, 16), 4u);
  EXPECT_EQ(clamp_mip_count(8, 8, 2), 2u);
  EXPECT_EQ(clamp_mip_count(1, 1, 0), 0u);
}

// Catches wrong tile tables and the whole-tile rule of the console layout.
TEST(GxTextureSize, ConsoleLayout) {
  using kestrel::gx::gx_texture_size;
  EXPECT_EQ(gx_texture_size(GX_TF_RGBA8, 640, 480, 1), 1228800u);
  EXPECT_EQ(gx_texture_size(GX_TF_I4, 4, 4, 1), 32u);
  EXPECT_EQ(gx_texture_size(GX_TF_I4, 4, 4, 2), 64u);
  EXPECT_EQ(gx_texture_size(GX_TF_CMPR, 16, 16, 5), 128u + 32 * 4);
  EXPECT_EQ(gx_texture_size(GX_TF_C8, 9, 5, 1), 4u * 32);
  EXPECT_EQ(gx_texture_size(GX_TF_RG8_PC, 3, 3, 2), 20u);
  EXPECT_EQ(gx_texture_size(GX_TF_BC1_PC, 5, 5, 1), 32u);
  // Extra levels past the full chain are dropped, not stored.
  EXPECT_EQ(gx_texture_size(GX_TF_I8, 2, 2, 16), 64u);
  EXPECT_EQ(gx_texture_size(GX_CTF_R8, 8, 8, 1), 0u);
  EXPECT_EQ(gx_texture_size(GX_TF_I8, 0, 8, 1), 0u);
  EXPECT_EQ(gx_texture_size(GX_TF_I8, 8, 8, 0), 0u);
}

}  // namespace
}  // namespace kestrel::gfx
