// What a shader configuration uses and the uniform block laid out from it: the
// masks, the counted size and the written bytes must agree field for field.
#include "kestrel/gx/shader_info.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "gx_state_fixture.h"

namespace {

using namespace kestrel::gx;

constexpr uint32_t RASC = 10, RASA = 5, ZERO_C = 15, ZERO_A = 7, C0 = 2, TEXC = 8, KONST_C = 14;

TevStageConfig stage(uint32_t d, uint32_t alphaD, uint32_t out = 0, uint32_t alphaOut = 0) {
  TevStageConfig s;
  s.colorIn[3] = d;
  s.alphaIn[3] = alphaD;
  s.colorOp.outReg = out;
  s.alphaOp.outReg = alphaOut;
  s.channel = GX_COLOR0A0;
  return s;
}

ShaderConfig one_stage(const TevStageConfig& s) {
  ShaderConfig config;
  config.tevStages[0] = s;
  config.numTevStages = 1;
  return config;
}

class ShaderInfoTest : public gxtest::GxStateTest {
 protected:
  void SetUp() override {
    GxStateTest::SetUp();
    kestrel::log_config().logCallback = gxtest::capture_and_echo;
    limits().minUniformBufferOffsetAlignment = 0;  // exact sizes unless a test sets one
  }
  void TearDown() override {
    limits() = WGPU_LIMITS_INIT;
    GxStateTest::TearDown();
  }
  static WGPULimits& limits() { return kestrel::gfx::shared_resources()->limits; }

  std::vector<uint8_t> block(const ShaderInfo& info) {
    std::vector<uint8_t> bytes(kMaxUniformSize + 64, 0xEE);
    bytes.resize(write_uniform(info, bytes.data()));
    return bytes;
  }
  static std::vector<float> floats(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    std::vector<float> v(count);
    std::memcpy(v.data(), bytes.data() + offset, count * 4);
    return v;
  }
};

// Catches a wrong base size or a channel colour counted under the wrong rule:
// the smallest lit-free block holds viewports, matrices, two material colours
// and the texture-coordinate scales.
TEST_F(ShaderInfoTest, RasterisedColourStageGivesTheBaseBlock) {
  const ShaderInfo info = build_shader_info(one_stage(stage(RASC, RASA)));
  EXPECT_EQ(info.colorChannelMask, 1u);
  EXPECT_EQ(info.tevRegLoadMask, 0u);
  EXPECT_EQ(info.tevRegWriteMask, 1u);
  EXPECT_EQ(info.uniformSize, 1680u);
  limits().minUniformBufferOffsetAlignment = 256;
  EXPECT_EQ(build_shader_info(one_stage(stage(RASC, RASA))).uniformSize, 1792u);

  g.projection[2][0] = 3;
  g.projection[3][2] = 5;
  g.channelColors[0].matColor[1] = 0.25f;
  g.channelColors[2].matColor[3] = 0.5f;
  g.texCoordScales[7] = {9, 19};
  const std::vector<uint8_t> bytes = block(info);
  ASSERT_EQ(bytes.size(), 1680u);
  EXPECT_EQ(floats(bytes, 16 + 32, 1)[0], -3);  // proj row 2 negated (reversed depth)
  EXPECT_EQ(floats(bytes, 16 + 56, 1)[0], 5);
  EXPECT_EQ(floats(bytes, 1520, 4), (std::vector<float>{0, 0.25f, 0, 0}));  // cc0_mat
  EXPECT_EQ(floats(bytes, 1536, 4), (std::vector<float>{0, 0, 0, 0.5f}));   // cc0a_mat
  EXPECT_EQ(floats(bytes, 1664, 4), (std::vector<float>{10, 20, 0, 0}));    // texcoord_scale[7]
}

// Catches a register loaded although an earlier stage wrote it, or not loaded
// when an alpha-only write must keep its colour.
TEST_F(ShaderInfoTest, TevRegistersLoadOnlyWhatIsReadBeforeWritten) {
  ShaderConfig written = one_stage(stage(RASC, RASA, 1, 1));
  written.tevStages[1] = stage(C0, ZERO_A);
  written.numTevStages = 2;
  EXPECT_EQ(build_shader_info(written).tevRegLoadMask, 0u);

  ShaderConfig readFirst = one_stage(stage(C0, ZERO_A));
  readFirst.tevStages[1] = stage(RASC, RASA, 1, 1);
  readFirst.numTevStages = 2;
  EXPECT_EQ(build_shader_info(readFirst).tevRegLoadMask, 2u);

  const ShaderInfo alphaOnly = build_shader_info(one_stage(stage(RASC, RASA, 0, 2)));
  EXPECT_EQ(alphaOnly.tevRegLoadMask, 4u);
  EXPECT_EQ(alphaOnly.tevRegWriteMask, 5u);
  g.tevRegs[2][0] = -1.0f / 255;
  const std::vector<uint8_t> bytes = block(alphaOnly);
  EXPECT_EQ(bytes.size(), 1680u + 16);
  EXPECT_EQ(floats(bytes, 1520, 1)[0], -1.0f / 255);  // tevreg1 before the channel colours
}

// Catches point and line values read from the wrong registers or offsets.
TEST_F(ShaderInfoTest, LineAndPointValues) {
  g.lineWidth = 12;
  g.pointSize = 30;
  g.lineTexOffset = 2;
  g.pointTexOffset = 6;
  g.lineHalfAspect = 1;
  g.texCoordScales[1].lineOffset = 1;
  g.texCoordScales[6].pointOffset = 1;
  struct Case {
    uint32_t primitiveClass;
    float width, aspect, texOffset;
    uint32_t mask;
  } cases[] = {{1, 2, 0.5f, 1.0f / 8, 0x02}, {2, 2, 0.5f, 1.0f / 8, 0x02}, {3, 5, 1, 0, 0x40}};
  for (const Case& c : cases) {
    ShaderConfig config = one_stage(stage(RASC, RASA));
    config.flags = static_cast<uint8_t>(c.primitiveClass);
    const ShaderInfo info = build_shader_info(config);
    EXPECT_EQ(info.primitive_class(), c.primitiveClass);
    const std::vector<uint8_t> bytes = block(info);
    ASSERT_EQ(bytes.size(), 1696u);
    EXPECT_EQ(floats(bytes, 16, 3), (std::vector<float>{c.width, c.aspect, c.texOffset})) << c.primitiveClass;
    uint32_t mask;
    std::memcpy(&mask, bytes.data() + 28, 4);
    EXPECT_EQ(mask, c.mask);
  }
  g.lineTexOffset = 7;
  ShaderConfig lines = one_stage(stage(RASC, RASA));
  lines.flags = 1;
  EXPECT_EQ(floats(block(build_shader_info(lines)), 24, 1)[0], 0);
}

// Catches a divide by a zero depth range and a wrong plane.
TEST_F(ShaderInfoTest, ZFreezePlane) {
  ShaderConfig config = one_stage(stage(RASC, RASA));
  config.flags = ShaderFlag_ZFreeze;
  const ShaderInfo info = build_shader_info(config);
  EXPECT_TRUE(info.z_freeze());
  g.screenPlane[0] = 2;
  g.screenPlane[1] = 3;
  g.screenPlane[2] = 0.25f;
  g.viewport = {10, 20, 300, 200, 0.5f, 0.5f};
  EXPECT_EQ(floats(block(info), 16, 4), (std::vector<float>{0, 0, 0, 0}));
  g.viewport = {10, 20, 300, 200, 0, 1};
  const float expected[4] = {-2 * 300 / 2.0f, 3 * 200 / 2.0f, 1 - (2 * 160.0f + 3 * 120.0f + 0.25f), 0};
  EXPECT_EQ(floats(block(info), 16, 4), std::vector<float>(expected, expected + 4));
}

// Catches the whole post-matrix array brought in by the identity, or an index
// past the array for postMtx 126 and 127.
TEST_F(ShaderInfoTest, PostMatricesAndIndirectMatricesComeAsWholeArrays) {
  ShaderConfig config = one_stage(stage(TEXC, ZERO_A));
  config.tevStages[0].texCoord = 2;
  config.tevStages[0].texMap = 5;
  ShaderInfo info = build_shader_info(config);
  EXPECT_EQ(info.texCoordMask, 4u);
  EXPECT_EQ(info.sampledTextureMask, 32u);
  EXPECT_EQ(info.postTexMtxMask, 0u);
  const uint32_t base = info.uniformSize;
  config.texGens[2].postMtx = 64 + 3 * 4;
  EXPECT_EQ(build_shader_info(config).postTexMtxMask, 1u << 4);
  EXPECT_EQ(build_shader_info(config).uniformSize, base + 960);
  config.texGens[2].postMtx = 127;
  EXPECT_EQ(build_shader_info(config).postTexMtxMask, 1u << 19);

  config.texGens[2].postMtx = 125;
  config.numIndStages = 1;
  config.tevStages[0].indMtx = 6;
  config.indStages[0] = {3, 1, 0, 0};
  info = build_shader_info(config);
  EXPECT_EQ(info.indMtxMask, 2u);
  EXPECT_EQ(info.indStageMask, 1u);
  EXPECT_EQ(info.indTextureMask, 2u);
  EXPECT_EQ(info.texCoordMask, 0x0Cu);
  EXPECT_EQ(info.uniformSize, base + 96 + 16);  // all three matrices, one more texture
}

// Catches a block past the limit going unnoticed, or ending the process (a
// damaged cached key can hold one): it is counted whole, and its
// configuration makes no shader, so its draws are skipped.
TEST_F(ShaderInfoTest, OversizedBlockMakesNoShader) {
  ShaderConfig config;
  config.flags = 1 | ShaderFlag_ZFreeze;
  config.fogType = 2;
  config.numTevStages = 16;
  config.numIndStages = 1;
  for (uint32_t s = 0; s < 16; ++s) {
    TevStageConfig& t = config.tevStages[s];
    t.colorIn[0] = 2 * (s % 4);
    t.colorIn[1] = TEXC;
    t.colorIn[2] = KONST_C;
    t.colorIn[3] = RASC;
    t.texMap = s % 8;
    t.texCoord = s % 8;
    t.kcSel = 12 + s % 4;
    t.channel = s % 2 ? GX_COLOR1A1 : GX_COLOR0A0;
    t.indMtx = 1;
  }
  for (ChannelCtrlConfig& c : config.channels) c = {0, 0, 0, 2, 1};
  config.texGens[0].postMtx = 64;
  EXPECT_EQ(build_shader_info(config).uniformSize, 3856u);
  EXPECT_FALSE(kestrel::gfx::build_shader_source(config, 0, 1, -1));
}

// Catches texture sizes taken from an unset image word, a wrong bias sign, or
// the arbitrary-mip correction applied to filtered mips. Then catches that
// correction scaled by the larger of the picture's two scales, or by one
// alone: a widescreen picture and a taller one, each twice the game's
// 640 x 480 at its smaller scale.
TEST_F(ShaderInfoTest, TextureSizeAndLodBias) {
  ShaderConfig config = one_stage(stage(TEXC, ZERO_A));
  config.tevStages[0].texCoord = 0;
  config.tevStages[0].texMap = 0;
  const ShaderInfo info = build_shader_info(config);
  BoundTexture& binding = g.textureBindings[0];
  binding.object.mode0 = 0xF0u << 9;  // -16 / 32
  EXPECT_EQ(floats(block(info), 1648, 4), (std::vector<float>{0, 0, -0.5f, 0}));

  binding.object.image0 = 99 | 49 << 10;
  EXPECT_EQ(floats(block(info), 1648, 2), (std::vector<float>{100, 50}));
  binding.object.width = 64;
  binding.texture = std::make_shared<kestrel::gfx::TextureRef>();
  binding.texture->size.width = 256;
  binding.texture->hasArbitraryMips = 1;
  // log2(2 / 4): the texture is four times the size the game asked for.
  const Viewport pictures[] = {{0, 0, 1280, 960, 0, 1}, {0, 0, 1707, 960, 0, 1}, {0, 0, 1280, 1440, 0, 1}};
  for (const Viewport& picture : pictures) {
    g.scaledViewport = picture;
    EXPECT_EQ(floats(block(info), 1648, 4), (std::vector<float>{64, 50, -1.5f, 0}))
        << picture.width << " x " << picture.height;
  }
}

// Catches the builder and the counter drifting apart: for any configuration the
// written bytes are exactly the counted size (this is what the generated
// `struct Uniform` declares).
TEST_F(ShaderInfoTest, WrittenBytesMatchTheCountedSizeForRandomConfigurations) {
  std::mt19937 rng(29);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int round = 0; round < 2000; ++round) {
    ShaderConfig c;
    c.flags = static_cast<uint8_t>(pick(4) | (pick(2) ? ShaderFlag_ZFreeze : 0));
    if (c.primitive_class() != 0 && c.flags & ShaderFlag_ZFreeze) c.flags &= ~ShaderFlag_ZFreeze;
    c.fogType = static_cast<uint8_t>(pick(3));
    c.numTevStages = 1 + pick(16);
    c.numIndStages = pick(5);
    for (TevStageConfig& t : c.tevStages) {
      for (uint32_t& in : t.colorIn) in = pick(16);
      for (uint32_t& in : t.alphaIn) in = pick(8);
      t.colorOp.outReg = pick(4);
      t.alphaOp.outReg = pick(4);
      t.kcSel = pick(32);
      t.kaSel = pick(32);
      t.texMap = pick(3) ? pick(8) : 255;
      t.texCoord = pick(8);
      t.channel = std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 255}[pick(10)];
      t.indStage = pick(4);
      t.indMtx = pick(12);
      t.wrapS = pick(2);
      t.addPrev = static_cast<uint8_t>(pick(2));
    }
    for (ChannelCtrlConfig& ch : c.channels)
      ch = {pick(2), pick(2), 0, 2, static_cast<uint8_t>(pick(2))};
    for (TexGenConfig& tg : c.texGens) {
      tg.type = pick(11);
      tg.src = pick(22);
      tg.postMtx = pick(4) ? 125 : 64 + pick(64);
      tg.embossSrc = static_cast<uint8_t>(pick(8));
    }
    for (IndStageConfig& ind : c.indStages) ind = {pick(8), pick(8), 0, 0};
    std::copy(std::begin(c.channels), std::end(c.channels), g.channels);  // the state the key was taken from
    const ShaderInfo info = build_shader_info(c);
    ASSERT_EQ(block(info).size(), info.uniformSize) << "round " << round;
  }
}

// Catches the block not reaching the frame's uniform window.
TEST_F(ShaderInfoTest, BuildUniformPushesTheBlockIntoTheFrame) {
  const ShaderInfo info = build_shader_info(one_stage(stage(RASC, RASA)));
  EXPECT_EQ(build_uniform(info), kestrel::gfx::BufferRange{});  // no frame: nothing pushed
  kestrel::gfx::detail::FramePacket packet;
  kestrel::gfx::detail::recording().currentPacket = &packet;
  packet.uniforms.append(nullptr, 8, 0);
  limits().minUniformBufferOffsetAlignment = 256;
  const kestrel::gfx::BufferRange range = build_uniform(info);
  kestrel::gfx::detail::reset_recording();
  EXPECT_EQ(range.offset, 256u);
  EXPECT_EQ(range.size, 1680u);
  EXPECT_EQ(std::memcmp(packet.uniforms.data() + 256, block(info).data(), 1680), 0);
}

}  // namespace
