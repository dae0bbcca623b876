// Palettes (TLUTs) and the CPU expansion of palette textures.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrel/gfx/texture/texel_expand.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/log.h"

namespace kestrel::gfx {
namespace {

constexpr LogModule Log{"kestrel::gfx"};

// Palette indices go up to 0x3FFF (C14X2).
constexpr uint32_t kMaxIndices = 0x4000;

bool is_palette_format(uint32_t format) {
  return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

}  // namespace

ConvertedTexture convert_tlut(uint32_t gxFormat, uint32_t entryCount, std::span<const uint8_t> data) {
  uint32_t (*decode)(uint32_t word) = nullptr;
  switch (gxFormat) {
    case GX_TF_IA8: decode = [](uint32_t w) { return texel::ia8(w >> 8, w & 0xFF); }; break;
    case GX_TF_RGB565: decode = [](uint32_t w) { return texel::rgb565(w); }; break;
    case GX_TF_RGB5A3: decode = [](uint32_t w) { return texel::rgb5a3(w); }; break;
    default:
      Log.error("convert_tlut: unsupported tlut format {}", gxFormat);
      return {};
  }
  if (entryCount == 0) return {};
  if (data.size() / 2 < entryCount) {
    Log.error("convert_tlut: {} entries need {} bytes, given {}", entryCount, uint64_t{entryCount} * 2, data.size());
    return {};
  }
  // Every entry is written below.
  ConvertedTexture result{WGPUTextureFormat_RGBA8Unorm, entryCount, 1, 1,
                          TexelBuffer::uninitialized(uint64_t{entryCount} * 4), 0};
  if (result.data.empty()) return {};
  uint32_t* out = reinterpret_cast<uint32_t*>(result.data.data());
  for (uint32_t i = 0; i < entryCount; ++i) out[i] = decode(texel::be16(data.data() + 2 * i));
  return result;
}

ConvertedTexture convert_paletted_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                          std::span<const uint8_t> texels, GXTlutFmt tlutFormat,
                                          uint16_t entryCount, std::span<const uint8_t> palette) {
  if (!is_palette_format(gxFormat)) {
    Log.error("convert_paletted_texture: {} is not a palette format", static_cast<GXTexFmt>(gxFormat));
    return {};
  }
  const std::optional<GXTexFmt> entryFormat = tlut_texture_format(tlutFormat);
  if (!entryFormat) return {};
  const ConvertedTexture indices = convert_texture(gxFormat, width, height, mipCount, texels, TextureCaps{});
  if (indices.data.empty()) return {};
  const ConvertedTexture colours = convert_tlut(*entryFormat, entryCount, palette);
  if (colours.data.empty()) return {};

  // Every possible index maps through one table: entries past the palette
  // stay transparent black; entries no index can reach are left out.
  std::vector<uint32_t> lookup(kMaxIndices, 0);
  std::memcpy(lookup.data(), colours.data.data(), std::min<uint64_t>(colours.data.size(), kMaxIndices * 4));

  const uint64_t count = indices.data.size() / 2;
  // Every texel is written below.
  ConvertedTexture result{WGPUTextureFormat_RGBA8Unorm, width, height, indices.mipCount,
                          TexelBuffer::uninitialized(count * 4), 0};
  if (result.data.empty()) return {};
  const uint16_t* in = reinterpret_cast<const uint16_t*>(indices.data.data());
  uint32_t* out = reinterpret_cast<uint32_t*>(result.data.data());
  for (uint64_t i = 0; i < count; ++i) out[i] = lookup[in[i]];
  result.hasArbitraryMips = has_arbitrary_mips(width, height, result.mipCount, {result.data.data(), result.data.size()});
  return result;
}

}  // namespace kestrel::gfx
