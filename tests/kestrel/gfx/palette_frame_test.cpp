// Palette textures in whole frames on lavapipe: indexed textures drawn through
// a TLUT, their indices either copied out of the EFB (expanded on the GPU) or
// read from guest memory (expanded on the CPU). Every probe is the palette
// entry that the value drawn or stored at that texel indexes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kestrel/gfx/texture/gx_format.h"
#include "tests/kestrel/gfx/frame_execution_fixture.h"

namespace {

using namespace kestrel_test::frame;
using kestrel_test::LogCapture;

// Entry i of a 256-entry RGB565 palette; `salt` gives another palette.
// Neighbouring indices differ by 8 in red, indices 32 apart by 32 in green.
uint16_t entry565(int i, int salt) {
  const int v = i + salt;
  return uint16_t((v & 31) << 11 | ((v >> 2) & 63) << 5 | ((v * 7) & 31));
}
std::vector<uint8_t> palette_bytes(int salt) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 256; ++i) {
    const uint16_t e = entry565(i, salt);
    bytes.push_back(uint8_t(e >> 8));
    bytes.push_back(uint8_t(e));
  }
  return bytes;
}
std::array<double, 4> entry_colour(int i, int salt) {
  const uint16_t e = entry565(i, salt);
  const auto bits5 = [](int x) { return double(x << 3 | x >> 2); };
  const auto bits6 = [](int x) { return double(x << 2 | x >> 4); };
  return {bits5(e >> 11 & 31), bits6(e >> 5 & 63), bits5(e & 31), 255};
}

class PaletteFrame : public FrameExecutionGpu {
 protected:
  // Texture map `map` replaces the vertex colour over [x0, x1) x [y0, y1).
  static void draw_map(uint32_t map, float x0, float y0, float x1, float y1) {
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    setup_texcoord();
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0, map, GX_COLOR0A0);
    GXSetTevOp(0, kReplace);
    textured_square(x0, y0, x1, y1, false);
  }
};

// An EFB copy stored in a colour format, sampled as an indexed format: four
// bands of 16 x 16 pixels, each drawn in one colour, copied and drawn again
// through the palette.
struct CopyCase {
  uint32_t copyFormat;
  GXTexFmt indexFormat;
  std::array<GXColor, 4> bands;
  std::array<int, 4> indices;
};

constexpr GXColor red(uint8_t r) { return {r, 0, 0, 255}; }
constexpr GXColor grey(uint8_t g) { return {g, g, g, 255}; }

// R4 stores floor(16 r) / 15 and C4 reads 15 times that back; R8 and C8 or
// C14X2 pass the byte through; I8 stores the video intensity
// 0.859 g + 16, rounded (the greys keep well clear of a rounding edge).
const CopyCase kCopyCases[] = {
    {GX_CTF_R8, GX_TF_C8, {red(10), red(100), red(200), red(255)}, {10, 100, 200, 255}},
    {GX_CTF_R4, GX_TF_C4, {red(8), red(56), red(120), red(248)}, {0, 3, 7, 15}},
    {GX_CTF_R8, GX_TF_C14X2, {red(3), red(64), red(129), red(254)}, {3, 64, 129, 254}},
    {GX_TF_I8, GX_TF_C8, {grey(0), grey(100), grey(200), grey(255)}, {16, 102, 188, 235}},
};
constexpr float kBand = 16, kCopyY = 20, kDrawY = 60;
float case_x(size_t c) { return 20 + 150 * float(c); }

// Catches an indexed copy drawn without its palette conversion, converted
// with the wrong variant (C4 reads 4-bit indices, C8 and C14X2 8-bit ones),
// indices off by one from the float copy, or a conversion that runs before
// the copy it reads.
TEST_F(PaletteFrame, IndexedEfbCopiesDrawThePaletteEntriesTheirValuesIndex) {
  static uint8_t copyTargets[std::size(kCopyCases)][64 * 16 * 4];
  const std::vector<uint8_t> palette = palette_bytes(0);
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    setup_flat();
    for (size_t c = 0; c < std::size(kCopyCases); ++c)
      for (size_t b = 0; b < 4; ++b)
        flat_quad(case_x(c) + kBand * float(b), kCopyY, case_x(c) + kBand * float(b + 1), kCopyY + kBand,
                  kCopyCases[c].bands[b]);
    for (size_t c = 0; c < std::size(kCopyCases); ++c) {
      GXSetTexCopySrc(uint16_t(case_x(c)), uint16_t(kCopyY), 64, 16);
      GXSetTexCopyDst(64, 16, kCopyCases[c].copyFormat, false);
      GXCopyTex(copyTargets[c], false);
    }
    GXTlutObj tlut;
    GXInitTlutObj(&tlut, palette.data(), GX_TL_RGB565, 256);
    GXLoadTlut(&tlut, 3);
    for (size_t c = 0; c < std::size(kCopyCases); ++c) {
      GXTexObj indexed;
      GXInitTexObjCI(&indexed, copyTargets[c], 64, 16, kCopyCases[c].indexFormat, 0, 0, false, 3);
      GXInitTexObjFilter(&indexed, 0, 0);
      GXLoadTexObj(&indexed, 0);
      draw_map(0, case_x(c), kDrawY, case_x(c) + 64, kDrawY + kBand);
    }
  };
  for (int frame = 0; frame < 2; ++frame) {  // the second frame copies again into the same textures
    const std::vector<uint8_t> efb = run_gx_frame(scene);
    ASSERT_EQ(efb.size(), size_t(W) * H * 4) << LogCapture::get().dump();
    for (size_t c = 0; c < std::size(kCopyCases); ++c) {
      for (size_t b = 0; b < 4; ++b) {
        const uint32_t x = uint32_t(case_x(c) + kBand * float(b) + kBand / 2);
        EXPECT_TRUE(near(efb, x, uint32_t(kDrawY + kBand / 2), entry_colour(kCopyCases[c].indices[b], 0)))
            << "frame " << frame << ", copy format " << kCopyCases[c].copyFormat << " read as "
            << kCopyCases[c].indexFormat << ", band " << b;
      }
    }
  }
}

// Catches a palette texture found by its texture object's id and version
// alone after the TLUT in its slot changed: one indexed texture object in
// guest memory, loaded once, drawn through TLUT A, then TLUT B in the same
// slot, then A again with new contents (a new version of the same TLUT
// object).
TEST_F(PaletteFrame, OneIndexedTextureDrawsThroughEachPaletteLoadedIntoItsSlot) {
  std::vector<uint8_t> indices(32);  // C8 8x4: one tile, row-major inside it
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i);
  const int salts[3] = {0, 13, 100};
  const std::vector<uint8_t> palettes[3] = {palette_bytes(salts[0]), palette_bytes(salts[1]),
                                            palette_bytes(salts[2])};
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    GXTexObj texture;
    GXInitTexObjCI(&texture, indices.data(), 8, 4, GX_TF_C8, 0, 0, false, 5);
    GXInitTexObjFilter(&texture, 0, 0);
    GXLoadTexObj(&texture, 0);
    GXTlutObj a, b;
    GXInitTlutObj(&a, palettes[0].data(), GX_TL_RGB565, 256);
    GXInitTlutObj(&b, palettes[1].data(), GX_TL_RGB565, 256);
    GXLoadTlut(&a, 5);
    draw_map(0, 20, 200, 84, 232);  // 8 x 8 pixels per texel
    GXLoadTlut(&b, 5);
    draw_map(0, 120, 200, 184, 232);
    GXInitTlutObjData(&a, palettes[2].data());
    GXLoadTlut(&a, 5);
    draw_map(0, 220, 200, 284, 232);
  };
  run_gx_frame(scene);
  const std::vector<uint8_t> efb = run_gx_frame(scene);  // the second also finds them by id
  ASSERT_FALSE(HasFailure()) << LogCapture::get().dump();
  for (int p = 0; p < 3; ++p) {
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t x = 20 + 100 * p + 8 * (i % 8) + 4, y = 200 + 8 * (i / 8) + 4;
      EXPECT_TRUE(near(efb, x, y, entry_colour(int(i), salts[p]))) << "palette " << p << ", index " << i;
    }
  }
}

// Catches two palettes without an id sharing one converted texture: TLUTs
// that carry no id cannot be told apart, so each is converted on its own,
// and a draw keeps the colours of the palette it was recorded with even when
// a later draw of the same pass converts the same copy through another.
TEST_F(PaletteFrame, OneCopyDrawsThroughTwoPalettesWithoutIdsInOnePass) {
  static uint8_t copyTarget[64 * 16 * 4];
  const int salts[2] = {0, 13};
  const std::vector<uint8_t> palettes[2] = {palette_bytes(salts[0]), palette_bytes(salts[1])};
  const int reds[4] = {10, 100, 200, 255};
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    setup_flat();
    for (int b = 0; b < 4; ++b)
      flat_quad(20 + kBand * float(b), kCopyY, 20 + kBand * float(b + 1), kCopyY + kBand, red(uint8_t(reds[b])));
    GXSetTexCopySrc(20, uint16_t(kCopyY), 64, 16);
    GXSetTexCopyDst(64, 16, GX_CTF_R8, false);
    GXCopyTex(copyTarget, false);
    GXTexObj indexed;
    GXInitTexObjCI(&indexed, copyTarget, 64, 16, GX_TF_C8, 0, 0, false, 3);
    GXInitTexObjFilter(&indexed, 0, 0);
    GXLoadTexObj(&indexed, 0);
    for (int p = 0; p < 2; ++p) {
      GXTlutObj tlut;
      GXInitTlutObj(&tlut, palettes[p].data(), GX_TL_RGB565, 256);
      tlut.id = 0;  // as a writer that names no palette objects loads them
      GXLoadTlut(&tlut, 3);
      draw_map(0, 20, kDrawY + 40 * float(p), 84, kDrawY + 40 * float(p) + kBand);
    }
  };
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<uint8_t> efb = run_gx_frame(scene);
    ASSERT_EQ(efb.size(), size_t(W) * H * 4) << LogCapture::get().dump();
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(near(efb, uint32_t(20 + kBand * b + kBand / 2), uint32_t(kDrawY + 40 * p + kBand / 2),
                         entry_colour(reds[b], salts[p])))
            << "frame " << frame << ", palette " << p << ", band " << b;
  }
}

}  // namespace
