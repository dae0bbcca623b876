// Pipeline configuration from GXState: the pipeline-state rules, vertex
// layout, defaults and the byte-exact record that keys pipelines.
#include "kestrel/gfx/pipeline/pipeline_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "kestrel/gfx/library_config.h"
#include "kestrel/gx/command_stream.h"
#include "tests/kestrel/gx/gx_state_fixture.h"

namespace {

using namespace kestrel::gx;

class PipelineConfigTest : public gxtest::GxStateTest {
 protected:
  void SetUp() override {
    GxStateTest::SetUp();
    kestrel::log_config().logCallback = gxtest::capture_and_echo;
  }
  void TearDown() override {
    kestrel::set_alpha_to_coverage_value(false);
    GxStateTest::TearDown();
  }
  PipelineConfig populate(uint32_t primitive, uint32_t format = 0) {
    PipelineConfig config;
    populate_pipeline_config(config, primitive, format);
    return config;
  }
};

// Catches line and point draws keeping culling, z-freeze or alpha to coverage,
// and the wrong depth-bias pair for front culling.
TEST_F(PipelineConfigTest, PrimitiveClassDecidesCullingZFreezeAndBiasPair) {
  kestrel::set_alpha_to_coverage_value(true);
  g.alphaCompare = {4, 127, 0, 7, 0};
  g.zFreeze = 1;
  const float bias[5] = {1, 2, 3, 4, 5};
  std::memcpy(g.depthBias, bias, sizeof(bias));

  g.cullMode = 2;
  const PipelineConfig lines = populate(GX_DRAW_LINES);
  EXPECT_EQ(lines.cullMode, 0u);
  EXPECT_EQ(lines.shaderConfig.primitive_class(), 1u);
  EXPECT_FALSE(lines.shaderConfig.flags & ShaderFlag_ZFreeze);
  EXPECT_EQ(lines.shaderConfig.alphaToCoverage, 0u);
  EXPECT_EQ(lines.depthBias, 1);
  EXPECT_EQ(lines.depthBiasSlope, 2);
  EXPECT_EQ(lines.depthBiasClamp, 5);
  EXPECT_EQ(populate(GX_DRAW_LINE_STRIP).shaderConfig.primitive_class(), 2u);
  EXPECT_EQ(populate(GX_DRAW_POINTS).shaderConfig.primitive_class(), 3u);

  const PipelineConfig back = populate(GX_DRAW_TRIANGLE_FAN);
  EXPECT_EQ(back.cullMode, 2u);
  EXPECT_EQ(back.depthBias, 1);
  EXPECT_TRUE(back.shaderConfig.flags & ShaderFlag_ZFreeze);
  EXPECT_EQ(back.shaderConfig.alphaToCoverage, 1u);
  g.cullMode = 1;
  const PipelineConfig front = populate(GX_DRAW_QUADS);
  EXPECT_EQ(front.depthBias, 3);
  EXPECT_EQ(front.depthBiasSlope, 4);
  EXPECT_EQ(front.depthBiasClamp, 5);
}

// Catches destination-alpha factors or constant alpha surviving an EFB
// without alpha.
TEST_F(PipelineConfigTest, EfbWithoutAlphaDropsDestinationAlpha) {
  g.blendSrcFactor = 6;
  g.blendDstFactor = 7;
  g.alphaUpdate = 1;
  g.dstAlpha = 0x40;
  g.efbPixelFormat = 0;
  PipelineConfig config = populate(GX_DRAW_TRIANGLES);
  EXPECT_EQ(config.blendSrcFactor, 1u);
  EXPECT_EQ(config.blendDstFactor, 0u);
  EXPECT_EQ(config.alphaUpdate, 0);
  EXPECT_EQ(config.dstAlpha, -1);

  g.efbPixelFormat = 1;
  config = populate(GX_DRAW_TRIANGLES);
  EXPECT_EQ(config.blendSrcFactor, 6u);
  EXPECT_EQ(config.blendDstFactor, 7u);
  EXPECT_EQ(config.alphaUpdate, 1);
  EXPECT_EQ(config.dstAlpha, 0x40);
  g.dstAlpha = -1;
  EXPECT_EQ(populate(GX_DRAW_TRIANGLES).dstAlpha, -1);
}

// Catches references of an always-passing test leaking into the key.
TEST_F(PipelineConfigTest, AlwaysPassingAlphaTestKeepsTheDefault) {
  g.alphaCompare = {7, 12, 1, 7, 34};
  const AlphaCompareConfig a = populate(GX_DRAW_TRIANGLES).shaderConfig.alphaCompare;
  EXPECT_EQ(std::tie(a.comp0, a.ref0, a.op, a.comp1, a.ref1), std::make_tuple(7u, 0u, 0u, 7u, 0u));
  g.alphaCompare = {7, 12, 1, 3, 34};
  EXPECT_EQ(populate(GX_DRAW_TRIANGLES).shaderConfig.alphaCompare.ref1, 34u);
}

// Catches wrong offsets for index-sized attributes and NBT3 normals.
TEST_F(PipelineConfigTest, VertexLayoutFollowsTheDescriptor) {
  g.vtxDesc[GX_VA_POS] = GX_DIRECT;
  g.vtxDesc[GX_VA_NRM] = GX_INDEX8;
  g.vtxDesc[GX_VA_TEX0] = GX_INDEX16;
  g.vtxFmts[3][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  g.vtxFmts[3][GX_VA_NRM] = {GX_NRM_NBT3, GX_S16, 14};
  g.vtxFmts[3][GX_VA_TEX0] = {GX_TEX_ST, GX_U16, 7};
  g.arrays[GX_VA_NRM].stride = 6;
  g.arrays[GX_VA_NRM].littleEndian = 0;
  g.arrays[GX_VA_TEX0].stride = 4;
  const ShaderConfig sc = populate(GX_DRAW_TRIANGLES, 3).shaderConfig;
  EXPECT_EQ(sc.vertexSize, 17);
  const VertexAttrConfig& pos = sc.attrs[GX_VA_POS];
  EXPECT_EQ(std::tie(pos.attrType, pos.compCount, pos.compType, pos.offset, pos.arrayStride, pos.arrayLittleEndian),
            std::make_tuple(uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(0), uint8_t(0), uint8_t(0)));
  const VertexAttrConfig& nrm = sc.attrs[GX_VA_NRM];
  EXPECT_EQ(std::tie(nrm.offset, nrm.compCount, nrm.arrayStride, nrm.arrayLittleEndian, nrm.nbt3, nrm.frac),
            std::make_tuple(uint8_t(12), uint8_t(9), uint8_t(6), uint8_t(0), uint8_t(1), uint8_t(14)));
  const VertexAttrConfig& tex = sc.attrs[GX_VA_TEX0];
  EXPECT_EQ(std::tie(tex.offset, tex.arrayStride, tex.arrayLittleEndian, tex.frac),
            std::make_tuple(uint8_t(15), uint8_t(4), uint8_t(1), uint8_t(7)));
  const VertexAttrConfig absent;
  EXPECT_EQ(std::memcmp(&sc.attrs[GX_VA_CLR0], &absent, sizeof(absent)), 0);
}

// Catches leftovers of an earlier draw or uninitialised padding in the key:
// the same state must give the same bytes whatever the record held before.
TEST_F(PipelineConfigTest, IdenticalStateGivesIdenticalBytes) {
  g.numTevStages = 3;
  g.numTexGens = 15;    // the gen mode allows more texgens than the key holds
  g.numIndStages = 7;  // and more indirect stages
  g.tevStages[1].colorIn[0] = 8;
  g.channels[0] = {1, 1, 1, 0, 0};  // lighting off: only matSrc is taken
  g.channels[1] = {1, 1, 1, 0, 1};
  g.vtxDesc[GX_VA_POS] = GX_DIRECT;
  PipelineConfig fresh;
  populate_pipeline_config(fresh, GX_DRAW_TRIANGLES, 0);
  PipelineConfig dirty;
  std::memset(static_cast<void*>(&dirty), 0xAB, sizeof(dirty));
  populate_pipeline_config(dirty, GX_DRAW_TRIANGLES, 0);
  EXPECT_EQ(std::memcmp(&fresh, &dirty, sizeof(fresh)), 0);

  const ShaderConfig& sc = fresh.shaderConfig;
  EXPECT_EQ(sc.numTevStages, 3u);
  EXPECT_EQ(sc.numIndStages, 4u);
  EXPECT_EQ(sc.tevStages[1].colorIn[0], 8u);
  EXPECT_EQ(sc.tevStages[3].colorIn[0], 15u);  // past the count: default
  EXPECT_EQ(std::tie(sc.channels[0].matSrc, sc.channels[0].ambSrc, sc.channels[0].attnFn), std::make_tuple(1u, 0u, 2u));
  EXPECT_EQ(std::tie(sc.channels[1].ambSrc, sc.channels[1].attnFn), std::make_tuple(1u, 0u));
  EXPECT_EQ(sc.swapTables[1].red, 0u);
  EXPECT_EQ(sc.swapTables[1].green, 0u);  // GXState's second table is {0, 0, 0, 3}
  EXPECT_EQ(fresh.version, 13u);
  EXPECT_EQ(fresh.reserved, 1u);
}

// Catches a vertex descriptor outside the console's types going unnoticed.
TEST_F(PipelineConfigTest, InvalidVertexTypeIsFatal) {
  g.vtxDesc[GX_VA_CLR0] = 4;
  EXPECT_DEATH(populate(GX_DRAW_TRIANGLES), "populate_pipeline_config: Invalid vertex type GXAttrType\\(4\\)");
}

// Catches thresholds on the wrong side of the reference and tests that are not
// a single greater comparison turning into coverage.
TEST(AlphaToCoverageThreshold, OnlySingleGreaterTestsInsideTheRange) {
  const std::tuple<AlphaCompareConfig, float> cases[] = {
      {{4, 127, 0, 7, 0}, 127.5f / 255},  {{6, 128, 0, 7, 0}, 127.5f / 255},
      {{7, 0, 0, 4, 10}, 10.5f / 255},    {{4, 127, 1, 0, 0}, 127.5f / 255},
      {{6, 0, 0, 7, 0}, -1},              {{4, 255, 0, 7, 0}, -1},
      {{4, 10, 0, 4, 20}, -1},            {{3, 10, 0, 7, 0}, -1},
      {{4, 10, 2, 7, 0}, -1},             {{4, 10, 1, 7, 0}, -1},
  };
  for (const auto& [compare, expected] : cases)
    EXPECT_FLOAT_EQ(alpha_to_coverage_threshold(compare), expected)
        << compare.comp0 << " " << compare.ref0 << " " << compare.op << " " << compare.comp1;
}

}  // namespace
