#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "kestrel/gfx/texture/arbitrary_mips.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/texel_expand.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "log_capture.h"

namespace kestrel::gfx {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

constexpr uint32_t kCpuFormats[] = {GX_TF_I4,  GX_TF_I8, GX_TF_IA4,   GX_TF_IA8,   GX_TF_RGB565,
                                    GX_TF_RGB5A3, GX_TF_RGBA8, GX_TF_CMPR, GX_TF_C4, GX_TF_C8,
                                    GX_TF_C14X2, GX_TF_R8_PC, GX_TF_RG8_PC, GX_TF_BC1_PC};

// Catches the optimised tile walker drifting from the plain decoder on sizes the
// golden set lacks (odd widths, tall and wide levels, long chains).
TEST(GxDecode, FastMatchesPlainOnRandomData) {
  const uint32_t sizes[][3] = {{1, 1, 1}, {5, 3, 2}, {17, 9, 5}, {33, 1, 6}, {1, 40, 6}, {64, 64, 7}, {100, 36, 3}};
  uint32_t seed = 1;
  for (uint32_t format : kCpuFormats) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(fmt::format("{} {}x{} m{}", static_cast<GXTexFmt>(format), s[0], s[1], s[2]));
      const auto data = random_bytes(kestrel::gx::gx_texture_size(format, s[0], s[1], s[2]), seed++);
      const ConvertedTexture fast = convert_texture(format, s[0], s[1], s[2], data, {});
      const ConvertedTexture plain = reference::convert_texture(format, s[0], s[1], s[2], data, {});
      ASSERT_FALSE(fast.data.empty());
      ASSERT_EQ(fast.data.size(), plain.data.size());
      EXPECT_EQ(std::memcmp(fast.data.data(), plain.data.data(), fast.data.size()), 0);
      EXPECT_EQ(fast.hasArbitraryMips, plain.hasArbitraryMips);
    }
  }
}

// Chains are decoded levels 1 and up first and level 0 in bands of rows, for
// the mip scoring: catches a band taken from the wrong tile row, or a score
// that differs from scoring the finished chain, on heights that end in a part
// band and a part tile.
TEST(GxDecode, BandedChainMatchesLevelByLevel) {
  const uint32_t sizes[][3] = {{16, 100, 3}, {24, 70, 7}, {8, 33, 2}, {40, 64, 4}};
  uint32_t seed = 300;
  for (uint32_t format : kCpuFormats) {
    if (format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2) continue;  // indices: no scoring
    for (const auto& s : sizes) {
      SCOPED_TRACE(fmt::format("{} {}x{} m{}", static_cast<GXTexFmt>(format), s[0], s[1], s[2]));
      const auto data = random_bytes(kestrel::gx::gx_texture_size(format, s[0], s[1], s[2]), seed++);
      const ConvertedTexture got = convert_texture(format, s[0], s[1], s[2], data, {});
      std::vector<uint8_t> want(texel_count(s[0], s[1], s[2]) * 4);
      const uint8_t* src = data.data();
      uint8_t* dst = want.data();
      for (uint32_t i = 0; i < s[2]; ++i) {
        const uint32_t w = mip_dimension(s[0], i), h = mip_dimension(s[1], i);
        detail::fast_level_decoder(format)(src, w, h, dst);
        src += kestrel::gx::gx_texture_size(format, w, h, 1);
        dst += size_t{w} * h * 4;
      }
      ASSERT_EQ(got.data.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data.data(), want.data(), want.size()), 0);
      const bool scored = format <= GX_TF_CMPR;  // host formats keep their levels as they come
      EXPECT_EQ(got.hasArbitraryMips, scored && has_arbitrary_mips(s[0], s[1], s[2], want));
    }
  }
}

// One level through every instruction-set tier this CPU runs, compared with
// the plain decoder; the 64 guard bytes catch a write past the level.
void expect_every_tier_matches_plain(uint32_t format, uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& data) {
  for (const detail::SimdLevel level : detail::kSimdLevels) {
    if (level > detail::cpu_simd_level()) continue;
    SCOPED_TRACE(fmt::format("tier {}", static_cast<int>(level)));
    const detail::LevelDecoder tier = detail::level_decoder_for(format, level);
    ASSERT_NE(tier, nullptr);
    const size_t outBytes = size_t{width} * height * 4;
    std::vector<uint8_t> got(outBytes + 64, 0xA5), want(outBytes + 64, 0xA5);
    tier(data.data(), width, height, got.data());
    detail::reference_level_decoder(format)(data.data(), width, height, want.data());
    EXPECT_EQ(got, want);
  }
}

// Every instruction-set tier this CPU runs, not only the one picked: a CI
// machine with another CPU would otherwise run a decoder no test has seen.
// Opaque RGB5A3 and smooth data reach the branchy shortcuts.
TEST(GxDecode, EveryTierMatchesPlainOnOneLevel) {
  const uint32_t sizes[][2] = {{1, 1}, {4, 4}, {5, 3}, {8, 8}, {16, 4}, {17, 9}, {33, 1}, {1, 40}, {64, 64}, {100, 36}};
  uint32_t seed = 500;
  for (uint32_t format : kCpuFormats) {
    for (const auto& s : sizes) {
      for (const bool opaque : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {}x{} opaque {}", static_cast<GXTexFmt>(format), s[0], s[1], opaque));
        auto data = random_bytes(kestrel::gx::gx_texture_size(format, s[0], s[1], 1), seed++);
        if (opaque)
          for (size_t i = 0; i < data.size(); i += 2) data[i] |= 0x80;
        expect_every_tier_matches_plain(format, s[0], s[1], data);
      }
    }
  }
}

// Catches a 16-bit colour expansion that rounds one field value wrongly
// (5 and 6 bits to 8, RGB5A3's 4-bit colours and 3-bit alpha): every texel
// word once, in a 256x256 level.
TEST(GxDecode, EveryTierDecodesEveryColourWord) {
  std::vector<uint8_t> data(2 * 65536);
  for (uint32_t word = 0; word < 65536; ++word) {
    data[2 * word] = static_cast<uint8_t>(word >> 8);
    data[2 * word + 1] = static_cast<uint8_t>(word);
  }
  for (uint32_t format : {GX_TF_RGB565, GX_TF_RGB5A3}) {
    SCOPED_TRACE(fmt::format("{}", static_cast<GXTexFmt>(format)));
    expect_every_tier_matches_plain(format, 256, 256, data);
  }
}

// Catches colour blocks whose endpoint words are equal or in either order
// taking the wrong palette (four colours, or three and a transparent one):
// random data almost never has equal endpoints.
TEST(GxDecode, EveryTierDecodesColourBlockModes) {
  enum class Ends { Equal, FirstAbove, FirstBelow };
  std::mt19937 rng(77);
  for (uint32_t format : {GX_TF_CMPR, GX_TF_BC1_PC}) {
    for (const Ends ends : {Ends::Equal, Ends::FirstAbove, Ends::FirstBelow}) {
      SCOPED_TRACE(fmt::format("{} ends {}", static_cast<GXTexFmt>(format), static_cast<int>(ends)));
      auto data = random_bytes(kestrel::gx::gx_texture_size(format, 40, 24, 1), rng());
      const bool bigEndian = format == GX_TF_CMPR;
      for (size_t b = 0; b < data.size(); b += 8) {
        const uint32_t first = rng() & 0xFFFF;
        const uint32_t other = rng() & 0xFFFF;
        uint32_t second = first;
        if (ends == Ends::FirstAbove) second = first == 0 ? 0 : std::min(other, first - 1);
        if (ends == Ends::FirstBelow) second = first == 0xFFFF ? 0xFFFF : std::max(other, first + 1);
        for (const auto& [at, word] : {std::pair{b, first}, std::pair{b + 2, second}}) {
          data[at + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(word >> 8);
          data[at + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(word);
        }
      }
      expect_every_tier_matches_plain(format, 40, 24, data);
    }
  }
}

// Catches a shortcut for runs of opaque RGB5A3 texels drifting from the plain
// decoder: every texel opaque, and half-tiles opaque or not at random.
TEST(GxDecode, FastMatchesPlainOnOpaqueRgb5a3) {
  const uint32_t sizes[][3] = {{8, 8, 1}, {17, 9, 5}, {64, 64, 7}};
  for (const bool everyTexel : {true, false}) {
    uint32_t seed = 100;
    for (const auto& s : sizes) {
      SCOPED_TRACE(fmt::format("{}x{} m{} every texel {}", s[0], s[1], s[2], everyTexel));
      auto data = random_bytes(kestrel::gx::gx_texture_size(GX_TF_RGB5A3, s[0], s[1], s[2]), seed++);
      for (size_t i = 0; i < data.size(); i += 2)
        if (everyTexel || (data[i - i % 16 + 1] & 1)) data[i] |= 0x80;  // big-endian bit 15
      const ConvertedTexture fast = convert_texture(GX_TF_RGB5A3, s[0], s[1], s[2], data, {});
      const ConvertedTexture plain = reference::convert_texture(GX_TF_RGB5A3, s[0], s[1], s[2], data, {});
      ASSERT_EQ(fast.data.size(), plain.data.size());
      EXPECT_EQ(std::memcmp(fast.data.data(), plain.data.data(), fast.data.size()), 0);
    }
  }
}

// Catches a decoder that reads past the level's tiles or advances to the next
// level by the texel size instead of the whole-tile size (4x4 I4 uses one 8x8 tile).
TEST(GxDecode, SmallLevelsUseWholeTiles) {
  std::vector<uint8_t> data(64, 0);
  data[0] = 0xF0;   // level 0 texel (0,0) = 15, (1,0) = 0
  data[4] = 0x0F;   // level 0 texel (1,1): row 1 starts 4 bytes in
  data[32] = 0x80;  // level 1 (2x2) texel (0,0)
  const ConvertedTexture out = convert_texture(GX_TF_I4, 4, 4, 2, data, {});
  ASSERT_EQ(out.data.size(), (16u + 4u) * 4);
  const uint8_t* px = out.data.data();
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[(4 + 1) * 4], 255);
  EXPECT_EQ(px[16 * 4], 0x88);
}

// Catches BC1 and component-swizzle devices being handed decoded bytes.
TEST(GxDecode, DeviceFeaturesPickPassThrough) {
  const auto data = random_bytes(64 * 4, 7);
  const ConvertedTexture bc1 = convert_texture(GX_TF_BC1_PC, 8, 8, 1, data, {true, false});
  EXPECT_TRUE(bc1.is_pass_through());
  EXPECT_EQ(bc1.format, WGPUTextureFormat_BC1RGBAUnorm);
  const ConvertedTexture r8 = convert_texture(GX_TF_R8_PC, 8, 8, 1, data, {false, true});
  EXPECT_EQ(r8.format, WGPUTextureFormat_R8Unorm);
  EXPECT_TRUE(r8.is_pass_through());
  const ConvertedTexture rgba = convert_texture(GX_TF_RGBA8_PC, 8, 8, 1, data, {});
  EXPECT_EQ(rgba.format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_TRUE(rgba.is_pass_through());
  EXPECT_EQ(convert_texture(GX_TF_R8_PC, 8, 8, 1, data, {}).format, WGPUTextureFormat_RGBA8Unorm);
}

// Catches guest-chosen formats, sizes and palettes aborting the process or
// reading past the data, instead of giving no texture with an error line.
TEST(GxDecode, BadGuestInputGivesNoTexture) {
  const auto data = random_bytes(4096, 3);
  struct Bad {
    const char* what;
    ConvertedTexture out;
  };
  test::LogCapture capture;
  Bad cases[] = {
      {"unknown format", convert_texture(7, 8, 8, 1, data, {})},
      {"copy format", convert_texture(GX_CTF_R8, 8, 8, 1, data, {})},
      {"zero width", convert_texture(GX_TF_I8, 0, 8, 1, data, {})},
      {"zero levels", convert_texture(GX_TF_I8, 8, 8, 0, data, {})},
      {"short data", convert_texture(GX_TF_RGBA8, 32, 32, 1, std::span(data).first(4095), {})},
      {"huge size", convert_texture(GX_TF_RGBA8, 0xFFFFFFFF, 0xFFFFFFFF, 1, data, {})},
      {"tlut format", convert_tlut(6, 4, data)},
      {"short palette", convert_tlut(GX_TF_RGB565, 4000, std::span(data).first(100))},
      {"palette format 3", convert_paletted_texture(GX_TF_C8, 8, 4, 1, data, static_cast<GXTlutFmt>(3), 16, data)},
      {"not indexed", convert_paletted_texture(GX_TF_I8, 8, 4, 1, data, GX_TL_IA8, 16, data)},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.what);
    EXPECT_TRUE(bad.out.is_no_texture());
    EXPECT_TRUE(bad.out.data.empty());
  }
  ASSERT_EQ(capture.logged().size(), std::size(cases));
  for (const auto& line : capture.logged()) {
    EXPECT_EQ(line.level, 3u);
    EXPECT_EQ(line.module, "kestrel::gfx");
  }
  EXPECT_EQ(capture.logged()[0].text, "convert_texture: unknown texture format 7");
  EXPECT_EQ(capture.logged()[4].text,
            "convert_texture: GX_TF_RGBA8 texture of 32x32 with 1 levels needs 4096 bytes, given 4095");
  EXPECT_EQ(capture.logged()[8].text, "tlut_texture_format: unsupported tlut format GXTlutFmt(3)");
}

// Catches level counts from guest registers running past the 1x1 level.
TEST(GxDecode, LevelCountClampedToFullChain) {
  const auto data = random_bytes(4096, 5);
  const ConvertedTexture out = convert_texture(GX_TF_RGB565, 4, 4, 16, data, {});
  EXPECT_EQ(out.mipCount, 3u);
  EXPECT_EQ(out.data.size(), (16u + 4 + 1) * 4);
}

// Catches palette entries read in the wrong byte order or indices past the
// palette taking a colour.
TEST(GxDecode, PaletteEdges) {
  const uint8_t ia8[] = {0x80, 0x40};  // alpha first, then intensity
  const ConvertedTexture row = convert_tlut(GX_TF_IA8, 1, ia8);
  ASSERT_EQ(row.data.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(row.data.data(), row.data.data() + 4), (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x80}));

  // One 8x4 C8 tile; 16 palette entries; index 16 is past the end.
  std::vector<uint8_t> texels(32, 0);
  texels[0] = 15;
  texels[1] = 16;
  std::vector<uint8_t> palette(32, 0xFF);
  const ConvertedTexture out = convert_paletted_texture(GX_TF_C8, 8, 4, 1, texels, GX_TL_RGB565, 16, palette);
  ASSERT_EQ(out.data.size(), 8u * 4 * 4);
  const uint8_t* px = out.data.data();
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(px + 4, px + 8), (std::vector<uint8_t>{0, 0, 0, 0}));
  // A palette longer than any index reaches (entry counts are u16) is fine.
  std::vector<uint8_t> indices(32, 0xFF);  // C14X2 index 0x3FFF everywhere
  const auto big = random_bytes(2 * 65535, 11);
  const ConvertedTexture wide = convert_paletted_texture(GX_TF_C14X2, 4, 4, 1, indices, GX_TL_RGB565, 65535, big);
  ASSERT_EQ(wide.data.size(), 16u * 4);
  const uint32_t word = (big[2 * 0x3FFF] << 8) | big[2 * 0x3FFF + 1];
  EXPECT_EQ(wide.data.data()[0], ((word >> 11) << 3) | ((word >> 11) >> 2));
  // An empty palette gives no texture, silently.
  EXPECT_TRUE(convert_paletted_texture(GX_TF_C8, 8, 4, 1, texels, GX_TL_RGB565, 0, palette).data.empty());
}

// A palette entry written out plainly; indices past the palette are
// transparent black.
uint32_t plain_entry(GXTlutFmt format, std::span<const uint8_t> palette, uint32_t entries, uint32_t index) {
  if (index >= entries) return 0;
  const uint32_t word = (palette[2 * index] << 8) | palette[2 * index + 1];
  switch (format) {
    case GX_TL_IA8: return (word & 0xFF) * 0x010101u | (word >> 8) << 24;
    case GX_TL_RGB565: return texel::rgb565(word);
    default: return texel::rgb5a3(word);
  }
}

// The plain index decoder, each index looked up on its own.
std::vector<uint8_t> plain_expansion(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                     const std::vector<uint8_t>& texels, GXTlutFmt tlut,
                                     std::span<const uint8_t> palette, uint32_t entries) {
  const ConvertedTexture indices = reference::convert_texture(format, width, height, levels, texels, {});
  std::vector<uint8_t> out(indices.data.size() * 2);
  for (size_t i = 0; i < indices.data.size() / 2; ++i) {
    const uint32_t index = indices.data.data()[2 * i] | indices.data.data()[2 * i + 1] << 8;
    const uint32_t colour = plain_entry(tlut, palette, entries, index);
    std::memcpy(out.data() + 4 * i, &colour, 4);
  }
  return out;
}

constexpr uint32_t kPaletteFormats[] = {GX_TF_C4, GX_TF_C8, GX_TF_C14X2};

// Catches the one-pass palette expansion drifting from index-then-lookup:
// every entry format, palettes shorter and longer than the indices reach,
// tiny, odd and tall levels, chains, C14X2 textures either side of the
// 16384 texels below which each texel picks its own entry; and palette rows
// of every length around the 16-entry runs the texel decoders take.
TEST(GxDecode, PaletteExpansionMatchesPlainLookup) {
  const uint32_t sizes[][3] = {{1, 1, 1},   {4, 4, 3},    {5, 3, 2},     {8, 8, 1},    {17, 9, 5},
                               {33, 1, 6},  {64, 64, 7},  {100, 36, 3},  {128, 127, 1}, {128, 128, 1}};
  const auto palette = random_bytes(2 * 0x4000 + 2, 41);
  uint32_t seed = 900;
  for (uint32_t format : kPaletteFormats) {
    for (const GXTlutFmt tlut : {GX_TL_IA8, GX_TL_RGB565, GX_TL_RGB5A3}) {
      for (const uint32_t entries : {1u, 13u, 256u, 0x4001u}) {
        for (const auto& s : sizes) {
          SCOPED_TRACE(fmt::format("{} {} {} entries {}x{} m{}", static_cast<GXTexFmt>(format), tlut, entries, s[0],
                                   s[1], s[2]));
          auto texels = random_bytes(kestrel::gx::gx_texture_size(format, s[0], s[1], s[2]), seed++);
          const auto used = std::span(palette).first(2 * entries);
          const ConvertedTexture got =
              convert_paletted_texture(format, s[0], s[1], s[2], texels, tlut, static_cast<uint16_t>(entries), used);
          const auto want = plain_expansion(format, s[0], s[1], s[2], texels, tlut, used, entries);
          ASSERT_EQ(got.data.size(), want.size());
          EXPECT_EQ(std::memcmp(got.data.data(), want.data(), want.size()), 0);
          EXPECT_EQ(got.mipCount, clamp_mip_count(s[0], s[1], s[2]));
          EXPECT_EQ(got.hasArbitraryMips, has_arbitrary_mips(s[0], s[1], s[2], want));
        }
      }
    }
  }
  for (const GXTlutFmt tlut : {GX_TL_IA8, GX_TL_RGB565, GX_TL_RGB5A3}) {
    for (const uint32_t entries : {1u, 15u, 16u, 17u, 47u, 256u}) {
      SCOPED_TRACE(fmt::format("{} row of {}", tlut, entries));
      const ConvertedTexture row = convert_tlut(*tlut_texture_format(tlut), entries, palette);
      ASSERT_EQ(row.data.size(), 4u * entries);
      for (uint32_t i = 0; i < entries; ++i) {
        uint32_t got = 0;
        std::memcpy(&got, row.data.data() + 4 * i, 4);
        EXPECT_EQ(got, plain_entry(tlut, palette, entries, i)) << i;
      }
    }
  }
}

// Every tier of the palette expansion this CPU runs, on one level with guard
// bytes behind it, against index-then-lookup.
TEST(GxDecode, EveryPaletteTierMatchesPlainLookup) {
  const uint32_t sizes[][2] = {{1, 1}, {4, 4}, {5, 3}, {16, 4}, {17, 9}, {33, 1}, {1, 40}, {64, 64}, {100, 36}};
  std::vector<uint32_t> colours(0x4000);
  std::mt19937 rng(31);
  for (uint32_t& c : colours) c = static_cast<uint32_t>(rng());
  detail::PaletteTable table;
  table.colours = colours.data();
  detail::fill_palette_planes(table);
  uint32_t seed = 1300;
  for (uint32_t format : kPaletteFormats) {
    for (const auto& s : sizes) {
      const auto texels = random_bytes(kestrel::gx::gx_texture_size(format, s[0], s[1], 1), seed++);
      const ConvertedTexture indices = reference::convert_texture(format, s[0], s[1], 1, texels, {});
      std::vector<uint8_t> want(size_t{s[0]} * s[1] * 4 + 64, 0xA5);
      for (size_t i = 0; i < size_t{s[0]} * s[1]; ++i) {
        const uint32_t index = indices.data.data()[2 * i] | indices.data.data()[2 * i + 1] << 8;
        std::memcpy(want.data() + 4 * i, &colours[index], 4);
      }
      for (const detail::SimdLevel level : detail::kSimdLevels) {
        if (level > detail::cpu_simd_level()) continue;
        SCOPED_TRACE(fmt::format("{} {}x{} tier {}", static_cast<GXTexFmt>(format), s[0], s[1], static_cast<int>(level)));
        std::vector<uint8_t> got(want.size(), 0xA5);
        detail::palette_level_decoder(format, level)(texels.data(), s[0], s[1], table, got.data());
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Every tier of the C14X2 entry picker this CPU runs, against the plain
// pick: counts around its 16-word steps, indices past the palette, and
// palettes of exactly the entries used (the last word ends the bytes).
TEST(GxDecode, EveryPalettePickerTierMatchesPlainPick) {
  uint32_t seed = 1700;
  for (const uint32_t entries : {1u, 2u, 300u, 0x3FFFu, 0x4000u}) {
    const auto palette = random_bytes(2 * entries, seed++);
    for (const uint64_t count : {1u, 15u, 16u, 17u, 33u, 1000u}) {
      const auto raw = random_bytes(2 * count, seed++);
      std::vector<uint16_t> want(count + 4, 0xA5A5);
      for (uint64_t i = 0; i < count; ++i) {
        const uint32_t index = (raw[2 * i] & 0x3F) << 8 | raw[2 * i + 1];
        want[i] = index < entries ? static_cast<uint16_t>(palette[2 * index] | palette[2 * index + 1] << 8) : 0;
      }
      for (const detail::SimdLevel level : detail::kSimdLevels) {
        if (level > detail::cpu_simd_level()) continue;
        SCOPED_TRACE(fmt::format("{} entries, {} words, tier {}", entries, count, static_cast<int>(level)));
        std::vector<uint16_t> got(count + 4, 0xA5A5);
        detail::palette_picker(level)(raw.data(), count, palette, entries, got.data());
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Catches single levels or levels equal to their box filter being called hand-made.
TEST(ArbitraryMips, TrivialChains) {
  const auto level0 = random_bytes(4 * 4 * 4, 9);
  EXPECT_FALSE(has_arbitrary_mips(4, 4, 1, level0));
  // 2x1 chain: level 1 is the exact box filter ((a + b + a + b + 2) >> 2 per channel).
  const uint8_t chain[] = {10, 20, 30, 40, 20, 30, 40, 50, 15, 25, 35, 45};
  EXPECT_FALSE(has_arbitrary_mips(2, 1, 2, chain));
  const uint8_t painted[] = {10, 20, 30, 40, 20, 30, 40, 50, 200, 0, 255, 0};
  EXPECT_TRUE(has_arbitrary_mips(2, 1, 2, painted));
  // A span too short for the chain is never read.
  EXPECT_FALSE(has_arbitrary_mips(2, 1, 2, std::span(painted).first(11)));
}

// The hand-made mip score written out plainly, texel by texel.
float plain_mip_score(uint32_t width, uint32_t height, uint32_t levels, const std::vector<uint8_t>& chain) {
  std::vector<uint8_t> previous(chain.begin(), chain.begin() + size_t{width} * height * 4);
  size_t stored = previous.size();
  uint32_t pw = width, ph = height;
  float total = 0.0f;
  for (uint32_t i = 1; i < levels; ++i) {
    const uint32_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    std::vector<uint8_t> filtered(size_t{w} * h * 4);
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t x0 = std::min(2 * x, pw - 1), x1 = std::min(x0 + 1, pw - 1);
        const uint32_t y0 = std::min(2 * y, ph - 1), y1 = std::min(y0 + 1, ph - 1);
        for (uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](uint32_t px, uint32_t py) { return previous[(size_t{py} * pw + px) * 4 + c]; };
          const size_t o = (size_t{y} * w + x) * 4 + c;
          filtered[o] = static_cast<uint8_t>((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) >> 2);
          const int d = int{filtered[o]} - int{chain[stored + o]};
          sum += static_cast<uint64_t>(d * d);
        }
      }
    }
    total += static_cast<float>(std::sqrt(static_cast<double>(sum) / static_cast<double>(filtered.size())) / 2.56);
    stored += filtered.size();
    previous = std::move(filtered);
    pw = w;
    ph = h;
  }
  return total / static_cast<float>(levels - 1);
}

// Catches a vector tier of the mip scoring drifting from the plain arithmetic:
// rows whose outputs are not a multiple of the vector width, odd sizes whose
// last column and row are clamped, one-texel-wide levels, long chains.
TEST(ArbitraryMips, EveryTierScoresLikeThePlainArithmetic) {
  const uint32_t sizes[][3] = {{2, 1, 2}, {46, 21, 6}, {64, 64, 7}, {129, 3, 8}, {1, 40, 6}, {256, 32, 9}};
  uint32_t seed = 700;
  for (const auto& s : sizes) {
    const auto chain = random_bytes(texel_count(s[0], s[1], s[2]) * 4, seed++);
    const float want = plain_mip_score(s[0], s[1], s[2], chain);
    for (const detail::SimdLevel level : detail::kSimdLevels) {
      if (level > detail::cpu_simd_level()) continue;
      SCOPED_TRACE(fmt::format("tier {} {}x{} m{}", static_cast<int>(level), s[0], s[1], s[2]));
      EXPECT_EQ(detail::mip_chain_difference(s[0], s[1], s[2], chain.data(), level), want);
    }
  }
}

// The scorer fed level 0 a few rows at a time, in steps that split the
// 2x2 filter's row pairs and the last odd row, scores exactly like the whole
// chain at once.
TEST(ArbitraryMips, ScoringInBandsMatchesWholeChain) {
  const uint32_t sizes[][3] = {{6, 1, 2}, {5, 3, 2}, {33, 71, 7}, {64, 70, 5}, {17, 2, 3}};
  uint32_t seed = 800;
  for (const auto& s : sizes) {
    const auto chain = random_bytes(texel_count(s[0], s[1], s[2]) * 4, seed++);
    const float want = detail::mip_chain_difference(s[0], s[1], s[2], chain.data(), detail::cpu_simd_level());
    for (const uint32_t step : {1u, 3u, 32u}) {
      SCOPED_TRACE(fmt::format("{}x{} m{} step {}", s[0], s[1], s[2], step));
      detail::MipChainScorer scorer(s[0], s[1], s[2], chain.data(), detail::cpu_simd_level());
      for (uint32_t rows = step; rows < s[1]; rows += step) scorer.level0_rows_ready(rows);
      EXPECT_EQ(scorer.finish(), want);
    }
  }
}

// Catches saturation or level counting faults in texel counts.
TEST(GxDecode, TexelCount) {
  EXPECT_EQ(texel_count(4, 4, 3), 21u);
  EXPECT_EQ(texel_count(8, 2, 4), 16u + 4 + 2 + 1);
  EXPECT_EQ(texel_count(0, 4, 1), 0u);
  EXPECT_EQ(texel_count(1, 1, 5), 1u);
  EXPECT_EQ(texel_count(4, 4, 16), 21u);
  EXPECT_EQ(texel_count(UINT32_MAX, UINT32_MAX, 3), UINT64_MAX);
}

// Catches names printed for the wrong values and lost width/alignment.
TEST(GxFormat, Formatters) {
  EXPECT_EQ(fmt::format("{}", GX_TF_CMPR), "GX_TF_CMPR");
  EXPECT_EQ(fmt::format("{}", GX_TF_BC1_PC), "GX_TF_BC1_PC");
  EXPECT_EQ(fmt::format("{}", GX_CTF_Z16L), "GX_CTF_Z16L");
  EXPECT_EQ(fmt::format("{}", GX_TF_C8), "GXTexFmt(9)");
  EXPECT_EQ(fmt::format("{}", static_cast<GXTexFmt>(99)), "GXTexFmt(99)");
  EXPECT_EQ(fmt::format("[{:>14}]", GX_TL_RGB565), "[  GX_TL_RGB565]");
  EXPECT_EQ(fmt::format("[{:*<12}]", static_cast<GXTlutFmt>(7)), "[GXTlutFmt(7)]");
  EXPECT_EQ(fmt::format("[{:^11}]", GX_TL_IA8), "[ GX_TL_IA8 ]");
  EXPECT_EQ(tlut_texture_format(GX_TL_RGB5A3), GX_TF_RGB5A3);
}

}  // namespace
}  // namespace kestrel::gfx
