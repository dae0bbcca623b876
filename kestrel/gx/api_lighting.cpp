// Colour channels and light objects of the host GX API: XF 0x1009-0x1011 and
// the light blocks from XF 0x600.
#include <bit>
#include <cmath>

#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/gx_api.h"

using namespace kestrel::gx;

namespace {

// GX_COLOR0A0 (4) and GX_COLOR1A1 (5) name a colour and an alpha channel.
template <typename F>
void for_each_channel(uint32_t chan, F&& f) {
  // Control registers run colour 0, colour 1, alpha 0, alpha 1. Channel 4 therefore visits 0 and
  // 2, channel 5 visits 1 and 3, and a single channel passes through unchanged.
  if (chan == 4) {
    f(0u);
    f(2u);
  } else if (chan == 5) {
    f(1u);
    f(3u);
  } else {
    f(chan);
  }
}

// Red lands in the top byte: {255, 128, 0, 255} becomes 0xFF8000FF.
uint32_t color_word(GXColor c) {
  return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
}

}  // namespace

// The count is kept in two registers. XF 0x1009 is written at once, while the copy in bits 4 to 6
// of genMode waits for the next flush.
void GXSetNumChans(uint8_t n) {
  set_field(g_gxShadow.genMode, 4, 3, n);
  enc::xf(0x1009, n);
  g_gxShadow.dirty |= kApiDirtyGenMode;
}

void GXSetChanCtrl(uint32_t chan, bool enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                   uint32_t diffFn, uint32_t attnFn) {
  // The light mask is split: lights 0 to 3 go to bits 2 to 5 and lights 4 to 7 to bits 11 to 14,
  // so a mask of 0x21 sets bits 2 and 12. Attenuation 0 is specular, which sets bit 9 alone and
  // forces the diffuse function to 0; 1 is spot and sets bits 9 and 10; 2 is none and sets bit 10
  // alone.
  const uint32_t word = (matSrc & 1) | uint32_t{enable} << 1 | (lightMask & 0xF) << 2 |
                        (ambSrc & 1) << 6 | (attnFn != 0 ? (diffFn & 3) << 7 : 0) |
                        uint32_t{attnFn != 2} << 9 | uint32_t{attnFn != 0} << 10 |
                        ((lightMask >> 4) & 0xF) << 11;
  for_each_channel(chan, [&](uint32_t c) { enc::xf(static_cast<uint16_t>(0x100E + c), word); });
}

// The colour and alpha halves of a channel share one register, hence c & 1. For channel 4 both
// rounds write the same word to XF 0x100A.
void GXSetChanAmbColor(uint32_t chan, GXColor color) {
  for_each_channel(chan, [&](uint32_t c) {
    g_gxShadow.ambColor[c & 1] = color_word(color);
    enc::xf(static_cast<uint16_t>(0x100A + (c & 1)), g_gxShadow.ambColor[c & 1]);
  });
}

void GXSetChanMatColor(uint32_t chan, GXColor color) {
  for_each_channel(chan, [&](uint32_t c) {
    g_gxShadow.matColor[c & 1] = color_word(color);
    enc::xf(static_cast<uint16_t>(0x100C + (c & 1)), g_gxShadow.matColor[c & 1]);
  });
}

void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1, float k2) {
  GXInitLightAttnA(light, a0, a1, a2);
  GXInitLightAttnK(light, k0, k1, k2);
}

void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2) {
  light->a0 = a0;
  light->a1 = a1;
  light->a2 = a2;
}

void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2) {
  light->k0 = k0;
  light->k1 = k1;
  light->k2 = k2;
}

// The sharp and first ring functions scale a0 by 1 / d like their other terms,
// so that, as for the flat and cosine functions, a0 + a1 x + a2 x^2 falls to 0
// at the cutoff's cosine.
void GXInitLightSpot(GXLightObj* light, float cutoff, uint32_t spotFn) {
  // A cutoff outside (0, 90] degrees selects the default case, where a0 = 1 and the other terms
  // are 0, so the angle has no effect.
  if (cutoff <= 0.0f || cutoff > 90.0f) spotFn = 0;
  const float cr = std::cos(cutoff * 3.1415927f / 180.0f);
  const float d = (1.0f - cr) * (1.0f - cr);
  float a0 = 1, a1 = 0, a2 = 0;
  // With a cutoff of 60 degrees cr is 0.5. Function 2 gives -1 + 2x, which is 0 at the cutoff and
  // 1 on the axis. Function 5 gives -8 + 24x - 16x^2, which is 0 at both ends and peaks at 1 for x
  // = 0.75. Function 6 instead peaks at the cutoff itself.
  switch (spotFn) {
    case 1: a0 = -1000.0f * cr; a1 = 1000.0f; a2 = 0; break;
    case 2: a0 = -cr / (1.0f - cr); a1 = 1.0f / (1.0f - cr); a2 = 0; break;
    case 3: a0 = 0; a1 = -cr / (1.0f - cr); a2 = 1.0f / (1.0f - cr); break;
    case 4: a0 = cr * (cr - 2.0f) / d; a1 = 2.0f / d; a2 = -1.0f / d; break;
    case 5: a0 = -4.0f * cr / d; a1 = 4.0f * (1.0f + cr) / d; a2 = -4.0f / d; break;
    case 6: a0 = 1.0f - 2.0f * cr * cr / d; a1 = 4.0f * cr / d; a2 = -2.0f / d; break;
    default: break;
  }
  GXInitLightAttnA(light, a0, a1, a2);
}

void GXInitLightDistAttn(GXLightObj* light, float refDist, float refBrightness, uint32_t distFn) {
  // Out-of-range input turns distance attenuation off, leaving k0 = 1 with k1 and k2 at 0.
  if (refDist < 0.0f || refBrightness < 0.0f || refBrightness >= 1.0f) distFn = 0;
  const float r = refBrightness;
  const float d = refDist;
  float k1 = 0, k2 = 0;
  // Each case solves 1 / (k0 + k1 d + k2 d^2) = r with k0 = 1. For distance 10 and brightness 0.5,
  // function 1 gives k1 = 0.1, function 2 gives k1 = 0.05 and k2 = 0.005, and function 3 gives k2
  // = 0.01; the denominator is 2 each time.
  switch (distFn) {
    case 1: k1 = (1.0f - r) / (r * d); break;
    case 2:
      k1 = 0.5f * (1.0f - r) / (r * d);
      k2 = 0.5f * (1.0f - r) / (r * d * d);
      break;
    case 3: k2 = (1.0f - r) / (r * d * d); break;
    default: break;
  }
  GXInitLightAttnK(light, 1.0f, k1, k2);
}

void GXInitLightPos(GXLightObj* light, float x, float y, float z) {
  light->px = x;
  light->py = y;
  light->pz = z;
}

void GXInitLightColor(GXLightObj* light, GXColor color) { light->color = color; }

// The direction is stored negated. The specular setters put a half-angle vector into the same
// three fields, so whichever is called last decides their meaning.
void GXInitLightDir(GXLightObj* light, float nx, float ny, float nz) {
  light->nx = -nx;
  light->ny = -ny;
  light->nz = -nz;
}

// A specular light sits far away along the direction; its half-angle vector
// lies between the light and the viewer (0, 0, 1).
void GXInitSpecularDir(GXLightObj* light, float nx, float ny, float nz) {
  // The sum of the direction to the light, -n, and the viewer's (0, 0, 1) is scaled to unit
  // length. For n = (0, 0, -1) it is (0, 0, 2), stored as (0, 0, 1). For n = (0, 0, 1) the sum is
  // zero, and the test avoids dividing by it.
  const float hx = -nx, hy = -ny, hz = 1.0f - nz;
  const float sum = hx * hx + hy * hy + hz * hz;
  const float scale = sum != 0.0f ? 1.0f / std::sqrt(sum) : 0.0f;
  GXInitSpecularDirHA(light, nx, ny, nz, hx * scale, hy * scale, hz * scale);
}

void GXInitSpecularDirHA(GXLightObj* light, float nx, float ny, float nz, float hx, float hy, float hz) {
  // The factor is 2^20, negated because the light stands opposite to where it shines. The
  // half-angle below is stored with its sign unchanged.
  GXInitLightPos(light, nx * -1048576.0f, ny * -1048576.0f, nz * -1048576.0f);
  light->nx = hx;
  light->ny = hy;
  light->nz = hz;
}

// The id is a mask with a single bit set, not an index: 0x04 gives index 2 and the block at XF
// 0x620.
void GXLoadLightObjImm(const GXLightObj* light, uint32_t id) {
  const uint32_t index = static_cast<uint32_t>(std::countr_zero(id));  // log2 of the light bit
  // The header promises 16 words, and exactly that many must follow: three zeros, the colour and
  // twelve floats. Any other number would make the reader take data for commands.
  enc::xf_header(static_cast<uint16_t>(0x600 + 16 * index), 16);
  for (int i = 0; i < 3; ++i) enc::u32(0);
  enc::u32(color_word(light->color));
  const float values[12] = {light->a0, light->a1, light->a2, light->k0, light->k1, light->k2,
                            light->px, light->py, light->pz, light->nx, light->ny, light->nz};
  for (float v : values) enc::f32(v);
}
