// The generator's text for the cases whose meaning lives in the text: which
// members and directives a module has, how the alpha test folds, how TEV
// inputs wrap, which coordinates stages sample at, and what happens to values
// the generator cannot translate (no module, one log line, the game goes on).
#include "kestrel/gfx/pipeline/shader_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/log.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using shader_corpus::base_config;
using shader_corpus::textured_config;

std::string generate(const gx::ShaderConfig& c, uint8_t variant = 0, uint32_t samples = 1, int32_t normal = -1) {
  const std::optional<std::string> text = gfx::build_shader_source(c, variant, samples, normal);
  EXPECT_TRUE(text);
  return text.value_or("");
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(to, start) - start);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ShaderGen : public testing::Test {
 protected:
  void SetUp() override {
    kestrel::log_config() = {0, kestrel_test::LogCapture::record};
    kestrel_test::LogCapture::get().clear();
  }
  void TearDown() override { kestrel::log_config() = {}; }
};

// A configuration with no optional feature declares only the fixed uniforms,
// no textures, and returns the TEV result directly.
TEST_F(ShaderGen, MinimalConfigurationHasOnlyTheFixedParts) {
  const std::string wgsl = generate(base_config());
  EXPECT_EQ(between(wgsl, "struct Uniform {", "};"),
            "struct Uniform {\n    render_viewport_size: vec2f,\n    logical_viewport_size: vec2f,\n    proj: mat4x4f,"
            "\n    postex_mtx: array<mat3x4f, 20>,\n    nrm_mtx: array<mat3x4f, 10>,"
            "\n    texcoord_scale: array<vec4f, 8>,\n");
  EXPECT_FALSE(has(wgsl, "@group(2)"));
  EXPECT_EQ(between(wgsl, "struct VertexOutput {", "};"),
            "struct VertexOutput {\n    @builtin(position) @invariant pos: vec4f,\n    @location(0) cc0: vec4f,\n");
  EXPECT_TRUE(has(wgsl, "fn fs_main(in: VertexOutput) -> @location(0) vec4f {"));
  EXPECT_TRUE(has(wgsl, "    return prev;\n}\n"));
  EXPECT_EQ(wgsl.rfind("fn bswap32", 0), 0u);
  EXPECT_TRUE(has(wgsl, "let in_pos = fetch_f32_3(&vbuf, imm.vtx_start + vidx * 16u + 0u, false);"));
  EXPECT_TRUE(has(wgsl, "let in_pnmtxidx = min(imm.current_pnmtx, 19u);"));
}

// Directives open the module: dual source for variant 2, the derivative
// diagnostic for alpha to coverage on a multisampled pass only.
TEST_F(ShaderGen, DirectivesForDualSourceAndAlphaToCoverage) {
  gx::ShaderConfig c = base_config();
  c.alphaCompare = {4, 127, 0, 7, 0};
  EXPECT_EQ(generate(c, 2).rfind("enable dual_source_blending;\n", 0), 0u);
  c.alphaToCoverage = 1;
  const std::string a2c = generate(c, 0, 4);
  EXPECT_EQ(a2c.rfind("diagnostic(off, derivative_uniformity);\n", 0), 0u);
  EXPECT_TRUE(has(a2c, "(a2cA - 0.500000000) / a2cW + 0.5, 0.0, 1.0) * 4.0"));
  EXPECT_TRUE(has(a2c, "return FragmentOutput(prev, a2cMask);"));
  const std::string single = generate(c, 0, 1);
  EXPECT_FALSE(has(single, "diagnostic"));
  EXPECT_TRUE(has(single, "if (!(alphaCompare > 127u)) { discard; }"));
  EXPECT_FALSE(has(generate(c, 2, 4), "diagnostic"));
}

// The alpha test folds constant comparisons away; each row is one folding rule.
TEST_F(ShaderGen, AlphaTestFolding) {
  struct Row {
    gx::AlphaCompareConfig compare;
    const char* expected;  // the discard statement, "" when nothing is emitted
  } rows[] = {
      {{4, 128, 0, 7, 0}, "if (!(alphaCompare > 128u)) { discard; }"},
      {{1, 0, 0, 7, 0}, "discard;"},
      {{0, 0, 1, 7, 0}, ""},
      {{6, 0, 2, 2, 10}, "if (!!(alphaCompare == 10u)) { discard; }"},
      {{2, 5, 3, 0, 0}, "if (!!(alphaCompare == 5u)) { discard; }"},
      {{3, 255, 0, 5, 9}, "if (!(alphaCompare != 9u)) { discard; }"},
      {{1, 20, 1, 4, 200}, "if (!((alphaCompare < 20u) || (alphaCompare > 200u))) { discard; }"},
  };
  for (const Row& row : rows) {
    gx::ShaderConfig c = base_config();
    c.alphaCompare = row.compare;
    const std::string wgsl = generate(c);
    const std::string test = between(wgsl, "// Alpha compare", "\n}");
    if (*row.expected == 0) {
      EXPECT_EQ(test, "") << row.compare.comp0 << " " << row.compare.op;
    } else {
      EXPECT_TRUE(has(test, row.expected)) << test;
    }
  }
}

// The texture-copy stage of the TEV, and the register wraps that depend on
// which earlier stage clamped.
TEST_F(ShaderGen, TevStatementsAndOverflowWraps) {
  gx::ShaderConfig c = textured_config();
  gx::TevStageConfig& s = c.tevStages[0];
  s.colorIn[0] = s.colorIn[1] = s.colorIn[2] = 15, s.colorIn[3] = 8;
  s.alphaOp.clamp = 0;
  std::string wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "// TEV stage 0\n    prev = vec4f(clamp(((mix(vec3f(vec3f(0.0)), vec3f(vec3f(0.0)), "
                        "vec3f(vec3f(0.0))) + sampled0.rgb)), vec3f(0.0), vec3f(1.0)), prev.a);"));
  EXPECT_TRUE(has(wgsl, "prev.a = tev_overflow_f32(prev.a);"));

  // Stage 1 reads prev after stage 0 clamped it, tevreg0 before any write.
  c.numTevStages = 2;
  c.tevStages[1] = s;
  c.tevStages[1].colorIn[0] = 0, c.tevStages[1].colorIn[1] = 2;
  c.tevStages[1].colorOp.clamp = 0;
  c.tevStages[1].alphaOp.clamp = 1;
  wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "mix(vec3f(prev.rgb), tev_overflow_vec3f(tevreg0.rgb)"));
  EXPECT_TRUE(has(wgsl, "var tevreg0 = ubuf.tevreg0;"));
  EXPECT_TRUE(has(wgsl, "prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);"));
}

// Compare operations: per-channel on colour for op 14, red only for op 8; an
// alpha compare of the red channel reads the colour inputs before the stage.
TEST_F(ShaderGen, CompareOperations) {
  gx::ShaderConfig c = textured_config();
  gx::TevStageConfig& s = c.tevStages[0];
  s.colorOp.op = 14;
  s.alphaOp.op = 9;
  const std::string wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "let tev_cmp_a0 = vec3f(sampled0.rgb);"));
  EXPECT_TRUE(has(wgsl, "select(vec3(0), vec3f(vec3f(0.0)), round(vec3f(sampled0.rgb) * 255.0) > round(vec3f(vec3f(0.0)) * 255.0))"));
  EXPECT_TRUE(has(wgsl, "select(0.0, 0.0, round(tev_cmp_a0.r * 255.0) == round(tev_cmp_b0.r * 255.0)) + rast0.a"));
}

// Texture map 255 reads white and samples nothing; konst selections print
// their fractions and components.
TEST_F(ShaderGen, NullTextureAndKonstInputs) {
  gx::ShaderConfig c = base_config();
  gx::TevStageConfig& s = c.tevStages[0];
  s.colorIn[0] = 8, s.colorIn[1] = 14, s.alphaIn[0] = 4, s.alphaIn[1] = 6;
  s.kcSel = 31, s.kaSel = 3;
  const std::string wgsl = generate(c);
  EXPECT_FALSE(has(wgsl, "textureSample"));
  EXPECT_TRUE(has(wgsl, "mix(vec3f(vec3f(1.0)), vec3f(vec3f(ubuf.kcolor3.a))"));
  EXPECT_TRUE(has(wgsl, "mix(1.0, (5.0/8.0)"));
  EXPECT_TRUE(has(wgsl, "kcolor3: vec4f,"));
}

// With indirect stages in use, addPrev accumulates texel-unit coordinates and
// a wrap of 6 zeroes s; without them the same settings change nothing.
TEST_F(ShaderGen, IndirectCoordinates) {
  gx::ShaderConfig c = textured_config();
  gx::TevStageConfig& s = c.tevStages[0];
  s.addPrev = 1, s.wrapS = 6;
  std::string wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "textureSampleBias(tex0, tex0_samp, tex0_uv, ubuf.tex0_size_bias.z)"));
  EXPECT_FALSE(has(wgsl, "t_TexCoord"));

  c.numIndStages = 1;
  c.indStages[0] = {0, 1, 8, 8};
  s.indMtx = 1, s.indFormat = 0, s.indBias = 1;
  wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "vec2f((1.0 / 256.0), (1.0 / 256.0)) / ubuf.tex1_size_bias.xy"));
  EXPECT_TRUE(has(wgsl, "ind0_coord = ind0_coord + vec3f(1.0, 0.0, 0.0) * -128.0;"));
  EXPECT_TRUE(has(wgsl, "t_TexCoord += vec2f(0.0, ind0_texel.y) + ("));
  EXPECT_TRUE(has(wgsl, "var ind0_uv = t_TexCoord / ubuf.tex0_size_bias.xy;"));
  EXPECT_TRUE(has(wgsl, "textureSampleBias(tex0, tex0_samp, ind0_uv, ubuf.tex0_size_bias.z)"));
}

// Labels hash the configuration, the normal target and the variant; the
// normal target is the last colour target of kind 1.
TEST_F(ShaderGen, NormalTargetIndexAndOutputs) {
  gfx::RenderTargetLayout layout;
  layout.colorCount = 3;
  layout.colorTargets[0].kind = gfx::RenderTargetKind_AuxiliaryNormal;
  layout.colorTargets[2].kind = gfx::RenderTargetKind_AuxiliaryNormal;
  EXPECT_EQ(gfx::normal_target_index(layout), 2);
  layout.colorCount = 2;
  EXPECT_EQ(gfx::normal_target_index(layout), 0);
  layout.colorCount = 0;
  EXPECT_EQ(gfx::normal_target_index(layout), -1);

  gx::ShaderConfig c = base_config();
  EXPECT_TRUE(has(generate(c, 0, 1, 1), "out.normal = vec4f(0.5, 0.5, 0.5, 0.0);"));
  shader_corpus::add_attr(c, 10, 4, 3, 12);
  std::string wgsl = generate(c, 0, 1, 1);
  EXPECT_TRUE(has(wgsl, "@location(0) mv_nrm: vec3f,\n    @location(1) cc0: vec4f,"));
  EXPECT_TRUE(has(wgsl, "@location(1) normal: vec4f,"));
  EXPECT_TRUE(has(wgsl, "out.normal = vec4f(unit_nrm * 0.5 + 0.5"));
  // Lit draws pass no normal: both stages agree on the neutral one.
  c.channels[0].lightingEnabled = 1;
  wgsl = generate(c, 0, 1, 1);
  EXPECT_FALSE(has(wgsl, "mv_nrm: vec3f"));
  EXPECT_TRUE(has(wgsl, "out.normal = vec4f(0.5, 0.5, 0.5, 0.0);"));
}

// Fog: perspective linear divides, reverse squared inverts before squaring,
// range adjustment reads the column's factor.
TEST_F(ShaderGen, FogKinds) {
  gx::ShaderConfig c = base_config();
  c.fogType = 2;
  std::string wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "var fogBase = ubuf.fog.a / (ubuf.fog.b - (1.0 - in.pos.z));"));
  EXPECT_TRUE(has(wgsl, "var fogZ = fogF;"));
  EXPECT_TRUE(has(wgsl, "struct Fog {"));
  c.fogType = 15;
  c.flags |= gx::ShaderFlag_FogRangeAdjust;
  wgsl = generate(c);
  EXPECT_TRUE(has(wgsl, "// Orthographic fog"));
  EXPECT_TRUE(has(wgsl, "fogF = 1.0 - fogF;\n    var fogZ = exp2(-8.0 * fogF * fogF);"));
  EXPECT_TRUE(has(wgsl, "abuf[imm.fog_range_base + u32(in.pos.x)]"));
}

// Values a guest register or a damaged cached key can hold but the generator
// cannot translate: no module, one error line per distinct value, no abort.
TEST_F(ShaderGen, UntranslatableValuesSkipTheDrawAndLogOnce) {
  struct Row {
    const char* message;
    void (*change)(gx::ShaderConfig&);
  } rows[] = {
      {"invalid kcSel 9", [](gx::ShaderConfig& c) { c.tevStages[0].colorIn[0] = 14, c.tevStages[0].kcSel = 9; }},
      {"invalid kaSel 12", [](gx::ShaderConfig& c) { c.tevStages[0].alphaIn[0] = 6, c.tevStages[0].kaSel = 12; }},
      {"invalid fog type 3", [](gx::ShaderConfig& c) { c.fogType = 3; }},
      {"invalid fog type 9", [](gx::ShaderConfig& c) { c.fogType = 9; }},
      {"invalid alpha comp 8", [](gx::ShaderConfig& c) { c.alphaCompare = {8, 0, 0, 7, 0}; }},
      {"invalid alpha compare op 4", [](gx::ShaderConfig& c) { c.alphaCompare = {4, 1, 4, 4, 0}; }},
      {"unimplemented tev op 3", [](gx::ShaderConfig& c) { c.tevStages[0].colorOp.op = 3; }},
      {"invalid tev bias 3", [](gx::ShaderConfig& c) { c.tevStages[0].alphaOp.bias = 3; }},
      {"unhandled indirect scale 9",
       [](gx::ShaderConfig& c) {
         c.numIndStages = 1, c.indStages[0] = {0, 0, 9, 0}, c.tevStages[0].indMtx = 1;
       }},
      {"unhandled indirect wrap 7", [](gx::ShaderConfig& c) { c.tevStages[0].wrapT = 7; }},
      {"unimplemented color channel", [](gx::ShaderConfig& c) { c.tevStages[0].channel = 9; }},
      {"fetch_color_attr: Unimplemented", [](gx::ShaderConfig& c) { c.attrs[11].compType = 6; }},
      {"unmapped vtx attr", [](gx::ShaderConfig& c) { c.attrs[9].attrType = 0; }},
      {"component type 5 is reserved", [](gx::ShaderConfig& c) { c.attrs[9].attrType = 2, c.attrs[9].compType = 5; }},
      {"component type 6 is reserved", [](gx::ShaderConfig& c) { c.attrs[13].compType = 6; }},
      {"invalid swap table 1 selectors", [](gx::ShaderConfig& c) { c.swapTables[1].red = 7, c.tevStages[0].texSwap = 1; }},
  };
  for (const Row& row : rows) {
    gx::ShaderConfig c = textured_config();
    row.change(c);
    EXPECT_FALSE(gfx::build_shader_source(c, 0, 1, -1)) << row.message;
    EXPECT_TRUE(kestrel_test::LogCapture::get().contains(row.message)) << row.message;
  }
  kestrel_test::LogCapture::get().clear();
  gx::ShaderConfig c = textured_config();
  c.fogType = 3;
  EXPECT_FALSE(gfx::build_shader_source(c, 0, 1, -1));
  EXPECT_FALSE(kestrel_test::LogCapture::get().contains("invalid fog type")) << "logged twice";
}

// The largest value `expr` can take in `wgsl` when the text bounds it: a
// literal, min(x, Nu), select() of bounded values, or a `let` of one.
std::optional<uint32_t> bound_of(const std::string& wgsl, std::string expr, int depth = 0) {
  while (!expr.empty() && expr.front() == ' ') expr.erase(0, 1);
  while (!expr.empty() && expr.back() == ' ') expr.pop_back();
  if (expr.empty() || depth > 8) return std::nullopt;
  if (expr.find_first_not_of("0123456789") == std::string::npos) return uint32_t(std::stoul(expr));
  const auto arguments = [&](size_t open) {
    std::vector<std::string> out(1);
    int nesting = 0;
    for (size_t i = open + 1; i + 1 < expr.size(); ++i) {
      const char ch = expr[i];
      nesting += ch == '(' ? 1 : ch == ')' ? -1 : 0;
      if (ch == ',' && nesting == 0) {
        out.emplace_back();
      } else {
        out.back() += ch;
      }
    }
    return out;
  };
  if (expr.rfind("min(", 0) == 0 && expr.back() == ')') {
    std::string last = arguments(3).back();
    if (!last.empty() && last.back() == 'u') last.pop_back();
    return bound_of(wgsl, last, depth + 1);
  }
  if (expr.rfind("select(", 0) == 0 && expr.back() == ')') {
    const std::vector<std::string> args = arguments(6);
    if (args.size() != 3) return std::nullopt;
    const auto a = bound_of(wgsl, args[0], depth + 1), b = bound_of(wgsl, args[1], depth + 1);
    if (!a || !b) return std::nullopt;
    return std::max(*a, *b);
  }
  if (expr.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == std::string::npos) {
    const size_t at = wgsl.find("let " + expr + " = ");
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + expr.size() + 7;
    return bound_of(wgsl, wgsl.substr(start, wgsl.find(';', start) - start), depth + 1);
  }
  return std::nullopt;
}

// Catches a matrix array indexed by a per-vertex value the shader does not
// clamp itself (indices reach 21 for arrays of 20 and 10 entries): in every
// module of the corpus, each index of postex_mtx and nrm_mtx is bounded by
// its array in the text.
TEST_F(ShaderGen, MatrixIndicesAreClampedToTheirArrays) {
  size_t checked = 0;
  for (const shader_corpus::Case& c : shader_corpus::build_corpus()) {
    const std::optional<std::string> wgsl = gfx::build_shader_source(c.config, c.variant, c.sampleCount, c.normalTarget);
    if (!wgsl) continue;
    for (const auto& [array, entries] : {std::pair<std::string, uint32_t>{"postex_mtx[", 20}, {"nrm_mtx[", 10}}) {
      for (size_t at = wgsl->find(array); at != std::string::npos; at = wgsl->find(array, at + 1)) {
        const size_t open = at + array.size() - 1;
        size_t close = open;
        for (int nesting = 0; close < wgsl->size(); ++close) {
          nesting += (*wgsl)[close] == '[' ? 1 : (*wgsl)[close] == ']' ? -1 : 0;
          if (nesting == 0) break;
        }
        const std::string index = wgsl->substr(open + 1, close - open - 1);
        const std::optional<uint32_t> bound = bound_of(*wgsl, index);
        EXPECT_TRUE(bound && *bound < entries) << c.name << ": " << array << index << "]";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace
