#pragma once
// GX side to WebGPU side: CPU conversion of GX texel and palette data into
// texels ready for upload. Pure functions: no state, no GPU calls; any thread.
//
// Guest registers choose formats, sizes and level counts, so nothing here
// aborts on them: an unknown format, a zero size or input too short for the
// chain logs an error and gives "no texture" (ConvertedTexture::is_no_texture).
// Level counts beyond the full chain of the size are clamped to it.
#include <cstdint>
#include <span>

#include "kestrel/gfx/texture/converted_texture.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texture_caps.h"

namespace kestrel::gfx {

// Texels of a chain (levels clamped to the full chain); saturates instead of
// wrapping.
uint64_t texel_count(uint32_t width, uint32_t height, uint32_t mipCount);

// Colour formats give RGBA8Unorm, palette formats R16Sint indices, and the
// host formats the GPU samples directly are passed through (no bytes).
ConvertedTexture convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> data, TextureCaps caps);
// The same with the device's features.
ConvertedTexture convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> data);

// Whether convert_texture decodes `gxFormat` on the CPU (false for formats
// passed through and unknown ones).
bool decodes_on_cpu(uint32_t gxFormat, TextureCaps caps);
// convert_texture writing the texels into `out`, which must hold exactly the
// decoded chain, instead of a buffer of its own: the result holds no bytes.
ConvertedTexture convert_texture_into(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                      std::span<const uint8_t> data, std::span<uint8_t> out);

// Big-endian palette entries of texel format IA8, RGB565 or RGB5A3 (3, 4, 5)
// into one RGBA8Unorm row of `entryCount` texels.
ConvertedTexture convert_tlut(uint32_t gxFormat, uint32_t entryCount, std::span<const uint8_t> data);

// C4, C8 or C14X2 indices expanded through the palette to RGBA8Unorm; an
// index at or past the entry count gives transparent black.
ConvertedTexture convert_paletted_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                          std::span<const uint8_t> texels, GXTlutFmt tlutFormat,
                                          uint16_t entryCount, std::span<const uint8_t> palette);

// True when the levels of an RGBA8 chain differ from box-filtered copies of
// level 0 by more than filtering explains (painted mip levels).
bool has_arbitrary_mips(uint32_t width, uint32_t height, uint32_t mipCount, std::span<const uint8_t> rgba);

namespace reference {
// Plain per-texel decoder walking the console's addressing directly; the
// fast decoders must match it byte for byte.
ConvertedTexture convert_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                 std::span<const uint8_t> data, TextureCaps caps);
}  // namespace reference

}  // namespace kestrel::gfx
