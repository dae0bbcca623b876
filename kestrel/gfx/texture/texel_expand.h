#pragma once
// GX side, internal: bit expansion of the console's texel fields to 8 bits
// and the colour-block palettes. Shared by the fast and the reference
// decoders; output texels are RGBA8 bytes packed little-endian into a u32.
#include <bit>
#include <cstdint>

namespace kestrel::gfx::texel {

static_assert(std::endian::native == std::endian::little, "RGBA packing assumes a little-endian host");

constexpr uint32_t expand3(uint32_t x) { return (x << 5) | (x << 2) | (x >> 1); }
constexpr uint32_t expand4(uint32_t x) { return x * 17; }
constexpr uint32_t expand5(uint32_t x) { return (x << 3) | (x >> 2); }
constexpr uint32_t expand6(uint32_t x) { return (x << 2) | (x >> 4); }

constexpr uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr uint32_t channel(uint32_t rgba, int index) { return (rgba >> (8 * index)) & 0xFF; }

constexpr uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t rgb565(uint32_t w) {
  return pack(expand5((w >> 11) & 0x1F), expand6((w >> 5) & 0x3F), expand5(w & 0x1F), 255);
}

// Bit 15 picks opaque RGB555 or 3-bit alpha with RGB444.
constexpr uint32_t rgb5a3(uint32_t w) {
  if (w & 0x8000) return pack(expand5((w >> 10) & 0x1F), expand5((w >> 5) & 0x1F), expand5(w & 0x1F), 255);
  return pack(expand4((w >> 8) & 0xF), expand4((w >> 4) & 0xF), expand4(w & 0xF), expand3((w >> 12) & 7));
}

// IA8 as texel and palette entry: alpha in the first byte, intensity second.
constexpr uint32_t ia8(uint32_t alpha, uint32_t intensity) { return pack(intensity, intensity, intensity, alpha); }

// The console weights the in-between colours 5/8 and 3/8 (not BC1's 2/3 and
// 1/3). In three-colour mode CMPR keeps the average's colour at alpha 0 where
// BC1 gives transparent black.
enum class ThirdColour { CmprAverage, Bc1Black };

constexpr uint32_t mix(uint32_t c0, uint32_t c1, uint32_t w0, uint32_t w1, uint32_t shift) {
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) out |= ((w0 * channel(c0, i) + w1 * channel(c1, i)) >> shift) << (8 * i);
  return out | 0xFF000000u;
}

inline void colour_block_palette(uint16_t w0, uint16_t w1, ThirdColour mode, uint32_t out[4]) {
  const uint32_t c0 = rgb565(w0);
  const uint32_t c1 = rgb565(w1);
  out[0] = c0;
  out[1] = c1;
  if (w0 > w1) {
    out[2] = mix(c0, c1, 5, 3, 3);
    out[3] = mix(c0, c1, 3, 5, 3);
  } else {
    out[2] = mix(c0, c1, 1, 1, 1);
    out[3] = mode == ThirdColour::CmprAverage ? (out[2] & 0x00FFFFFFu) : 0;
  }
}

}  // namespace kestrel::gfx::texel
