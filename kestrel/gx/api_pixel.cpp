// Pixel-engine setters of the host GX API: BP 0x40-0x44, 0x4F-0x51, 0x68 and
// the fog registers 0xE8-0xF2.
#include <bit>

#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_log.h"

using namespace kestrel::gx;

namespace {

// The zero defaults are also results: orthographic fog leaves the b fields at 0, and a degenerate
// range leaves a and c at 0.
struct FogParams {
  float a = 0, c = 0;
  uint32_t bMantissa = 0, bShift = 0;
};

// The hardware evaluates fog from a, b = mantissa * 2^(shift - 1) and c; a
// perspective b is normalised into [0.5, 1] with its exponent moved into a.
FogParams fog_params(bool ortho, float startZ, float endZ, float nearZ, float farZ) {
  // Either equality would make a divisor below zero.
  const bool degenerate = farZ == nearZ || endZ == startZ;
  FogParams p;
  if (ortho) {
    if (!degenerate) {
      p.a = (farZ - nearZ) / (endZ - startZ);
      p.c = (startZ - nearZ) / (endZ - startZ);
    }
    return p;
  }
  float b = 0.5f;
  int32_t k = 0;
  if (!degenerate) {
    p.a = nearZ * farZ / ((endZ - startZ) * (farZ - nearZ));
    p.c = startZ / (endZ - startZ);
    b = farZ / (farZ - nearZ);
    // For near 0.1, far 1, start 0 and end 1, b is 1.111 and is halved once to 0.5556 with k = 1.
    // The increment below makes the shift 2, so a is divided by 4, from 0.1111 to 0.0278, and b
    // still reads as 0.5556 * 2.
    while (b > 1.0f) {
      b *= 0.5f;
      ++k;
    }
    // The test for b > 0 ends the loop for zero or negative values, which doubling would never
    // bring up to 0.5.
    while (b > 0.0f && b < 0.5f) {
      b += b;
      --k;
    }
  }
  ++k;
  p.a /= static_cast<float>(static_cast<int32_t>(1u << (k & 31)));
  p.bMantissa = static_cast<uint32_t>(static_cast<int32_t>(b * 8388638.0f)) & 0xFFFFFF;
  p.bShift = static_cast<uint32_t>(k) & 0x1F;
  return p;
}

}  // namespace

void GXSetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, GXColor color) {
  // Bit 3 of the type selects the orthographic form.
  const FogParams p = fog_params((type & 8) != 0, startZ, endZ, nearZ, farZ);
  // The shift keeps the top 20 bits of the float, that is sign, exponent and 11 mantissa bits: 1.0
  // becomes 0x3F800.
  enc::bp(0xEE, std::bit_cast<uint32_t>(p.a) >> 12);
  enc::bp(0xEF, p.bMantissa);
  enc::bp(0xF0, p.bShift);
  // The type shares the register with c. Its bit 3 moves to bit 20 and its low three bits to bits
  // 21 to 23, so type 10 adds 0x500000.
  enc::bp(0xF1, std::bit_cast<uint32_t>(p.c) >> 12 | (type & 8) << 17 | (type & 7) << 21);
  GXSetFogColor(color);
}

void GXSetFogColor(GXColor color) {
  enc::bp(0xF2, uint32_t{color.r} << 16 | uint32_t{color.g} << 8 | color.b);
}

void GXSetFogRangeAdj(bool enable, uint16_t center, const GXFogAdjTable* table) {
  if (enable && table != nullptr) {
    // Ten 12-bit entries fill five registers, the even entry of each pair in the low half. When
    // disabled or without a table, these registers keep their old contents.
    for (uint32_t i = 0; i < 5; ++i)
      enc::bp(static_cast<uint8_t>(0xE9 + i), (table->r[2 * i] & 0xFFFu) | (table->r[2 * i + 1] & 0xFFFu) << 12);
  }
  // A centre of 320 is stored as 662, or 0x296; with the enable bit the value is 0x696.
  enc::bp(0xE8, ((center + 342u) & 0x3FF) | (enable ? 0x400u : 0u));
}

void GXSetCopyClear(GXColor color, uint32_t z) {
  // The clear colour is split across two registers: {64, 64, 64, 255} writes 0xFF40 here and
  // 0x4040 to the next.
  enc::bp(0x4F, uint32_t{color.a} << 8 | color.r);
  enc::bp(0x50, uint32_t{color.g} << 8 | color.b);
  enc::bp(0x51, z & 0xFFFFFF);
}

void GXSetBlendMode(uint32_t type, uint32_t src, uint32_t dst, uint32_t op) {
  // Type 3, subtract, sets the blend bit as well as its own. Bits 2 to 4 belong to the dither,
  // colour and alpha setters and are left alone.
  uint32_t& w = g_gxShadow.cmode0;
  set_field(w, 0, 1, type == 1 || type == 3);
  set_field(w, 1, 1, type == 2);
  set_field(w, 11, 1, type == 3);
  set_field(w, 5, 3, dst);
  set_field(w, 8, 3, src);
  set_field(w, 12, 4, op);
  enc::bp(w);
}

void GXSetColorUpdate(bool on) {
  set_field(g_gxShadow.cmode0, 3, 1, on);
  enc::bp(g_gxShadow.cmode0);
}

void GXSetAlphaUpdate(bool on) {
  set_field(g_gxShadow.cmode0, 4, 1, on);
  enc::bp(g_gxShadow.cmode0);
}

void GXSetDither(bool on) {
  set_field(g_gxShadow.cmode0, 2, 1, on);
  enc::bp(g_gxShadow.cmode0);
}

// Enabled, function 3 and update on give the image 0x40000017.
void GXSetZMode(bool enable, uint32_t func, bool update) {
  set_field(g_gxShadow.zmode, 0, 1, enable);
  set_field(g_gxShadow.zmode, 1, 3, func);
  set_field(g_gxShadow.zmode, 4, 1, update);
  enc::bp(g_gxShadow.zmode);
}

void GXSetZCompLoc(bool beforeTex) {
  set_field(g_gxShadow.peCtrl, 6, 1, beforeTex);
  enc::bp(g_gxShadow.peCtrl);
}

void GXSetPixelFmt(uint32_t pixFmt, uint32_t zFmt) {
  if (pixFmt >= 8) Log.fatal("GXSetPixelFmt: unsupported pixel format {}", pixFmt);
  // The three 8-bit-per-channel Y formats share one hardware format and differ
  // in the constant-alpha register.
  const uint32_t hardware = pixFmt < 4 ? pixFmt : pixFmt == 7 ? 5 : 4;
  // The format takes bits 0 to 2 and the depth format bits 3 to 5. The mask keeps the register
  // number and the bit owned by GXSetZCompLoc.
  const uint32_t peCtrl = (g_gxShadow.peCtrl & ~0x3Fu) | (zFmt & 7) << 3 | hardware;
  if (peCtrl != g_gxShadow.peCtrl) {
    g_gxShadow.peCtrl = peCtrl;
    enc::bp(g_gxShadow.peCtrl);
    set_field(g_gxShadow.genMode, 9, 1, pixFmt == 2);  // multisampling
    g_gxShadow.dirty |= kApiDirtyGenMode;
  }
  // This stays outside the comparison above because going from format 4 to 5 leaves peCtrl the
  // same; only this field, 0 to 2 for formats 4 to 6, tells them apart.
  if (pixFmt >= 4 && pixFmt <= 6) {
    set_field(g_gxShadow.cmode1, 9, 2, pixFmt & 3);
    enc::bp(g_gxShadow.cmode1);
  }
}

void GXSetDstAlpha(bool enable, uint8_t alpha) {
  set_field(g_gxShadow.cmode1, 0, 8, alpha);
  set_field(g_gxShadow.cmode1, 8, 1, enable);
  enc::bp(g_gxShadow.cmode1);
}

void GXSetFieldMask(bool odd, bool even) { enc::bp(0x44, uint32_t{even} | uint32_t{odd} << 1); }

// The aspect bit lives in the line and point size register, so it is merged into that image to
// preserve the sizes. The write to 0x68 must sit between the two texture-state flushes.
void GXSetFieldMode(bool fieldMode, bool halfAspect) {
  set_field(g_gxShadow.lpSize, 22, 1, halfAspect);
  enc::bp(g_gxShadow.lpSize);
  write_texture_state_flush();
  enc::bp(0x68, fieldMode);
  write_texture_state_flush();
}

// Nothing enters the stream; the value waits in the shadow for GXKestrelPeekEfb.
void GXPokeAlphaRead(uint32_t mode) { g_gxShadow.alphaReadMode = mode; }
