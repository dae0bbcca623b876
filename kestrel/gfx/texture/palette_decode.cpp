// Palettes (TLUTs) and the CPU expansion of palette textures.
#include <algorithm>
#include <cstring>

#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/texture/texel_expand.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace {

// Palette indices go up to 0x3FFF (C14X2).
constexpr uint32_t kMaxIndices = 0x4000;

bool is_palette_format(uint32_t format) {
  return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

using EntryFn = uint32_t (*)(uint32_t word);

EntryFn entry_decoder(uint32_t gxFormat) {
  switch (gxFormat) {
    case GX_TF_IA8: return [](uint32_t w) { return texel::ia8(w >> 8, w & 0xFF); };
    case GX_TF_RGB565: return [](uint32_t w) { return texel::rgb565(w); };
    case GX_TF_RGB5A3: return [](uint32_t w) { return texel::rgb5a3(w); };
    default: return nullptr;
  }
}

// Entry i of a palette of 16-bit entries in the texel format `gxFormat` as
// RGBA8 at out[i]. Sixteen entries in a row are laid out as one 4x4 tile of
// that format, so whole runs of sixteen go through the texel decoder as a
// level four texels wide; `decode` takes the rest.
void decode_palette_entries(uint32_t gxFormat, EntryFn decode, uint32_t entryCount, const uint8_t* data,
                            uint32_t* out) {
  const uint32_t whole = entryCount / 16 * 16;
  if (whole != 0) detail::fast_level_decoder(gxFormat)(data, 4, whole / 4, reinterpret_cast<uint8_t*>(out));
  for (uint32_t i = whole; i < entryCount; ++i) out[i] = decode(texel::be16(data + 2 * i));
}

bool palette_long_enough(uint32_t entryCount, std::span<const uint8_t> data) {
  if (data.size() / 2 >= entryCount) return true;
  Log.error("convert_tlut: {} entries need {} bytes, given {}", entryCount, uint64_t{entryCount} * 2, data.size());
  return false;
}

uint32_t reachable_indices(uint32_t format) {
  return format == GX_TF_C4 ? 16 : format == GX_TF_C8 ? 256 : kMaxIndices;
}

// A colour for every index the format reaches, looked up as the tiles are
// read: entries past the palette stay transparent black; entries no index can
// reach are left out.
ConvertedTexture expand_by_table(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> texels, uint32_t entryFormat, EntryFn decode, uint32_t used,
                                 std::span<const uint8_t> palette) {
  const uint32_t reachable = reachable_indices(gxFormat);
  alignas(64) uint32_t small[256];
  TexelBuffer large = reachable > 256 ? TexelBuffer::uninitialized(uint64_t{reachable} * 4) : TexelBuffer{};
  if (reachable > 256 && large.empty()) return {};
  uint32_t* table = reachable > 256 ? reinterpret_cast<uint32_t*>(large.data()) : small;
  decode_palette_entries(entryFormat, decode, used, palette.data(), table);
  std::fill(table + used, table + reachable, 0u);

  detail::PaletteTable lookup;
  lookup.colours = table;
  if (gxFormat == GX_TF_C8) detail::fill_palette_planes(lookup);
  return detail::expand_palette_texture(gxFormat, width, height, mipCount, texels, lookup);
}

// A small C14X2 texture (fewer texels than the table has entries): each texel's
// palette word is picked in place and only those words are converted, as a
// texture of the palette's format (both are 4x4 tiles of 16-bit words).
ConvertedTexture expand_by_entry_words(uint32_t width, uint32_t height, uint32_t mipCount, uint64_t bytes,
                                       std::span<const uint8_t> texels, uint32_t entryFormat, uint32_t used,
                                       std::span<const uint8_t> palette) {
  TexelBuffer words = TexelBuffer::uninitialized(bytes);
  if (words.empty()) return {};
  detail::palette_picker(detail::cpu_simd_level())(texels.data(), bytes / 2, palette, used,
                                                   reinterpret_cast<uint16_t*>(words.data()));
  return convert_texture(entryFormat, width, height, mipCount, {words.data(), bytes}, TextureCaps{});
}

}  // namespace

ConvertedTexture convert_tlut(uint32_t gxFormat, uint32_t entryCount, std::span<const uint8_t> data) {
  const EntryFn decode = entry_decoder(gxFormat);
  if (!decode) {
    Log.error("convert_tlut: unsupported tlut format {}", gxFormat);
    return {};
  }
  if (entryCount == 0 || !palette_long_enough(entryCount, data)) return {};
  // Every entry is written below.
  ConvertedTexture result{WGPUTextureFormat_RGBA8Unorm, entryCount, 1, 1,
                          TexelBuffer::uninitialized(uint64_t{entryCount} * 4), 0};
  if (result.data.empty()) return {};
  decode_palette_entries(gxFormat, decode, entryCount, data.data(), reinterpret_cast<uint32_t*>(result.data.data()));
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
  if (entryCount == 0 || !palette_long_enough(entryCount, palette)) return {};

  const uint32_t used = std::min<uint32_t>(entryCount, reachable_indices(gxFormat));
  const EntryFn decode = entry_decoder(*entryFormat);
  // The table costs all its entries, converted or zeroed, however short the
  // palette. A picked word of 0 is transparent black in IA8 and RGB5A3 but
  // not in RGB565, whose palettes short of every index go by the table.
  const uint64_t bytes = kestrel::gx::gx_texture_size(gxFormat, width, height, mipCount);
  if (gxFormat == GX_TF_C14X2 && texel_count(width, height, mipCount) < kMaxIndices && bytes != 0 &&
      texels.size() >= bytes && (*entryFormat != GX_TF_RGB565 || used == kMaxIndices)) {
    return expand_by_entry_words(width, height, mipCount, bytes, texels, *entryFormat, used, palette);
  }
  return expand_by_table(gxFormat, width, height, mipCount, texels, *entryFormat, decode, used, palette);
}

}  // namespace kestrel::gfx
