/*
 * Converts GX texels to upload-ready bytes through one routine, convert_with, which the public
 * converters call with different arguments. A per-format plan names the output format and whether
 * the CPU has work; input length and output size are then checked before any level is decoded.
 * Output levels are packed from the largest down. Colour chains of two or more levels are scored
 * for hand-made mips while level 0 is decoded. Nothing is kept between calls.
 */
#include "kestrel/gfx/texture/texture_decode.h"

#include <algorithm>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/texture/arbitrary_mips.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/checked_math.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/level_decoders.h"

namespace kestrel::gfx {
namespace {

// What one GX format becomes on this device.
struct Plan {
  WGPUTextureFormat output;
  uint32_t bytesPerTexel;  // 0: passed through, no CPU work
  bool checkArbitraryMips;
};

// Device features change only the plans of host formats: GX_TF_R8_PC passes through where
// components can be swizzled and is otherwise widened to four bytes per texel.
std::optional<Plan> plan_for(uint32_t format, TextureCaps caps) {
  switch (format) {
    case GX_TF_I4:
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_RGBA8:
    case GX_TF_CMPR: return Plan{WGPUTextureFormat_RGBA8Unorm, 4, true};
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2: return Plan{WGPUTextureFormat_R16Sint, 2, false};
    case GX_TF_R8_PC:
      return caps.textureComponentSwizzle ? Plan{WGPUTextureFormat_R8Unorm, 0, false}
                                          : Plan{WGPUTextureFormat_RGBA8Unorm, 4, false};
    case GX_TF_RG8_PC:
      return caps.textureComponentSwizzle ? Plan{WGPUTextureFormat_RG8Unorm, 0, false}
                                          : Plan{WGPUTextureFormat_RGBA8Unorm, 4, false};
    case GX_TF_RGBA8_PC: return Plan{WGPUTextureFormat_RGBA8Unorm, 0, false};
    case GX_TF_BC1_PC:
      return caps.textureCompressionBC ? Plan{WGPUTextureFormat_BC1RGBAUnorm, 0, false}
                                       : Plan{WGPUTextureFormat_RGBA8Unorm, 4, false};
    default: return std::nullopt;
  }
}

// Decodes into `out` when it is given, else into a buffer of the result's own;
// palette formats through `palette` to RGBA8 when it is given.
ConvertedTexture convert_with(bool reference, uint32_t gxFormat, uint32_t width, uint32_t height,
                              uint32_t mipCount, std::span<const uint8_t> data, TextureCaps caps,
                              std::span<uint8_t> out = {}, const detail::PaletteTable* palette = nullptr) {
  const auto format = static_cast<GXTexFmt>(gxFormat);
  std::optional<Plan> plan = plan_for(gxFormat, caps);
  // Expanding through a palette replaces the two-byte index plan with a four-byte colour plan,
  // scored like other colour chains. An unknown format has no plan to replace and still fails
  // below.
  if (plan && palette) plan = Plan{WGPUTextureFormat_RGBA8Unorm, 4, true};
  if (!plan) {
    Log.error("convert_texture: unknown texture format {}", gxFormat);
    return {};
  }
  if (width == 0 || height == 0 || mipCount == 0) {
    Log.error("convert_texture: {} texture of {}x{} with {} levels is empty", format, width, height, mipCount);
    return {};
  }
  const uint32_t levels = clamp_mip_count(width, height, mipCount);
  // Passed-through formats leave before the input length is checked, so whoever uploads the
  // caller's bytes has to check it.
  if (plan->bytesPerTexel == 0) return {plan->output, width, height, levels, {}, 0};

  // Sizes walked once: a small texture's decode is short enough for repeated
  // per-level arithmetic to show.
  const GxTileShape shape = *gx_tile_shape(gxFormat);
  // Enough for any size: a 32-bit side halves down to 1 in at most 32 levels.
  uint64_t levelIn[32];
  uint64_t needed = 0, texels = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    const uint32_t w = mip_dimension(width, i);
    const uint32_t h = mip_dimension(height, i);
    levelIn[i] = gx_level_size(shape, w, h);
    // Saturating keeps a huge chain from wrapping to a small total that short input would satisfy.
    needed = sat_add(needed, levelIn[i]);
    texels = sat_add(texels, uint64_t{w} * h);
  }
  if (data.size() < needed) {
    Log.error("convert_texture: {} texture of {}x{} with {} levels needs {} bytes, given {}", format, width,
              height, levels, needed, data.size());
    return {};
  }
  const uint64_t outBytes = sat_mul(texels, plan->bytesPerTexel);
  ConvertedTexture result{plan->output, width, height, levels, {}, 0};
  if (out.empty()) {
    // Every decoder writes each texel of each level.
    result.data = TexelBuffer::uninitialized(outBytes);
    if (result.data.empty()) {
      Log.error("convert_texture: cannot allocate {} bytes for a {} texture of {}x{}", outBytes, format, width,
                height);
      return {};
    }
    out = {result.data.data(), size_t(result.data.size())};
  } else if (out.size() != outBytes) {
    Log.error("convert_texture: {} texture of {}x{} decodes to {} bytes, not {}", format, width, height, outBytes,
              out.size());
    return {};
  }

  const detail::LevelDecoder decode =
      reference ? detail::reference_level_decoder(gxFormat) : detail::fast_level_decoder(gxFormat);
  const detail::PaletteLevelDecoder expand =
      palette ? detail::palette_level_decoder(gxFormat, detail::cpu_simd_level()) : nullptr;
  const auto run = [&](const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    if (expand) {
      expand(src, w, h, *palette, dst);
    } else {
      decode(src, w, h, dst);
    }
  };
  const uint8_t* src = data.data();
  uint8_t* dst = out.data();
  // Levels [first, levels), from where the chain holds them.
  const auto runLevels = [&](uint32_t first, const uint8_t* in, uint8_t* to) {
    for (uint32_t i = first; i < levels; ++i) {
      const uint32_t w = mip_dimension(width, i);
      const uint32_t h = mip_dimension(height, i);
      run(in, w, h, to);
      in += levelIn[i];
      // Output has no padding between rows or levels: an 8x4 level at four bytes per texel puts
      // the next one 128 bytes on.
      to += uint64_t{w} * h * plan->bytesPerTexel;
    }
  };
  if (!plan->checkArbitraryMips || levels < 2) {
    runLevels(0, src, dst);
    return result;
  }
  // Levels 1 and up first, then level 0 in bands of rows the mip scoring
  // filters while they are still in the cache.
  runLevels(1, src + levelIn[0], dst + uint64_t{width} * height * plan->bytesPerTexel);
  // The scorer gets the start of the whole output chain, so the smaller levels must be decoded
  // before rows of level 0 are reported. Levels past kMaxLevels are decoded but not scored.
  detail::MipChainScorer scorer(width, height, std::min(levels, detail::kMaxLevels), dst, detail::cpu_simd_level());
  constexpr uint32_t kBand = 32;  // a whole number of tiles of every format, and even
  const uint64_t tileRowIn = gx_level_size(shape, width, shape.height);
  // A 64-bit counter, because for heights near the 32-bit limit adding a band to a 32-bit one
  // would wrap to 0 and the loop would not end.
  for (uint64_t y = 0; y < height; y += kBand) {
    const auto rows = static_cast<uint32_t>(std::min<uint64_t>(kBand, height - y));
    // The division is exact because a band is whole tiles: with tiles four rows high, y = 64
    // starts at tile row 16 of the input.
    run(src + y / shape.height * tileRowIn, width, rows, dst + y * width * plan->bytesPerTexel);
    // Takes the running total of finished rows, not the band's own: a height of 40 reports 32,
    // then 40.
    scorer.level0_rows_ready(static_cast<uint32_t>(y + rows));
  }
  result.hasArbitraryMips = detail::is_hand_made(scorer.finish());
  return result;
}

}  // namespace

uint64_t texel_count(uint32_t width, uint32_t height, uint32_t mipCount) {
  if (width == 0 || height == 0) return 0;
  const uint32_t levels = clamp_mip_count(width, height, mipCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    // An 8x4 full chain counts 32 + 8 + 2 + 1 = 43 texels.
    total = sat_add(total, uint64_t{mip_dimension(width, i)} * mip_dimension(height, i));
  }
  return total;
}

ConvertedTexture convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> data, TextureCaps caps) {
  return convert_with(false, gxFormat, width, height, mipCount, data, caps);
}

ConvertedTexture convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> data) {
  return convert_with(false, gxFormat, width, height, mipCount, data, current_texture_caps());
}

bool decodes_on_cpu(uint32_t gxFormat, TextureCaps caps) {
  // Asks the same plan as the conversion, so the two cannot disagree about a format.
  const std::optional<Plan> plan = plan_for(gxFormat, caps);
  return plan && plan->bytesPerTexel != 0;
}

ConvertedTexture convert_texture_into(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                      std::span<const uint8_t> data, std::span<uint8_t> out) {
  // convert_with takes an empty span as a request for its own buffer, which would break the
  // promise that the result holds no bytes.
  if (out.empty()) return {};
  return convert_with(false, gxFormat, width, height, mipCount, data, current_texture_caps(), out);
}

ConvertedTexture detail::expand_palette_texture(uint32_t gxFormat, uint32_t width, uint32_t height,
                                               uint32_t mipCount, std::span<const uint8_t> data,
                                               const PaletteTable& palette) {
  // Empty caps do no harm, since the plans of index formats do not depend on them.
  return convert_with(false, gxFormat, width, height, mipCount, data, {}, {}, &palette);
}

ConvertedTexture reference::convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height,
                                            uint32_t mipCount, std::span<const uint8_t> data, TextureCaps caps) {
  // Only the level decoder differs from the fast path; plan, size checks and mip scoring are
  // shared.
  return convert_with(true, gxFormat, width, height, mipCount, data, caps);
}

}  // namespace kestrel::gfx
