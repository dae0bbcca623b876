#pragma once
// Inside the host GX API: GXRegisterShadow, the image of every register the
// API writes, the encoding primitives that append commands to the FIFO (or the
// display list being captured), and the flush of the derived state that the
// setters only mark dirty.
//
// Threads: the thread that owns the FIFO's write side; no lock.
#include <cstdint>

#include "kestrel/gx/fifo.h"

namespace kestrel::gx {

// Dirty groups, written in this order by flush_dirty_state.
enum : uint32_t {
  kApiDirtyTexCoordScale = 0x01,  // BP 0x30-0x3F from the loaded textures
  kApiDirtyIndMask = 0x02,        // BP 0x0F
  kApiDirtyGenMode = 0x04,        // BP 0x00
  kApiDirtyVtxDesc = 0x08,        // CP 0x50, 0x60, XF 0x1008
  kApiDirtyVtxFormats = 0x10,     // CP 0x70/0x80/0x90 + n for dirtyFormats
};

// BP images keep the register number in their top byte, so an image is
// written to the stream unchanged.
struct GXRegisterShadow {
  uint32_t vcdLo, vcdHi;  // CP 0x50, 0x60
  uint32_t vatA[8], vatB[8], vatC[8];  // CP 0x70/0x80/0x90 + format
  uint32_t lpSize;  // BP 0x22
  uint32_t matIdxA, matIdxB;  // CP 0x30 / XF 0x1018, CP 0x40 / XF 0x1019
  uint32_t ambColor[2], matColor[2];  // 0xRRGGBBAA, XF 0x100A-0x100D
  uint32_t suTs0[8], suTs1[8];  // BP 0x30 + 2n, 0x31 + 2n
  uint8_t manualScaleMask;  // coordinates whose scale was set by hand
  uint32_t scissorTL, scissorBR;  // BP 0x20, 0x21
  uint32_t tref[8];  // BP 0x28 + n, two TEV stages each
  uint32_t iref;  // BP 0x27
  uint32_t imask;  // BP 0x0F
  uint32_t indTexScale[2];  // BP 0x25, 0x26
  uint32_t tevc[16], teva[16];  // BP 0xC0 + 2n, 0xC1 + 2n
  uint32_t tevKsel[8];  // BP 0xF6 + n
  uint32_t cmode0, cmode1, zmode, peCtrl;  // BP 0x41, 0x42, 0x40, 0x43
  uint32_t cpTex;  // BP 0x52
  uint32_t alphaReadMode;  // passed on by EFB peeks
  uint32_t genMode;  // BP 0x00
  uint32_t texImage0[8], texMode0[8];  // of the object last loaded per map
  uint32_t tevStageMap[16];  // as given to GXSetTevOrder (0xFF none, bit 8 disabled)
  uint32_t normalType;
  bool hasNormals, hasBinormals;
  struct {
    uint32_t type;  // 0 perspective, 1 orthographic
    float params[6];
  } projection;
  struct {
    float left, top, width, height, nearZ, farZ;
  } viewport;
  bool inDisplayList, saveAroundDisplayLists;
  uint8_t dirtyFormats;  // vertex formats whose images changed
  uint32_t dirty;
};

extern constinit GXRegisterShadow g_gxShadow;

// Writes the marked groups, if any.
void flush_dirty_state();

namespace enc {

inline void u8(uint8_t v) { fifo::write_data(&v, 1); }
inline void u16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  fifo::write_data(b, 2);
}
inline void u32(uint32_t v) {
  const uint32_t big = __builtin_bswap32(v);
  fifo::write_data(&big, 4);
}
inline void u64(uint64_t v) {
  const uint64_t big = __builtin_bswap64(v);
  fifo::write_data(&big, 8);
}
inline void f32(float v) { u32(__builtin_bit_cast(uint32_t, v)); }
inline void address(const void* p) { u64(reinterpret_cast<uintptr_t>(p)); }

// A BP load of a register image (register number in the top byte).
inline void bp(uint32_t image) {
  u8(0x61);
  u32(image);
}
inline void bp(uint8_t reg, uint32_t value) { bp(uint32_t{reg} << 24 | (value & 0xFFFFFF)); }
inline void cp(uint8_t reg, uint32_t value) {
  u8(0x08);
  u8(reg);
  u32(value);
}
// One XF register or a block of count words from address.
inline void xf_header(uint16_t address, uint32_t count) {
  u8(0x10);
  u32((count - 1) << 16 | address);
}
inline void xf(uint16_t address, uint32_t value) {
  xf_header(address, 1);
  u32(value);
}
void xf_floats(uint16_t address, const float* values, uint32_t count);
inline void ext(uint16_t sub) {
  u8(0x50);
  u16(sub);
}

}  // namespace enc

// The texture-state flush the console SDK writes around palette loads and the
// field-mode register: the indirect texture mask, unchanged.
inline void write_texture_state_flush() { enc::bp(g_gxShadow.imask); }

// Field helper of the register images: count bits at first become value.
constexpr void set_field(uint32_t& word, unsigned first, unsigned count, uint32_t value) {
  const uint32_t mask = (count >= 32 ? ~0u : (1u << count) - 1u) << first;
  word = (word & ~mask) | ((value << first) & mask);
}

}  // namespace kestrel::gx
