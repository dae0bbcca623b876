#include "gx_api_fixture.h"

namespace {

using gxtest::StreamBuilder;
using kestrel::gx::flush_dirty_state;

class GxTextureApi : public gxtest::GxApiTest {
 protected:
  void SetUp() override {
    GxApiTest::SetUp();
    flush_dirty_state();
    take();
  }
};

struct SizeCase {
  uint16_t width, height;
  uint32_t format;
  bool mipmap;
  uint8_t maxLod;
  uint32_t bytes;
};

// Catches a wrong block shape or block size, a mip chain that runs past its
// 1x1 level, and a size that wraps.
TEST(GxTexBufferSize, TiledSizesOfEveryKindOfFormat) {
  const SizeCase cases[] = {
      {640, 480, GX_TF_RGBA8, false, 0, 1228800},
      {640, 480, GX_TF_CMPR, false, 0, 153600},
      {8, 8, GX_TF_I4, true, 1, 32},     // one level, as without mipmap
      {8, 8, GX_TF_I4, true, 5, 128},    // 8, 4, 2, 1: the chain ends at 1x1
      {8, 8, GX_TF_I4, true, 255, 128},  // levels beyond the chain count nothing
      {8, 8, GX_TF_I4, true, 0, 0},
      {3, 5, GX_TF_RGB565, true, 10, 64 + 32 + 32},  // 3x5, 1x2, 1x1
      {2, 2, 7, false, 0, 4 * 32},                   // no block: 32 bytes a texel
      {16, 4, GX_TF_Z24X8, false, 0, 4 * 64},
      {16, 4, GX_TF_Z16, false, 0, 4 * 32},
      {16, 16, GX_CTF_Z4, false, 0, 4 * 32},
      {16, 16, GX_CTF_RA4, false, 0, 8 * 32},
      {0, 0, GX_TF_RGBA8, true, 4, 0},  // a 0x0 chain has no bytes
      {0, 8, GX_TF_I8, false, 0, 0},
      {65535, 65535, GX_TF_RGBA8, false, 0, UINT32_MAX},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format
                                    << " mip " << c.mipmap << " maxLod " << int{c.maxLod});
    EXPECT_EQ(GXGetTexBufferSize(c.width, c.height, c.format, c.mipmap, c.maxLod), c.bytes);
  }
}

// Catches ids that repeat or restart, and a data change that is not seen as a
// new version of the same object.
TEST_F(GxTextureApi, ObjectsHaveUniqueIdsAndVersions) {
  GXTexObj a, b;
  GXInitTexObj(&a, nullptr, 8, 8, GX_TF_I8, 0, 0, false);
  GXInitTexObj(&b, nullptr, 8, 8, GX_TF_I8, 0, 0, false);
  EXPECT_NE(a.id, 0u);
  EXPECT_NE(a.id, b.id);
  const uint32_t id = a.id;
  static const uint8_t texels[64] = {};
  GXInitTexObjData(&a, texels);
  EXPECT_EQ(a.id, id);
  EXPECT_EQ(a.version, 2u);
  EXPECT_EQ(a.data, reinterpret_cast<uintptr_t>(texels));
  GXTlutObj t, u;
  GXInitTlutObj(&t, nullptr, GX_TL_IA8, 16);
  GXInitTlutObj(&u, nullptr, GX_TL_IA8, 16);
  EXPECT_NE(t.id, u.id);
  GXInitTlutObjData(&t, texels);
  EXPECT_EQ(t.version, 2u);
}

// Catches LOD values converted without their clamps or signs, and getters
// that do not read back what the setters stored.
TEST_F(GxTextureApi, LodSettingsClampAndReadBack) {
  GXTexObj obj;
  GXInitTexObj(&obj, nullptr, 64, 64, GX_TF_RGBA8, 0, 0, true);
  GXInitTexObjLOD(&obj, 5, 1, 12.0f, 2.5f, 4.0f, true, false, 2);
  EXPECT_EQ(obj.mode0 >> 9 & 0xFF, 127u);
  EXPECT_EQ(obj.mode1 & 0xFF, 160u);
  EXPECT_EQ(obj.mode1 >> 8 & 0xFF, 40u);
  GXInitTexObjLODBias(&obj, -5.0f);
  EXPECT_EQ(obj.mode0 >> 9 & 0xFF, 0x80u);

  uint32_t minFilter, magFilter, aniso;
  float minLod, maxLod, bias;
  bool clamp, edge;
  GXGetTexObjLODAll(&obj, &minFilter, &magFilter, &minLod, &maxLod, &bias, &clamp, &edge, &aniso);
  EXPECT_EQ(minFilter, 5u);
  EXPECT_EQ(magFilter, 1u);
  EXPECT_EQ(minLod, 10.0f);
  EXPECT_EQ(maxLod, 2.5f);
  EXPECT_EQ(bias, -4.0f);
  EXPECT_TRUE(clamp);
  EXPECT_FALSE(edge);
  EXPECT_EQ(aniso, 2u);

  for (uint32_t filter = 0; filter < 6; ++filter) {
    GXInitTexObjFilter(&obj, filter, 0);
    EXPECT_EQ(GXGetTexObjMinFilt(&obj), filter);
  }
  GXInitTexObjWrapMode(&obj, 2, 1);
  EXPECT_EQ(obj.mode0 & 0xF, 2u | 1u << 2);
}

// Catches the maximum LOD of a mipmapped object taken from an undefined
// leading-zero count: a 0x0 texture has one level.
TEST_F(GxTextureApi, MipmappedObjectCountsLevelsOfTheFullChain) {
  GXTexObj obj;
  GXInitTexObj(&obj, nullptr, 1024, 8, GX_TF_I8, 0, 0, true);
  EXPECT_EQ(obj.mode1 >> 8 & 0xFF, 10u * 16);
  GXInitTexObj(&obj, nullptr, 0, 0, GX_TF_I8, 0, 0, true);
  EXPECT_EQ(obj.mode1 >> 8 & 0xFF, 0u);
}

// Catches registers of the wrong map, a missing palette register, payload
// fields out of order, and a loaded texture that does not drive the
// coordinate scale.
TEST_F(GxTextureApi, LoadWritesRegistersAndTheObject) {
  static const uint8_t texels[64 * 32 * 2] = {};
  GXTexObj obj;
  GXInitTexObj(&obj, texels, 64, 32, GX_TF_RGB5A3, 1, 2, true);
  GXLoadTexObj(&obj, 5);
  GXSetTevOrder(0, 0, 5, 4);
  flush_dirty_state();
  StreamBuilder b;
  b.bp(0xA1, 0xD9).bp(0xA5, 0x6000).bp(0xA9, 0x507C3F).bp(0xAD, 0).bp(0xB1, 0).bp(0xB5, 0);
  b.load_texobj(5, reinterpret_cast<uintptr_t>(texels), 64, 32, GX_TF_RGB5A3, 0, 1, obj.id, 1);
  b.bp(0x28, 0x049045);
  b.bp(0x30, 0x01003F).bp(0x31, 0x00001F);  // S repeats (bias bit), T mirrors
  EXPECT_EQ(take_and_decode(), b.bytes);
  const auto& t = g.texObjs[5];
  EXPECT_EQ(t.data, reinterpret_cast<uintptr_t>(texels));
  EXPECT_EQ(t.width, 64u);
  EXPECT_EQ(t.format, GX_TF_RGB5A3);
  EXPECT_EQ(t.objectId, obj.id);
  EXPECT_EQ(t.flags & 1, 1);
  EXPECT_EQ(t.mode0 & 0xFFFFFF, 0xD9u);
  EXPECT_EQ(g.texCoordScales[0].scaleS, 63u);
  EXPECT_EQ(g.texCoordScales[0].scaleT, 31u);
  EXPECT_EQ(g.texCoordScales[0].biasS, 1);
  EXPECT_EQ(g.tevStages[0].texMap, 5u);
}

// Catches a colour-indexed object without its palette register, and a 0x0
// object whose size is not taken from the image word.
TEST_F(GxTextureApi, IndexedAndZeroSizedObjects) {
  GXTexObj ci;
  GXInitTexObjCI(&ci, nullptr, 16, 16, GX_TF_C8, 0, 0, false, 3);
  GXLoadTexObj(&ci, 1);
  GXTexObj empty;
  GXInitTexObj(&empty, nullptr, 0, 0, GX_TF_I4, 0, 0, false);
  GXLoadTexObj(&empty, 2);
  StreamBuilder b;
  b.bp(0x81, 0x90).bp(0x85, 0).bp(0x89, 0x903C0F).bp(0x8D, 0).bp(0x91, 0).bp(0x95, 0).bp(0x99, 3);
  b.load_texobj(1, 0, 16, 16, GX_TF_C8, 3, 0, ci.id, 1);
  b.bp(0x82, 0x90).bp(0x86, 0).bp(0x8A, 0x0FFFFF).bp(0x8E, 0).bp(0x92, 0).bp(0x96, 0);
  b.load_texobj(2, 0, 1024, 1024, GX_TF_I4, 0, 0, empty.id, 1);
  EXPECT_EQ(take_and_decode(), b.bytes);
  EXPECT_EQ(g.texObjs[1].tlut, 3u);
}

// Catches a palette load without the texture-state flush around it or with
// the count field off by one.
TEST_F(GxTextureApi, PaletteLoad) {
  static const uint16_t entries[256] = {};
  GXTlutObj tlut;
  GXInitTlutObj(&tlut, entries, GX_TL_RGB565, 256);
  GXLoadTlut(&tlut, 3);
  StreamBuilder b;
  b.bp(0x0F, 0).bp(0x64, 0).bp(0x65, 3 | 255 << 10).bp(0x0F, 0);
  b.load_tlut(3, reinterpret_cast<uintptr_t>(entries), GX_TL_RGB565, 256, tlut.id, 1);
  EXPECT_EQ(take_and_decode(), b.bytes);
  const auto& t = g.tluts[3];
  EXPECT_EQ(t.entryCount, 256u);
  EXPECT_EQ(t.format, GX_TL_RGB565);
  EXPECT_EQ(t.objectId, tlut.id);
  EXPECT_EQ(t.data, reinterpret_cast<uintptr_t>(entries));
}

// Catches a manual scale overwritten by the automatic one, or written when the
// coordinate is not manual.
TEST_F(GxTextureApi, ManualCoordinateScale) {
  GXSetTexCoordCylWrap(1, true, false);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(shadow.suTs0[1] >> 17 & 1, 1u);

  GXSetTexCoordScaleManually(0, true, 64, 32);
  GXSetTexCoordBias(0, false, true);
  StreamBuilder b;
  b.bp(0x30, 63).bp(0x31, 31).bp(0x30, 63).bp(0x31, 31 | 1 << 16);
  EXPECT_EQ(take(), b.bytes);

  GXTexObj obj;
  GXInitTexObj(&obj, nullptr, 8, 8, GX_TF_I8, 1, 1, false);
  GXLoadTexObj(&obj, 0);
  take();
  flush_dirty_state();  // stage 0 samples coordinate 0, which is manual
  EXPECT_TRUE(take().empty());

  GXSetTexCoordScaleManually(0, false, 0, 0);
  EXPECT_TRUE(take().empty());
  GXLoadTexObj(&obj, 0);
  take();
  flush_dirty_state();
  b.bytes.clear();
  b.bp(0x30, 7 | 1 << 16).bp(0x31, 7 | 1 << 16);
  EXPECT_EQ(take(), b.bytes);

  for (uint32_t c = 0; c < 8; ++c) GXSetTexCoordScaleManually(c, true, 1, 1);
  take();
  GXLoadTexObj(&obj, 0);
  take();
  flush_dirty_state();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(shadow.dirty, 0u);
}

// Catches a load into a map without registers corrupting the shadow.
TEST_F(GxTextureApi, MapAboveSevenIsRefused) {
  GXTexObj obj;
  GXInitTexObj(&obj, nullptr, 8, 8, GX_TF_I8, 0, 0, false);
  GXLoadTexObj(&obj, 8);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(count_logs("GXLoadTexObj: texture map 8 has no registers"), 1u);
}

}  // namespace
