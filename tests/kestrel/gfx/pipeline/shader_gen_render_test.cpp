// Numbers, not only compilation: random TEV, fog (half with range adjustment)
// and alpha-test configurations, then hand-picked tables of their edges
// (unclamped range and register wraps, konst selections, compares at and
// between 8-bit steps, swap tables, colour channels and bump alpha, alpha-test
// references, combinations and rounding) and DDS textures made by another tool,
// drawn on lavapipe; every pixel must equal, within one 8-bit step, what the
// CPU model gives. The model runs three times with its rounding and wrap points
// nudged, so a pixel that sits exactly on a wrap or compare edge accepts either
// side; a wrong formula misses all three.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"
#include "tests/kestrel/gfx/pipeline/shader_render_fixture.h"

namespace {

using namespace shader_render;

// ---- Random configurations ---------------------------------------------------

struct Random {
  std::mt19937 rng;
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  float unit8() { return float(below(256)) / 255.0f; }
  Color color8() { return {unit8(), unit8(), unit8(), unit8()}; }

  uint32_t op() {
    static constexpr uint32_t kOps[] = {0, 0, 0, 1, 1, 8, 9, 10, 11, 12, 13, 14, 15};
    return kOps[below(std::size(kOps))];
  }
  uint32_t konst_color() { const uint32_t v = below(28); return v < 8 ? v : v + 4; }
  uint32_t konst_alpha() { const uint32_t v = below(24); return v < 8 ? v : v + 8; }

  void tev_op(gx::TevOp& op) {
    op.op = this->op();
    op.bias = below(3);
    op.scale = below(4);
    op.outReg = below(4);
    op.clamp = below(3) != 0;
  }

  gx::ShaderConfig tev_config() {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.numTevStages = 1 + below(3);
    for (uint32_t n = 0; n < c.numTevStages; ++n) {
      gx::TevStageConfig& s = c.tevStages[n];
      s = c.tevStages[0];
      for (uint32_t& in : s.colorIn) in = below(16);
      for (uint32_t& in : s.alphaIn) in = below(8);
      tev_op(s.colorOp);
      tev_op(s.alphaOp);
      s.kcSel = konst_color(), s.kaSel = konst_alpha();
      s.rasSwap = below(4), s.texSwap = below(4);
    }
    for (gx::SwapTable& t : c.swapTables) t = {below(4), below(4), below(4), below(4)};
    return c;
  }

  void fog(gx::ShaderConfig& c, gx::GXState& g) {
    static constexpr uint8_t kTypes[] = {0, 2, 4, 5, 6, 7};
    c.fogType = static_cast<uint8_t>(kTypes[below(6)] | (below(2) ? 8 : 0));
    if (c.fogType == 8) c.fogType = 0;
    g.fogA = 0.2f + 0.1f * float(below(10));
    g.fogB = 1.0f + 0.25f * float(below(8));
    g.fogC = 0.05f * float(below(6));
    for (int i = 0; i < 3; ++i) g.fogColor[i] = unit8();
  }

  void alpha_test(gx::ShaderConfig& c) {
    c.alphaCompare = {below(8), below(256), below(4), below(8), below(256)};
  }
};


TEST_F(ShaderRender, RandomTevFogAndAlphaTestConfigurationsMatchTheModel) {
  Random random{std::mt19937(20261214)};
  gx::GXState& g = gx::g_gxState;
  set_up_scene();

  int drawn = 0;
  for (int i = 0; i < 36; ++i) {
    gx::ShaderConfig c = random.tev_config();
    const int kind = i % 3;  // TEV only, with fog, with an alpha test
    if (kind == 1) random.fog(c, g);
    if (i % 6 == 4) c.flags |= gx::ShaderFlag_FogRangeAdjust;  // half the fog draws
    if (kind == 2) random.alpha_test(c);
    Inputs in;
    for (Color& reg : in.regs) reg = random.color8();
    for (Color& k : in.konst) k = random.color8();
    in.rast[0] = random.color8();
    std::vector<uint8_t> texels(kSize * kSize * 4);
    for (uint8_t& b : texels) b = uint8_t(random.below(256));

    SCOPED_TRACE(testing::Message() << "config " << i << "\n" << gx::dump_shader_config(c, 1) << "\nfog " << int(c.fogType)
                                    << (c.flags & gx::ShaderFlag_FogRangeAdjust ? " with range" : "")
                                    << " alpha " << c.alphaCompare.comp0 << " " << c.alphaCompare.ref0 << " "
                                    << c.alphaCompare.op << " " << c.alphaCompare.comp1 << " " << c.alphaCompare.ref1);
    ASSERT_TRUE(expect_model(c, in, texels));
    ++drawn;
  }
  EXPECT_EQ(drawn, 36);
}

// ---- Hand-picked edges -------------------------------------------------------

// Catches a fog kind that reads the depth without its reversal (or reverses
// it twice): the quad's corners lie at different depths, so its pixels sit
// away from one half, where z and 1 - z agree. Perspective and orthographic
// fog, each with two of its functions. Then catches a range adjustment whose
// table measures a column's distance from elsewhere than the range centre
// (mirrored, shifted by the viewport's left edge or missing it, scaled by the
// other viewport's width), reads its factors out of order or interpolates
// them otherwise: the last rows let the library make the table for the game's
// settings, over the whole target with the centre left of its middle, then on
// the right half of a split screen (the centre in the game's pixels, the
// viewport in the target's) with a column either side of the centre.
TEST_F(ShaderRender, FogReadsDepthReversedAndRangeFromTheCentreColumn) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  const float fogColor[3] = {0.9f, 0.2f, 0.6f};
  std::copy(fogColor, fogColor + 3, g.fogColor);
  struct Range {
    uint16_t center;
    float logical[2], render[2];  // the viewport's x and width, in the game's and in the target's pixels
  };
  struct Row {
    uint8_t type;
    float a, b, c;
    std::optional<Range> range = std::nullopt;
  };
  const Row rows[] = {{2, 0.3f, 1.2f, 0.1f},
                      {7, 0.3f, 1.2f, 0.1f},
                      {10, 1.2f, 0, 0.1f},
                      {12, 1.2f, 0, 0.1f},
                      {2, 0.3f, 1.2f, 0.1f, Range{250, {0, 640}, {0, 4}}},
                      {10, 0.5f, 0, 0.1f, Range{430, {320, 320}, {2, 2}}}};
  // GXFogAdjTable's factors, in 64ths.
  const std::array<uint16_t, 10> factors{20, 44, 28, 36, 24, 48, 32, 40, 18, 30};
  for (const Row& row : rows) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 10, s.alphaIn[3] = 5;
    c.fogType = row.type;
    g.fogA = row.a, g.fogB = row.b, g.fogC = row.c;
    cornerDepth_ = {0.1f, 0.4f, 0.65f, 0.95f};
    if (row.range) {
      cornerDepth_.fill(0.5f);  // the model spreads depths over the whole target, not a viewport
      const Range& r = *row.range;
      c.flags |= gx::ShaderFlag_FogRangeAdjust;
      set_fog_range({r.center, factors});
      g.viewport = {r.logical[0], 0, r.logical[1], 480, 0, 1};
      g.scaledViewport = {r.render[0], 0, r.render[1], float(kSize), 0, 1};
    }
    SCOPED_TRACE(testing::Message() << "fog " << int(row.type)
                                    << (row.range ? " with its range from column " + std::to_string(row.range->center)
                                                  : std::string()));
    ASSERT_TRUE(expect_model(c, plain_inputs(), texel_list({})));
  }
}

// Catches a clamp of unclamped results to another range than -4..4: a loaded
// register past 1 is copied through an unclamped stage, then three halving
// stages map -4..4 onto 0..1, so 3.0 and a clamp at 2 differ by 32 steps.
// Then catches a register read as input a, b or c without its 8-bit wrap:
// registers loaded past 0..1 both ways, one stage mixing three of them, so
// that over eight draws each colour and alpha register input takes each
// place; the draws leave colour, alpha, both or neither unclamped and past
// 0..1, so each form of the final wrap of prev shows too.
TEST_F(ShaderRender, UnclampedResultsKeepMinusFourToFourAndWrapWhenRead) {
  set_up_scene();
  gx::ShaderConfig c = shader_corpus::textured_config();
  c.numTevStages = 4;
  // stage: d colour, d alpha, out register; a = b = c = zero except in the last.
  const uint32_t route[4][3] = {{2, 1, 2}, {4, 2, 3}, {6, 3, 2}, {4, 2, 0}};
  for (uint32_t n = 0; n < 4; ++n) {
    gx::TevStageConfig& s = c.tevStages[n] = plain_stage();
    s.colorIn[3] = route[n][0], s.alphaIn[3] = route[n][1];
    s.colorOp.outReg = s.alphaOp.outReg = route[n][2];
    s.colorOp.clamp = s.alphaOp.clamp = 0;
    s.colorOp.scale = s.alphaOp.scale = n == 0 ? 0 : 3;  // x1, then /2
  }
  gx::TevStageConfig& last = c.tevStages[3];
  last.colorIn[0] = 13, last.alphaIn[0] = 6, last.kaSel = 4;  // + 0.5
  last.colorOp.bias = last.alphaOp.bias = 1;                  // + 0.5
  for (const Color& loaded : {Color{3.0f, 5.0f, -3.0f, -5.0f}, Color{-4.5f, 2.5f, 4.0f, 3.5f}}) {
    Inputs in = plain_inputs();
    in.regs[1] = loaded;
    SCOPED_TRACE(testing::Message() << "tevreg0 " << loaded[0] << " " << loaded[1] << " " << loaded[2] << " " << loaded[3]);
    ASSERT_TRUE(expect_model(c, in, texel_list({})));
  }

  // prev, tevreg0-2 in 8-bit steps, none near a multiple of 256; 511, 767
  // and -255.5 lie between a multiple of 255 and the next multiple of 256, so
  // a wrap by the wrong modulus shows.
  const float steps[4][4] = {
      {300, -50, 511, -300}, {-200, 420, 700, 767}, {610, -380, 275, -90}, {-255.5f, 333, -777, 999}};
  Inputs in = plain_inputs();
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) in.regs[r][k] = steps[r][k] / 255;
  for (uint32_t k = 0; k < 8; ++k) {
    gx::ShaderConfig wrap = shader_corpus::textured_config();
    gx::TevStageConfig& s = wrap.tevStages[0] = plain_stage();
    s.colorIn[0] = k, s.colorIn[1] = (k + 3) % 8, s.colorIn[2] = (k + 5) % 8;
    s.alphaIn[0] = k % 4, s.alphaIn[1] = (k + 1) % 4, s.alphaIn[2] = (k + 2) % 4;
    s.colorOp.clamp = k % 4 == 0 || k % 4 == 3;
    s.alphaOp.clamp = k % 4 == 0 || k % 4 == 2;
    for (gx::TevOp* op : {&s.colorOp, &s.alphaOp})
      if (!op->clamp) op->bias = 2, op->scale = 2;  // (mix - 0.5) * 4
    SCOPED_TRACE(testing::Message() << "colour inputs " << s.colorIn[0] << " " << s.colorIn[1] << " " << s.colorIn[2]
                                    << " alpha inputs " << s.alphaIn[0] << " " << s.alphaIn[1] << " " << s.alphaIn[2]);
    ASSERT_TRUE(expect_model(wrap, in, texel_list({})));
  }
}

// Catches a wrong konst fraction or component: every colour selection and
// most alpha ones. Three stages each add one konst colour selection masked to
// one channel (the rasterised colour, pure red, swapped into each channel's
// mask), so one draw checks three selections; stage 0 also sets the alpha.
TEST_F(ShaderRender, KonstSelectionsGiveTheirFractionsAndComponents) {
  set_up_scene();
  const uint32_t colours[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                              28, 29, 30, 31};
  const uint32_t alphas[] = {1, 2, 3, 4, 5, 6, 7, 18, 23, 31};
  Inputs in = plain_inputs();
  in.rast[0] = rgba8(255, 0, 0, 0);
  for (uint32_t draw = 0; draw < std::size(alphas); ++draw) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.swapTables[1] = {0, 1, 1, 1};  // (1, 0, 0)
    c.swapTables[2] = {1, 0, 1, 1};  // (0, 1, 0)
    c.swapTables[3] = {1, 1, 0, 1};  // (0, 0, 1)
    c.numTevStages = 3;
    std::string trace;
    for (uint32_t n = 0; n < 3; ++n) {
      gx::TevStageConfig& s = c.tevStages[n] = plain_stage();
      s.colorIn[1] = 14, s.colorIn[2] = 10, s.colorIn[3] = n == 0 ? 15 : 0;  // prev + konst * mask
      s.rasSwap = n + 1;
      s.kcSel = colours[std::min<size_t>(3 * draw + n, std::size(colours) - 1)];
      trace += " " + std::to_string(s.kcSel);
    }
    gx::TevStageConfig& first = c.tevStages[0];
    first.alphaIn[3] = 6, first.kaSel = alphas[draw];
    for (uint32_t n = 1; n < 3; ++n) c.tevStages[n].alphaIn[3] = 0;
    SCOPED_TRACE(testing::Message() << "kcSel" << trace << " kaSel " << first.kaSel);
    ASSERT_TRUE(expect_model(c, in, texel_list({})));
  }
}

// Catches a compare that is > where it should be >= (or the reverse), packs
// its channels in the wrong order or reads another channel: each compare
// operation on colour and alpha, the texture against a konst colour, with
// texels equal to it and one step above or below on each channel. Then
// catches a side that is floored, ceiled or left unrounded instead of rounded
// to 8 bits: both sides sit 0.4 of a step off the steps, below in one draw
// and above in the other (a stage before adds the fraction to the texel).
TEST_F(ShaderRender, CompareOperationsAtEqualityOnEveryChannelWidth) {
  set_up_scene();
  const std::vector<uint8_t> texels = texel_list({
      {100, 150, 200, 120}, {101, 150, 200, 121}, {99, 150, 200, 119}, {100, 151, 200, 120},
      {100, 149, 200, 120}, {100, 150, 201, 120}, {100, 150, 199, 120}, {101, 149, 200, 120},
      {99, 151, 200, 120},  {100, 151, 199, 120}, {100, 149, 201, 120}, {255, 150, 199, 255},
      {0, 0, 0, 0},         {255, 255, 255, 255}, {101, 151, 201, 121}, {99, 149, 199, 119},
  });
  Inputs in = plain_inputs();
  in.konst[0] = rgba8(100, 150, 200, 120);
  for (uint32_t op = 8; op <= 15; ++op) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[0] = 8, s.colorIn[1] = 14, s.colorIn[2] = 12;  // texture ? konst0 : 0, then + 1
    s.alphaIn[0] = 4, s.alphaIn[1] = 6, s.alphaIn[2] = 5;    // texture ? konst0 : 0, then + vertex alpha
    s.kcSel = 12, s.kaSel = 28;
    s.colorOp.op = s.alphaOp.op = op;
    SCOPED_TRACE(testing::Message() << "op " << op);
    ASSERT_TRUE(expect_model(c, in, texels));

    for (const float fraction : {-0.4f / 255, 0.4f / 255}) {
      gx::ShaderConfig between = c;
      between.numTevStages = 2;
      gx::TevStageConfig& add = between.tevStages[0] = plain_stage();
      add.colorIn[1] = 8, add.colorIn[2] = 12, add.colorIn[3] = 2;  // texture + tevreg0
      add.alphaIn[1] = 4, add.alphaIn[2] = 6, add.alphaIn[3] = 1;    // kaSel 0: texture + tevreg0
      add.colorOp.outReg = add.alphaOp.outReg = 2;                   // into tevreg1
      gx::TevStageConfig& compare = between.tevStages[1] = s;
      compare.colorIn[0] = 4, compare.alphaIn[0] = 2;  // tevreg1 against konst0
      Inputs off = in;
      off.regs[1] = {fraction, fraction, fraction, fraction};
      for (float& k : off.konst[0]) k += fraction;
      SCOPED_TRACE(testing::Message() << "both sides " << fraction * 255 << " of a step off");
      ASSERT_TRUE(expect_model(between, off, texels));
    }
  }
}

// Catches a swap table applied to the wrong channel or read from the wrong
// table: four distinct tables, two pairs of texture and rasterised swaps, the
// colour half texture and half rasterised colour, the alpha likewise, then
// both alphas in the colour. Then catches a stage's channel read from the
// other colour channel (or the other half of its registers) and the zero and
// null channels read as colours: three stages on different channels, each
// mixing its rasterised value into prev. Then catches bump alpha taken from
// another component of the indirect coordinate, cut with another format's
// mask or normalised by another scale: three stages each add one bump alpha,
// masked to one channel by a konst colour, the first also giving the alpha;
// the indirect stage reads each pixel's own texel.
TEST_F(ShaderRender, SwapTablesChannelsAndBumpAlphaGiveTheRasterisedInputs) {
  set_up_scene();
  const std::vector<uint8_t> texels = texel_list({{10, 80, 150, 220}, {20, 90, 160, 230}, {5, 60, 120, 250}});
  for (const auto& [texSwap, rasSwap] : {std::pair{1u, 2u}, std::pair{3u, 0u}}) {
    for (int form = 0; form < 2; ++form) {
      gx::ShaderConfig c = shader_corpus::textured_config();
      c.swapTables[0] = {1, 2, 3, 0};
      c.swapTables[1] = {2, 3, 0, 1};
      c.swapTables[2] = {3, 0, 1, 2};
      c.swapTables[3] = {3, 2, 1, 0};
      gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
      s.texSwap = texSwap, s.rasSwap = rasSwap;
      s.colorIn[0] = form == 0 ? 8 : 9, s.colorIn[1] = form == 0 ? 10 : 11, s.colorIn[2] = 13;
      s.alphaIn[0] = 4, s.alphaIn[1] = 5, s.alphaIn[2] = 6, s.kaSel = 4;
      SCOPED_TRACE(testing::Message() << "texture swap " << texSwap << " rasterised swap " << rasSwap << " form " << form);
      ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
    }
  }

  const uint32_t channelRows[][3] = {{1, 2, 6}, {4, 3, 255}, {5, 0, 6}};
  for (const auto& channels : channelRows) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.swapTables[1] = {2, 3, 0, 1};
    c.swapTables[2] = {3, 2, 1, 0};
    c.numTevStages = 3;
    gx::TevStageConfig* s = c.tevStages;
    for (uint32_t n = 0; n < 3; ++n) s[n] = plain_stage(), s[n].channel = channels[n], s[n].rasSwap = n;
    s[0].colorIn[0] = 10, s[0].alphaIn[0] = 5;                             // rasterised
    s[1].colorIn[0] = 0, s[1].colorIn[1] = 11, s[1].colorIn[2] = 13;      // mix(prev, rasterised alpha, 0.5)
    s[1].alphaIn[0] = 0, s[1].alphaIn[1] = 5, s[1].alphaIn[2] = 6, s[1].kaSel = 4;
    s[2].colorIn[0] = 10, s[2].colorIn[3] = 0, s[2].alphaIn[0] = 5, s[2].alphaIn[3] = 0;  // + prev
    SCOPED_TRACE(testing::Message() << "channels " << channels[0] << " " << channels[1] << " " << channels[2]);
    ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
  }

  gx::GXState& g = gx::g_gxState;
  g.texCoordScales[0].scaleS = g.texCoordScales[0].scaleT = kSize - 1;
  // Indirect s, t, u (alpha, blue, green) with and without the bits each mask keeps.
  const std::vector<uint8_t> indirect = texel_list({
      {0, 0x08, 0x40, 0xF8}, {16, 0x0F, 0x47, 0xFF}, {32, 0x10, 0x80, 0x07}, {48, 0x1F, 0x9C, 0xE0},
      {64, 0x27, 0xE3, 0x31}, {80, 0x30, 0x5A, 0x88}, {96, 0x48, 0x11, 0x6D}, {112, 0x7C, 0xC8, 0xF0},
      {128, 0x8F, 0x2E, 0x18}, {144, 0xA3, 0xF0, 0xB5}, {160, 0xC0, 0x77, 0x42}, {176, 0xD9, 0x08, 0x9E},
      {192, 0xE0, 0xBB, 0x20}, {208, 0xF8, 0x63, 0xC7}, {224, 0xFF, 0x3D, 0x58}, {240, 0x55, 0xA8, 0x00},
  });
  Inputs in = plain_inputs();
  in.konst[1] = {1, 0, 0, 0}, in.konst[2] = {0, 1, 0, 0}, in.konst[3] = {0, 0, 1, 0};
  struct Bump {
    uint32_t indAlpha, format, channel;
  };
  const Bump bumpRows[4][3] = {  // each component with each format
      {{1, 0, 7}, {2, 1, 8}, {3, 2, 7}},
      {{2, 3, 7}, {3, 0, 8}, {1, 1, 7}},
      {{3, 1, 8}, {1, 2, 8}, {2, 0, 7}},
      {{1, 3, 8}, {2, 2, 7}, {3, 3, 8}},
  };
  for (const auto& row : bumpRows) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.numIndStages = 1;
    c.indStages[0] = {0, 1, 0, 0};
    c.numTevStages = 3;
    std::string trace;
    for (uint32_t n = 0; n < 3; ++n) {
      gx::TevStageConfig& s = c.tevStages[n] = plain_stage();
      s.channel = row[n].channel, s.indStage = 0, s.indAlpha = row[n].indAlpha, s.indFormat = row[n].format;
      s.colorIn[1] = n == 1 ? 10 : 11, s.colorIn[2] = 14, s.colorIn[3] = n == 0 ? 15 : 0;  // prev + bump * konst
      s.kcSel = 13 + n;
      s.alphaIn[3] = n == 0 ? 5 : 0;
      trace += " " + std::to_string(row[n].indAlpha) + "/" + std::to_string(row[n].format) + "/" +
               std::to_string(row[n].channel);
    }
    SCOPED_TRACE("bump alpha component/format/channel" + trace);
    ASSERT_TRUE(expect_model(c, in, indirect));
  }
}

// Catches an alpha comparison off by one at its reference, a combine operation
// swapped for another, and a wrong fold of a comparison whose result is known
// when the shader is made (less than 0, greater than 255, greater or equal 0,
// less or equal 255) on either side, or folded a step early: each comparison
// also at references 1 and 254, which alphas 0, 1, 254 and 255 straddle; then
// an alpha floored, ceiled or left unrounded before the test (the konst alpha
// puts it 0.4 of a step off).
TEST_F(ShaderRender, AlphaTestAtTheReferenceWithEveryComparisonAndCombination) {
  set_up_scene();
  std::vector<uint8_t> texels;
  for (int a : {99, 100, 101, 149, 150, 151, 0, 1, 254, 255, 10, 9, 11, 200, 128, 50})
    texels.insert(texels.end(), {uint8_t(a), 60, 200, uint8_t(a)});
  gx::ShaderConfig base = shader_corpus::textured_config();
  gx::TevStageConfig& s = base.tevStages[0] = plain_stage();
  s.colorIn[3] = 8, s.alphaIn[3] = 4;
  std::vector<gx::AlphaCompareConfig> tests;
  for (uint32_t comp = 0; comp < 8; ++comp)
    for (uint32_t ref : {100u, 1u, 254u}) tests.push_back({comp, ref, 0, 7, 0});
  for (uint32_t op = 0; op < 4; ++op) {
    tests.push_back({6, 100, op, 3, 150});  // >= 100 with <= 150
    tests.push_back({6, 0, op, 2, 10});     // true with == 10
    tests.push_back({5, 100, op, 1, 0});    // != 100 with false
  }
  tests.push_back({3, 255, 2, 4, 255});  // true with false
  tests.push_back({3, 255, 3, 4, 255});
  for (const gx::AlphaCompareConfig& test : tests) {
    gx::ShaderConfig c = base;
    c.alphaCompare = test;
    SCOPED_TRACE(testing::Message() << "alpha test " << test.comp0 << " " << test.ref0 << " op " << test.op << " "
                                    << test.comp1 << " " << test.ref1);
    ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
  }
  for (const float fraction : {-0.4f / 255, 0.4f / 255}) {
    gx::ShaderConfig c = base;
    c.tevStages[0].alphaIn[0] = 6, c.tevStages[0].kaSel = 28;  // konst0 alpha + texture
    c.alphaCompare = {2, 100, 1, 2, 150};
    Inputs in = plain_inputs();
    in.konst[0][3] = fraction;
    SCOPED_TRACE(testing::Message() << "alpha " << fraction * 255 << " of a step off");
    ASSERT_TRUE(expect_model(c, in, texels));
  }
}


// Catches a constant destination alpha that misses the target, or reaches it
// blended, in each form the library draws it in: dual-source blending (the
// second output's alpha blends the colour, the first's carries 1 into the
// constant), an alpha-only prepass before the colour on a device without
// dual-source blending, and the alpha forced to 1 where the colour blend reads
// no source alpha. Each row checks that its form is the one the library
// chose; the texture's alpha differs at every pixel; colour and alpha are read
// back after the draw.
TEST_F(ShaderRender, ConstantDestinationAlphaIsWrittenInEveryPipelineForm) {
  set_up_scene();
  struct Row {
    Blend blend;
    bool dualSource;  // the device offers dual-source blending
    uint8_t kind;     // the main pipeline's variant
    bool prepass;
  };
  const Row rows[] = {
      {{4, 5, 77}, true, gfx::PipelineVariant_DualSource, false},  // by source alpha
      {{4, 5, 77}, false, gfx::PipelineVariant_Plain, true},
      {{1, 3, 200}, true, gfx::PipelineVariant_ConstantDstAlpha, false},  // one, and one minus source colour
  };
  std::vector<uint8_t> texels;
  for (uint32_t i = 0; i < kSize * kSize; ++i)
    texels.insert(texels.end(),
                  {uint8_t(10 + 15 * i), uint8_t(200 - 11 * i), uint8_t(60 + 9 * i), uint8_t(12 + 15 * i)});
  gx::ShaderConfig c = shader_corpus::textured_config();
  gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
  s.colorIn[3] = 8, s.alphaIn[3] = 4;  // the texel
  bool skipped = false;
  for (const Row& row : rows) {
    if (row.dualSource && !dual_source()) {
      skipped = true;
      continue;
    }
    kestrel::gpu::g_features.dualSourceBlending = row.dualSource;
    blend_ = row.blend;
    SCOPED_TRACE(testing::Message() << "blend " << row.blend.src << " " << row.blend.dst << ", alpha "
                                    << row.blend.dstAlpha << (row.dualSource ? ", dual source" : ""));
    const gfx::VariantChoice choice = gfx::choose_variants(blended_config(c), blend_layout(), row.dualSource);
    EXPECT_EQ(choice.main.kind, row.kind);
    EXPECT_EQ(choice.needsPrepass, row.prepass);
    ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
    EXPECT_EQ(bool(lastPipeline_.prepass), row.prepass);
  }
  if (skipped) GTEST_SKIP() << "no dual-source blending on this adapter: its rows were not drawn";
}

// Catches alpha to coverage whose ramp is not one pixel's change of alpha
// wide (the change along x or y alone, another floor than 1/1024), lies off
// the threshold, or whose samples are counted or masked otherwise: four
// samples per pixel, each pixel read as their average, so it shows how many
// were covered. The alpha is tevreg0's plus the vertex alpha (rising across
// and down the target) times a konst fraction: a sharp edge, and a soft one
// whose change is under the floor. tevreg0 puts pixel 0,0 at a point of the
// ramp such that several pixels lie inside it, none near a step of the
// sample count, and some within a step of the threshold's 8-bit neighbours
// either way.
TEST_F(ShaderRender, AlphaToCoverageRampSpansOnePixelsChangeOfAlpha) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  samples_ = 4;
  struct Case {
    gx::AlphaCompareConfig test;
    float threshold;       // in 8-bit steps: between the last alpha the test fails and the first it passes
    uint32_t kaSel;        // the vertex alpha's factor
    uint8_t across, down;  // the vertex alpha's rise over the target, in 8-bit steps
    float first;           // the point of the ramp at pixel 0,0 (0 to 1 inside)
  };
  const Case cases[] = {
      {{4, 127, 0, 7, 0}, 127.5f, 0, 13, 27, -0.9125f},  // greater than 127, the whole alpha
      {{0, 0, 1, 6, 64}, 63.5f, 7, 2, 4, -0.3f},         // never or at least 64, an eighth of it
  };
  const Color colour = rgba8(200, 60, 120, 0);
  const Rgba8 clear{7, 11, 13, 17};
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::base_config();
    c.alphaToCoverage = 1;
    c.alphaCompare = k.test;
    gx::TevStageConfig& s = c.tevStages[0];
    s.colorIn[3] = 14, s.kcSel = 12;  // konst colour 0
    s.alphaIn[0] = 7, s.alphaIn[1] = 5, s.alphaIn[2] = 6, s.alphaIn[3] = 1;  // tevreg0 + vertex alpha * konst
    s.kaSel = k.kaSel;
    std::array<Corner, 4> corners = quad_corners();
    std::array<float, 4> vertexAlpha;
    for (int v = 0; v < 4; ++v) {
      const uint8_t a = uint8_t(100 + (v % 2) * k.across + (v / 2) * k.down);
      corners[v].color = {90, 140, 30, a};
      vertexAlpha[v] = a / 255.0f;
    }
    const float factor = Model::konst_fraction(k.kaSel), threshold = k.threshold / 255;
    const float width = std::max(factor * float(k.across + k.down) / 255 / kSize, 1.0f / 1024);
    const float base = threshold + (k.first - 0.5f) * width - factor * interpolate(vertexAlpha, 0, 0);
    std::copy(colour.begin(), colour.end(), g.kColors[0]);
    g.tevRegs[1][3] = base;

    SCOPED_TRACE(testing::Message() << "alpha test " << k.test.comp0 << " " << k.test.ref0 << " op " << k.test.op
                                    << " " << k.test.comp1 << " " << k.test.ref1 << ", rise " << int(k.across) << " "
                                    << int(k.down) << " times konst " << k.kaSel);
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), clear, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    int inside = 0;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const float alpha = base + factor * interpolate(vertexAlpha, x, y);
        const float ramp = (alpha - threshold) / width + 0.5f;
        inside += ramp > 0.125f && ramp < 0.875f;
        const Color drawn = {colour[0], colour[1], colour[2], alpha};
        const uint8_t* got = &pixels[4 * (y * kSize + x)];
        bool matched = false;
        int covered = 0;
        for (const float nudge : {-0.02f, 0.02f}) {  // either side of a rounding point
          covered = int(std::nearbyint(std::clamp(ramp + nudge, 0.0f, 1.0f) * 4));
          bool close = true;
          for (int ch = 0; ch < 4; ++ch)
            close &= std::abs(float(got[ch]) - float(covered * to8(drawn[ch]) + (4 - covered) * clear[ch]) / 4) <= 1;
          matched |= close;
        }
        EXPECT_TRUE(matched) << "pixel " << x << "," << y << " at " << ramp << " of the ramp (" << covered
                             << " samples): got " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " "
                             << int(got[3]);
      }
    EXPECT_GE(inside, 4);
  }
}

// Catches a block-compressed or BGRA image uploaded or sampled with the wrong
// block layout, channel order or alpha: DDS files made by ImageMagick (BC1,
// BC3, BGRA8; 8 x 8 in four quadrants) drawn on the 4 x 4 target, so each
// pixel samples texel (2x + 1, 2y + 1).
TEST_F(ShaderRender, DdsTexturesFromAnotherToolSampleTheirTexels) {
  set_up_scene();
  if (!device_->has_feature(WGPUFeatureName_TextureCompressionBC)) GTEST_SKIP() << "no BC formats on this adapter";
  using Quadrants = std::array<std::array<Rgba8, 2>, 4>;  // TL, TR, BL, BR; left and right half
  const std::pair<const char*, Quadrants> files[] = {
      {"bc1.dds", {{{{{255, 0, 0, 255}, {255, 0, 0, 255}}}, {{{0, 255, 0, 255}, {0, 255, 0, 255}}},
                    {{{0, 0, 0, 255}, {255, 255, 255, 255}}}, {{{255, 255, 0, 255}, {255, 255, 0, 255}}}}}},
      {"bc3.dds", {{{{{255, 0, 0, 255}, {255, 0, 0, 255}}}, {{{0, 255, 0, 128}, {0, 255, 0, 128}}},
                    {{{0, 0, 0, 32}, {255, 255, 255, 32}}}, {{{0, 0, 255, 64}, {0, 0, 255, 200}}}}}},
      {"bgra8.dds", {{{{{12, 34, 56, 255}, {12, 34, 56, 255}}}, {{{154, 123, 92, 78}, {154, 123, 92, 78}}},
                      {{{255, 0, 0, 16}, {255, 0, 0, 16}}}, {{{1, 2, 3, 4}, {1, 2, 3, 4}}}}}},
  };
  gx::ShaderConfig c = shader_corpus::textured_config();
  gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
  s.colorIn[3] = 8, s.alphaIn[3] = 4;
  for (const auto& [name, quadrants] : files) {
    SCOPED_TRACE(name);
    const std::optional<gfx::ConvertedTexture> image = gfx::load_dds_file(std::filesystem::path(QV_DDS_SAMPLES) / name);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 8u);
    ASSERT_EQ(image->height, 8u);
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.size = {8, 8, 1};
    td.format = image->format;
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texture_ = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &td));
    textureView_ = gfx::TextureViewRef::adopt(wgpuTextureCreateView(texture_.get(), nullptr));
    const gfx::TexelBlockInfo block = gfx::texel_block_info(image->format);
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture_.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = 8 / block.blockWidth * block.bytesPerBlock;
    layout.rowsPerImage = 8 / block.blockHeight;
    const WGPUExtent3D size{8, 8, 1};
    ASSERT_EQ(image->data.size(), size_t{layout.bytesPerRow} * layout.rowsPerImage);
    wgpuQueueWriteTexture(device_->queue(), &dst, image->data.data(), image->data.size(), &layout, &size);

    std::string error;
    const std::vector<uint8_t> pixels = draw(c, {0, 0, 0, 255}, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const Rgba8 want = quadrants[(y / 2) * 2 + x / 2][x % 2];
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(got[k], want[k], 1) << "pixel " << x << "," << y << " channel " << k;
      }
    }
  }
}



}  // namespace
