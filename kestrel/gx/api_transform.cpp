// Geometry and transform setters of the host GX API: texture coordinate
// generation, matrices, projection, viewport, scissor and culling.
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/gx_api.h"

using namespace kestrel::gx;

namespace {

// XF 0x1040 + n. row is the source row of the input, form 1 marks the
// three-component sources (position, normal, binormal, tangent).
uint32_t texgen_word(uint32_t func, uint32_t src) {
  // Row 2 belongs to the colours, so sources 2 and 3 move up to rows 3 and 4. Sources 4-11 take
  // rows 5-12, and the generated coordinates 12-18 share row 5.
  uint32_t row;
  if (src < 4) {
    row = src < 2 ? src : src + 1;
  } else if (src < 12) {
    row = 5 + (src - 4);
  } else if (src < 19) {
    row = 5;
  } else if (src < 21) {
    row = 2;
  } else {
    row = 5;
  }
  const uint32_t form = src < 4;
  if (func == 0) return row << 7 | form << 2 | 2;  // 3x4 matrix: projection bit
  if (func == 1) return row << 7 | form << 2;
  // The light number goes to bits 15-17 and the source to bits 12-14. Function 3 with source 13
  // builds 0xD280, and the XOR turns it into 0x9290: light 1, source 1, bump type set.
  if (func >= 2 && func <= 9) {
    // Bump type (bit 4); the XOR makes the bump source src - 12 for generated
    // coordinates.
    return (row << 7 | form << 2 | ((func - 2) & 7) << 15 | (src & 7) << 12) ^ 0x4010;
  }
  // Both values select row 2; they differ in the type bits, 2 for source 19 and 3 for any other.
  if (func == 10) return form << 2 | (src == 19 ? 0x120 : 0x130);  // colour strip
  return 0;
}

// Matrix index words to CP and XF; k above 4 names the second word.
void write_matrix_index(uint32_t k) {
  // k is 0 for the position matrix and 1-8 for texture coordinates 0-7. The first word holds five
  // 6-bit indices, k 0-4, and the second holds the other four. CP and XF each keep a copy, so both
  // are written together.
  if (k > 4) {
    enc::cp(0x40, g_gxShadow.matIdxB);
    enc::xf(0x1019, g_gxShadow.matIdxB);
  } else {
    enc::cp(0x30, g_gxShadow.matIdxA);
    enc::xf(0x1018, g_gxShadow.matIdxA);
  }
}

void write_projection() {
  // The count of 7 must match the six floats and the type word that follow.
  enc::xf_header(0x1020, 7);
  for (float p : g_gxShadow.projection.params) enc::f32(p);
  enc::u32(g_gxShadow.projection.type);
}

void write_matrix_rows(uint16_t address, const float m[3][4], uint32_t rows) {
  enc::xf_header(address, 4 * rows);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < 4; ++c) enc::f32(m[r][c]);
}

}  // namespace

void GXSetTexCoordGen2(uint32_t dst, uint32_t func, uint32_t src, uint32_t mtx, bool normalize,
                       uint32_t postMtx) {
  dst &= 7;
  enc::xf(static_cast<uint16_t>(0x1040 + dst), texgen_word(func, src));
  // Matrix ids from 64 up name the memory at 0x500, as in GXLoadTexMtxImm; the mask turns 64 into
  // row 0 and 125 into row 61.
  enc::xf(static_cast<uint16_t>(0x1050 + dst), (postMtx & 0x3F) | uint32_t{normalize} << 8);
  if (dst < 4) {
    // Bits 0-5 hold the position matrix, so coordinate 0 starts at bit 6 and coordinate 2 at bit
    // 18. The second word has no such offset.
    set_field(g_gxShadow.matIdxA, 6 + 6 * dst, 6, mtx & 0x3F);
  } else {
    set_field(g_gxShadow.matIdxB, 6 * (dst - 4), 6, mtx & 0x3F);
  }
  write_matrix_index(dst + 1);
}

void GXSetNumTexGens(uint8_t n) {
  set_field(g_gxShadow.genMode, 0, 4, n);
  // The count lives in two places: XF gets it now, while the BP word waits for the flush.
  enc::xf(0x103F, n);
  g_gxShadow.dirty |= kApiDirtyGenMode;
}

void GXSetLineWidth(uint8_t width, uint32_t texOffsets) {
  // Line and point settings share one word, so each setter changes its own fields and resends the
  // other's.
  set_field(g_gxShadow.lpSize, 0, 8, width);
  set_field(g_gxShadow.lpSize, 16, 3, texOffsets);
  enc::bp(g_gxShadow.lpSize);
}

void GXSetPointSize(uint8_t size, uint32_t texOffsets) {
  set_field(g_gxShadow.lpSize, 8, 8, size);
  set_field(g_gxShadow.lpSize, 19, 3, texOffsets);
  enc::bp(g_gxShadow.lpSize);
}

void GXEnableTexOffsets(uint32_t coord, bool line, bool point) {
  uint32_t& w = g_gxShadow.suTs0[coord & 7];
  set_field(w, 18, 1, line);
  set_field(w, 19, 1, point);
  // Sent at once whether or not the coordinate is scaled manually, together with the size bits now
  // in the shadow.
  enc::bp(w);
}

void GXSetProjection(const float m[4][4], uint32_t type) {
  const bool ortho = type == 1;
  g_gxShadow.projection.type = type;
  g_gxShadow.projection.params[0] = m[0][0];
  // Six entries are enough for either kind of matrix. An orthographic one has its x and y offsets
  // in the fourth column, a perspective one in the third.
  g_gxShadow.projection.params[1] = ortho ? m[0][3] : m[0][2];
  g_gxShadow.projection.params[2] = m[1][1];
  g_gxShadow.projection.params[3] = ortho ? m[1][3] : m[1][2];
  g_gxShadow.projection.params[4] = m[2][2];
  g_gxShadow.projection.params[5] = m[2][3];
  write_projection();
}

void GXSetProjectionv(const float p[7]) {
  // p[0] is the type and p[1] to p[6] are the parameters, the same layout GXProject reads.
  g_gxShadow.projection.type = p[0] != 0 ? 1 : 0;
  for (int i = 0; i < 6; ++i) g_gxShadow.projection.params[i] = p[i + 1];
  write_projection();
}

void GXLoadPosMtxImm(const float m[3][4], uint32_t id) {
  // Ids count rows of four floats, so a position matrix covers three ids and id 3 starts at
  // address 12.
  write_matrix_rows(static_cast<uint16_t>(id * 4), m, 3);
}

void GXLoadPosMtxIndx(uint16_t index, uint32_t id) {
  enc::u8(0x20);
  enc::u16(index);
  // The top four bits hold the word count less one, 11 for twelve words, and the rest is the XF
  // address. Id 3 gives 0xB00C.
  enc::u16(static_cast<uint16_t>(0xB000 | id * 4));
}

void GXLoadNrmMtxImm(const float m[3][4], uint32_t id) {
  // Normal matrices have three floats per row, so the fourth column of m is skipped.
  enc::xf_header(static_cast<uint16_t>(0x400 + id * 3), 9);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) enc::f32(m[r][c]);
}

void GXLoadNrmMtxIndx3x3(uint16_t index, uint32_t id) {
  enc::u8(0x28);
  enc::u16(index);
  // Nine words are encoded as 8 in the top four bits; id 3 gives 0x8409.
  enc::u16(static_cast<uint16_t>(0x8000 | (0x400 + id * 3)));
}

void GXSetCurrentMtx(uint32_t id) {
  set_field(g_gxShadow.matIdxA, 0, 6, id);
  write_matrix_index(0);
}

void GXLoadTexMtxImm(const float m[3][4], uint32_t id, uint32_t type) {
  const uint32_t address = id < 64 ? id * 4 : 0x500 + (id - 64) * 4;
  // Type 1 sends two rows, any other type three.
  write_matrix_rows(static_cast<uint16_t>(address), m, type == 1 ? 2 : 3);
}

void GXSetViewport(float left, float top, float width, float height, float nearZ, float farZ) {
  GXSetViewportJitter(left, top, width, height, nearZ, farZ, 1);
}

void GXSetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ,
                         uint32_t field) {
  // Field 0 moves the viewport up by half a line; GXSetViewport passes 1 to avoid this. The
  // shifted top is what the shadow keeps.
  if (field == 0) top -= 0.5f;
  g_gxShadow.viewport = {left, top, width, height, nearZ, farZ};
  // Each product is rounded to f32 before the subtraction.
  const float farScaled = farZ * 16777215.0f;
  const float nearScaled = nearZ * 16777215.0f;
  // Half sizes, depth range, then centre and far depth. A 640x480 viewport at the origin with
  // depth 0 to 1 gives 320, -240, 16777215, 662, 582, 16777215.
  const float words[6] = {
      width * 0.5f,       -0.5f * height,
      farScaled - nearScaled,
      width * 0.5f + left + 342.0f,
      height * 0.5f + top + 342.0f,
      farScaled,
  };
  enc::xf_floats(0x101A, words, 6);
}

// Computes on the host what the transform would do to one point: view space by m, clip space by p,
// then the window by vp. The y term is subtracted because window y grows downwards.
void GXProject(float x, float y, float z, const float m[3][4], const float p[7], const float vp[6],
               float* sx, float* sy, float* sz) {
  const float vx = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
  const float vy = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
  const float vz = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
  float xc, yc, zc, w;
  if (p[0] != 0) {  // orthographic
    xc = vx * p[1] + p[2];
    yc = vy * p[3] + p[4];
    zc = vz * p[5] + p[6];
    w = 1.0f;
  } else {
    xc = vx * p[1] + vz * p[2];
    yc = vy * p[3] + vz * p[4];
    zc = vz * p[5] + p[6];
    // The viewer looks along negative z, hence the sign. A point with vz of 0 has no finite
    // result.
    w = -1.0f / vz;
  }
  *sx = vp[0] + vp[2] / 2 + xc * w * vp[2] / 2;
  *sy = vp[1] + vp[3] / 2 - yc * w * vp[3] / 2;
  *sz = vp[5] + zc * w * (vp[5] - vp[4]);
}

void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  // Coordinates carry an offset of 342, and the lower right corner is inclusive, hence 341 there.
  // A 640x480 box at the origin runs from (342, 342) to (981, 821).
  set_field(g_gxShadow.scissorTL, 0, 11, top + 342);
  set_field(g_gxShadow.scissorTL, 12, 11, left + 342);
  set_field(g_gxShadow.scissorBR, 0, 11, top + height + 341);
  set_field(g_gxShadow.scissorBR, 12, 11, left + width + 341);
  enc::bp(g_gxShadow.scissorTL);
  enc::bp(g_gxShadow.scissorBR);
}

// 1706 is 2048 - 342, which keeps the sum positive for ordinary offsets while the mask removes the
// extra 1024 after halving. An offset of 0 gives 853, the 10-bit form of -171.
void GXSetScissorBoxOffset(int32_t x, int32_t y) {
  // (v - 342) / 2 in two's complement, 10 bits each.
  const uint32_t ox = static_cast<uint32_t>((x + 1706) >> 1) & 0x3FF;
  const uint32_t oy = static_cast<uint32_t>((y + 1706) >> 1) & 0x3FF;
  enc::bp(0x59, ox | oy << 10);
}

void GXSetCullMode(uint32_t mode) {
  static constexpr uint32_t kHardware[4] = {0, 2, 1, 3};  // front and back swap
  set_field(g_gxShadow.genMode, 14, 2, kHardware[mode & 3]);
  g_gxShadow.dirty |= kApiDirtyGenMode;
}

void GXSetClipMode(uint32_t mode) { enc::xf(0x1005, mode); }

void GXSetCoPlanar(bool enable) {
  set_field(g_gxShadow.genMode, 19, 1, enable);
  // genMode may hold other changes still waiting for the flush. The mask applies to the next BP
  // write only, so the two writes must stay together and in this order.
  enc::bp(0xFE, 0x080000);  // only bit 19 may change
  enc::bp(g_gxShadow.genMode);
}
