#include <cstdlib>
#include <cstring>
#include <functional>

#include "gx_state_fixture.h"

namespace {

using gxtest::bp;
using gxtest::f32;
using gxtest::xf;
using kestrel::gx::GXState;
using kestrel::gx::write_xf;
class GxXfDecoders : public gxtest::GxStateTest {};

struct XfCase {
  const char* name;
  uint32_t address;
  std::vector<uint32_t> words;
  uint8_t dirty;
  std::function<void(const GXState&)> check;
};

const XfCase kRegisterCases[] = {
    {"colour count", 0x1009, {2}, 0, [](const GXState& g) { EXPECT_EQ(g.numChans, 2); }},
    {"ambient colours 0 and 2", 0x100A, {0x11223344}, 4,
     [](const GXState& g) {
       for (unsigned c : {0u, 2u}) {
         EXPECT_EQ(g.channelColors[c].ambColor[0], 0x11 / 255.0f);
         EXPECT_EQ(g.channelColors[c].ambColor[3], 0x44 / 255.0f);
       }
       EXPECT_EQ(g.channelColors[1].ambColor[0], 0.0f);
     }},
    {"material colours 1 and 3", 0x100D, {0xFF0000FF}, 4,
     [](const GXState& g) {
       for (unsigned c : {1u, 3u}) {
         EXPECT_EQ(g.channelColors[c].matColor[0], 1.0f);
         EXPECT_EQ(g.channelColors[c].matColor[1], 0.0f);
         EXPECT_EQ(g.channelColors[c].matColor[3], 1.0f);
       }
       EXPECT_EQ(g.channelColors[0].matColor[0], 0.0f);
     }},
    {"channel control spot", 0x100E, {0x4757}, 5,
     [](const GXState& g) {
       const auto& ch = g.channels[0];
       EXPECT_EQ(ch.matSrc, 1u);
       EXPECT_EQ(ch.lightingEnabled, 1);
       EXPECT_EQ(ch.ambSrc, 1u);
       EXPECT_EQ(ch.diffFn, 2u);
       EXPECT_EQ(ch.attnFn, 1u);
       EXPECT_EQ(g.channelColors[0].lightMask, 0x85u);
     }},
    {"channel control none", 0x1011, {0x401}, 5, [](const GXState& g) { EXPECT_EQ(g.channels[3].attnFn, 2u); }},
    {"channel control specular", 0x100F, {0x200}, 5,
     [](const GXState& g) { EXPECT_EQ(g.channels[1].attnFn, 0u); }},
    {"matrix index A", 0x1018, {9 | 30 << 6 | 60 << 12 | 33 << 18 | 60 << 24}, 9,
     [](const GXState& g) {
       EXPECT_EQ(g.currentPnMtx, 3u);
       EXPECT_EQ(g.texGens[0].mtx, 30u);
       EXPECT_EQ(g.texGens[1].mtx, 60u);
       EXPECT_EQ(g.texGens[2].mtx, 33u);
       EXPECT_EQ(g.texGens[3].mtx, 60u);
     }},
    {"matrix index A, texgen matrices unchanged", 0x1018, {6 | 60 << 6 | 60 << 12 | 60 << 18 | 60 << 24}, 8,
     [](const GXState& g) { EXPECT_EQ(g.currentPnMtx, 2u); }},
    {"matrix index B", 0x1019, {36 | 39 << 6 | 42 << 12 | 45 << 18}, 1,
     [](const GXState& g) {
       for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(g.texGens[4 + i].mtx, 36 + 3 * i);
     }},
    {"texture coordinate count", 0x103F, {4}, 1, [](const GXState& g) { EXPECT_EQ(g.numTexGens, 4); }},
    {"texgen kind 0", 0x1040, {5 << 7 | 3 << 12}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[0].type, 1u);
       EXPECT_EQ(g.texGens[0].src, 4u);
       EXPECT_EQ(g.texGens[0].embossSrc, 3);
     }},
    {"texgen kind 0 with bit 1", 0x1040, {2}, 1, [](const GXState& g) { EXPECT_EQ(g.texGens[0].type, 0u); }},
    {"texgen kind 1", 0x1041, {0x10 | 2 << 7 | 3 << 15}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[1].type, 5u);
       EXPECT_EQ(g.texGens[1].src, 19u);
     }},
    {"texgen kinds 2 and 3", 0x1042, {0x20 | 5 << 7, 0x30 | 5 << 7}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[2].type, 10u);
       EXPECT_EQ(g.texGens[2].src, 19u);
       EXPECT_EQ(g.texGens[3].type, 10u);
       EXPECT_EQ(g.texGens[3].src, 20u);
     }},
    {"texgen larger kind keeps type", 0x1044, {0x40 | 12 << 7}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[4].type, 1u);
       EXPECT_EQ(g.texGens[4].src, 11u);
     }},
    {"texgen row past the table keeps source", 0x1045, {13 << 7}, 1,
     [](const GXState& g) { EXPECT_EQ(g.texGens[5].src, 21u); }},
    {"texgen register without a generator", 0x1048, {0x123}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[7].type, 1u);
       EXPECT_EQ(g.texGens[7].src, 21u);
     }},
    {"post-transform", 0x1050, {5 | 0x100}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.texGens[0].postMtx, 69u);
       EXPECT_EQ(g.texGens[0].normalize, 1);
     }},
    {"post-transform last", 0x1057, {61}, 1, [](const GXState& g) { EXPECT_EQ(g.texGens[7].postMtx, 125u); }},
    {"register without a decoder", 0x1008, {0x55}, 0,
     [](const GXState& g) { EXPECT_EQ(g.xfRegs[0x08], 0x55u); }},
    {"registers above 0x1057 change nothing", 0x1058, {1, 2, 3}, 0, [](const GXState&) {}},
};

// Catches a wrong field or wrong dirty bits for each XF register, from defaults.
TEST_F(GxXfDecoders, XfRegisterTable) {
  for (const XfCase& c : kRegisterCases) {
    SCOPED_TRACE(c.name);
    g = GXState{};
    g.dirty = 0;
    xf(c.address, c.words);
    EXPECT_EQ(g.dirty, c.dirty);
    c.check(g);
  }
}

// Catches an unchanged XF register write that dirties state again.
TEST_F(GxXfDecoders, XfUnchangedRewriteSetsNoDirtyBit) {
  for (uint32_t address = 0x1000; address <= 0x1057; ++address) {
    if (address >= 0x101A && address <= 0x1026) continue;  // block registers
    SCOPED_TRACE(address);
    xf(address, {0x12345});
    g.dirty = 0;
    xf(address, {0x12345});
    EXPECT_EQ(g.dirty, 0);
  }
}

// Catches the cross-clearing of written marks being lost: a register that
// sets the same field as another must apply after the other wrote it.
TEST_F(GxXfDecoders, SharedFieldsDoNotSuppressEachOther) {
  xf(0x1009, {2});
  bp(0x00, 0x000010);
  EXPECT_EQ(g.numChans, 1);
  xf(0x1009, {2});
  EXPECT_EQ(g.numChans, 2);

  xf(0x103F, {3});
  bp(0x00, 0x000011);
  EXPECT_EQ(g.numTexGens, 1);
  xf(0x103F, {3});
  EXPECT_EQ(g.numTexGens, 3);

  xf(0x1018, {6 | 60 << 6 | 60 << 12 | 60 << 18 | 60 << 24});
  kestrel::gx::write_cp_register(0x30, 3);
  EXPECT_EQ(g.currentPnMtx, 1u);
  xf(0x1018, {6 | 60 << 6 | 60 << 12 | 60 << 18 | 60 << 24});
  EXPECT_EQ(g.currentPnMtx, 2u);
  kestrel::gx::write_cp_register(0x30, 3);
  EXPECT_EQ(g.currentPnMtx, 1u);
}

// Catches the clip-mode stub logging more than once or at the wrong level.
// Runs in a fresh process: the once-per-process mark may be spent already.
TEST_F(GxXfDecoders, ClipModeStubLogsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        xf(0x1005, {0});
        xf(0x1005, {1});
        xf(0x1005, {2});
        int n = 0;
        for (const auto& line : gxtest::captured())
          n += line.level == 0 &&
               line.text == "STUB: GXSetClipMode(GX_CLIP_DISABLE) is not implemented (value 0x00000001)";
        std::exit(n == 1 && gxtest::captured().size() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

std::vector<uint32_t> viewport_words(float x, float y, float w, float h) {
  const float sx = w / 2, sy = -h / 2;
  return {f32(sx), f32(sy), f32(16777215.0f), f32(x + sx + 342), f32(y - sy + 342), f32(16777215.0f)};
}

// Catches a viewport block that consults the images, a misconverted
// viewport, or a lone viewport register that still has an effect.
TEST_F(GxXfDecoders, ViewportBlock) {
  xf(0x101A, viewport_words(10, 20, 300, 200));
  EXPECT_EQ(g.viewport.x, 10.0f);
  EXPECT_EQ(g.viewport.y, 20.0f);
  EXPECT_EQ(g.viewport.width, 300.0f);
  EXPECT_EQ(g.viewport.height, 200.0f);
  EXPECT_EQ(g.viewport.near, 0.0f);
  EXPECT_EQ(g.viewport.far, 1.0f);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);

  g.viewport = {};  // the same words apply again
  xf(0x101A, viewport_words(10, 20, 300, 200));
  EXPECT_EQ(g.viewport.x, 10.0f);

  xf(0x101A, {f32(1000)});
  xf(0x101B, {f32(1), f32(2), f32(3), f32(4), f32(5), f32(6)});  // incomplete block
  EXPECT_EQ(g.viewport.width, 300.0f);

  auto words = viewport_words(0, 0, 64, 32);
  words.insert(words.begin(), 0);  // a block that starts at word 1 of the load
  xf(0x1019, words);
  EXPECT_EQ(g.viewport.width, 64.0f);
  EXPECT_EQ(g.viewport.height, 32.0f);
}

// Catches a wrong projection layout, repeats that dirty the uniforms, or a
// cleared written mark that does not make the same load apply again.
TEST_F(GxXfDecoders, ProjectionBlock) {
  const std::vector<uint32_t> ortho = {f32(1), f32(2), f32(3), f32(4), f32(5), f32(6), 1};
  xf(0x1020, ortho);
  const float expectOrtho[4][4] = {{1, 0, 0, 2}, {0, 3, 0, 4}, {0, 0, 5, 6}, {0, 0, 0, 1}};
  EXPECT_EQ(std::memcmp(g.projection, expectOrtho, sizeof expectOrtho), 0);
  EXPECT_EQ(g.projectionType, 1u);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);

  g.dirty = 0;
  g.projection[0][0] = 9;
  xf(0x1020, ortho);
  EXPECT_EQ(g.dirty, 0);
  EXPECT_EQ(g.projection[0][0], 9.0f);

  for (unsigned r = 0x20; r <= 0x26; ++r) g.xfWritten.reset(r);  // as a host projection load does
  xf(0x1020, ortho);
  EXPECT_EQ(g.projection[0][0], 1.0f);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);

  for (uint32_t type : {0u, 7u}) {
    xf(0x1020, {f32(1), f32(2), f32(3), f32(4), f32(5), f32(6), type});
    const float expectPersp[4][4] = {{1, 0, 2, 0}, {0, 3, 4, 0}, {0, 0, 5, 6}, {0, 0, -1, 0}};
    EXPECT_EQ(std::memcmp(g.projection, expectPersp, sizeof expectPersp), 0) << type;
    EXPECT_EQ(g.projectionType, type);
  }

  xf(0x1026, {1});  // a projection register alone does nothing
  EXPECT_EQ(g.projectionType, 7u);
}

std::vector<uint32_t> counting_words(size_t n, float first = 1) {
  std::vector<uint32_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = f32(first + static_cast<float>(i));
  return words;
}

// Catches matrix words landing in the wrong record, row or column, the
// unused fourth normal column being written, or repeats dirtying uniforms.
TEST_F(GxXfDecoders, MatrixPlacement) {
  xf(0x024, counting_words(12));  // position matrix 3
  EXPECT_EQ(g.pnMatrices[3].pos[0][0], 1.0f);
  EXPECT_EQ(g.pnMatrices[3].pos[2][3], 12.0f);
  EXPECT_EQ(g.pnMatrices[3].nrm[0][0], 0.0f);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);
  g.dirty = 0;
  xf(0x024, counting_words(12));
  EXPECT_EQ(g.dirty, 0);

  xf(0x412, counting_words(9, 100));  // normal matrix 2
  EXPECT_EQ(g.pnMatrices[2].nrm[0][0], 100.0f);
  EXPECT_EQ(g.pnMatrices[2].nrm[1][0], 103.0f);
  EXPECT_EQ(g.pnMatrices[2].nrm[2][2], 108.0f);
  EXPECT_EQ(g.pnMatrices[2].nrm[0][3], 0.0f);

  xf(0x084, counting_words(8, 200));  // texture matrix 1, two rows
  EXPECT_EQ(g.texMatrices[1][0][0], 200.0f);
  EXPECT_EQ(g.texMatrices[1][1][3], 207.0f);
  EXPECT_EQ(g.texMatrices[1][2][0], 0.0f);

  xf(0x5E4, counting_words(12, 300));  // post-transform matrix 19
  EXPECT_EQ(g.postTexMatrices[19][0][0], 300.0f);
  EXPECT_EQ(g.postTexMatrices[19][2][3], 311.0f);
}

// Catches loads that do not follow the XF address: two matrices in one load,
// and a load that starts at a row inside a matrix.
TEST_F(GxXfDecoders, MatrixLoadsFollowTheAddress) {
  xf(0x000, counting_words(24));
  EXPECT_EQ(g.pnMatrices[0].pos[2][3], 12.0f);
  EXPECT_EQ(g.pnMatrices[1].pos[0][0], 13.0f);
  EXPECT_EQ(g.pnMatrices[0].nrm[0][0], 0.0f);
  xf(0x03C + 8, counting_words(4, 50));  // row 2 of position matrix 5
  EXPECT_EQ(g.pnMatrices[5].pos[2][0], 50.0f);
  EXPECT_EQ(g.pnMatrices[5].pos[0][0], 0.0f);
}

// Catches light words misplaced, words 0-2 used, or a long light load that
// spills into the next light.
TEST_F(GxXfDecoders, LightPlacement) {
  auto words = counting_words(16, 10);
  words[3] = 0xFF804000;
  xf(0x620, words);
  const auto& light = g.lights[2];
  EXPECT_EQ(light.color[0], 1.0f);
  EXPECT_EQ(light.color[1], 128 / 255.0f);
  EXPECT_EQ(light.color[2], 64 / 255.0f);
  EXPECT_EQ(light.color[3], 0.0f);
  EXPECT_EQ(light.cosAtt[0], 14.0f);
  EXPECT_EQ(light.distAtt[2], 19.0f);
  EXPECT_EQ(light.pos[0], 20.0f);
  EXPECT_EQ(light.dir[2], 25.0f);
  EXPECT_EQ(light.pos[3], 0.0f);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);

  xf(0x635, counting_words(20, 40));  // light 3 from word 5
  EXPECT_EQ(g.lights[3].cosAtt[1], 40.0f);
  EXPECT_EQ(g.lights[3].dir[2], 50.0f);
  EXPECT_EQ(g.lights[3].color[0], 0.0f);
  EXPECT_EQ(g.lights[4].cosAtt[0], 0.0f);
}

// Catches identity slots that store, a wrong match, host-order words being
// swapped, or contentless addresses that claim to be handled.
TEST_F(GxXfDecoders, WriteXfResultsAndByteOrder) {
  const uint32_t one = f32(1);
  const uint32_t identity[12] = {one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0};
  uint32_t bigEndianIdentity[12];
  for (int i = 0; i < 12; ++i) bigEndianIdentity[i] = __builtin_bswap32(identity[i]);
  EXPECT_EQ(write_xf(0x0F0, bigEndianIdentity, 12, true), 1);
  EXPECT_EQ(write_xf(0x0F0, identity, 8, false), 1);
  EXPECT_EQ(write_xf(0x5F4, identity, 12, false), 1);
  EXPECT_EQ(write_xf(0x0F0, identity, 12, true), 0);  // byte-swapped: no match
  EXPECT_EQ(write_xf(0x0F0, identity, 16, false), 0);
  for (uint32_t address : {0x100u, 0x3FFu, 0x45Au, 0x4FFu, 0x5F0u, 0x680u, 0xFFFu, 0x1000u, 0x1040u})
    EXPECT_EQ(write_xf(address, identity, 4, false), 0) << address;
  EXPECT_EQ(g.dirty, 0);

  EXPECT_EQ(write_xf(0x00C, identity, 12, false), 1);  // host order, no swap
  EXPECT_EQ(g.pnMatrices[1].pos[0][0], 1.0f);
  EXPECT_EQ(g.pnMatrices[1].pos[1][1], 1.0f);
}

struct Area {
  uint32_t begin, end;
  size_t offset, size;  // bytes of the state the area may write
};

Area area_of(const GXState& g, uint32_t address) {
  const auto* base = reinterpret_cast<const unsigned char*>(&g);
  const auto at = [&](const auto& field) {
    return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&field) - base);
  };
  if (address < 0x078) return {0x000, 0x078, at(g.pnMatrices), sizeof g.pnMatrices};
  if (address < 0x0F0) return {0x078, 0x0F0, at(g.texMatrices), sizeof g.texMatrices};
  if (address >= 0x400 && address < 0x45A) return {0x400, 0x45A, at(g.pnMatrices), sizeof g.pnMatrices};
  if (address >= 0x500 && address < 0x5F0) return {0x500, 0x5F0, at(g.postTexMatrices), sizeof g.postTexMatrices};
  if (address >= 0x600 && address < 0x680) return {0x600, 0x680, at(g.lights), sizeof g.lights};
  return {0, 0, 0, 0};
}

// Catches XF loads that write past the array of the area they start in:
// every byte of the state outside that array (and the dirty byte) must stay
// as it was, for loads up to the longest the stream can carry.
TEST_F(GxXfDecoders, LongLoadsStayInsideTheirArea) {
  const uint32_t starts[] = {0x000, 0x05D, 0x077, 0x078, 0x0EF, 0x0F0, 0x400, 0x459,
                             0x500, 0x5EF, 0x5F4, 0x600, 0x67F, 0xFFF};
  const uint32_t counts[] = {65536, 97, 13};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&g);
  std::vector<unsigned char> before(sizeof(GXState));
  const size_t dirtyAt = static_cast<size_t>(&g.dirty - reinterpret_cast<const uint8_t*>(&g));
  for (uint32_t start : starts) {
    for (uint32_t count : counts) {
      SCOPED_TRACE(testing::Message() << "start " << start << " count " << count);
      g = GXState{};
      gxtest::clear_captured();
      std::memcpy(before.data(), bytes, sizeof(GXState));
      const auto words = counting_words(count, 2);
      xf(start, words);
      const Area area = area_of(g, start);
      for (size_t i = 0; i < sizeof(GXState); ++i) {
        if (i == dirtyAt || (i >= area.offset && i < area.offset + area.size)) continue;
        ASSERT_EQ(bytes[i], before[i]) << "byte " << i << " outside the area changed";
      }
      const bool matrix = area.size && start < 0x600;
      if (matrix) {
        const bool cut = count > area.end - start;
        EXPECT_EQ(gxtest::captured().size(), cut ? 1u : 0u);
      }
    }
  }
  // The last word of each matrix area is reached by a load that runs past it.
  EXPECT_EQ(g.pnMatrices[9].pos[2][3], 0.0f);
  xf(0x070, counting_words(65536));
  EXPECT_EQ(g.pnMatrices[9].pos[2][3], 8.0f);
  xf(0x450, counting_words(65536));
  EXPECT_EQ(g.pnMatrices[9].nrm[2][2], 10.0f);
  xf(0x5EE, counting_words(65536));
  EXPECT_EQ(g.postTexMatrices[19][2][3], 2.0f);
}

}  // namespace
