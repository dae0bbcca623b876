// Pipeline creation: which pipelines a configuration becomes (plain, constant
// destination alpha, dual-source, or a prepass pair), the GX-to-WebGPU state
// mappings with reversed depth, the EFB clear shader, and on lavapipe the
// pipelines themselves, made without a validation error.
#include "kestrel/gfx/pipeline/pipeline_creation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_state_mapping.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"
#include "tests/kestrel/gfx/pipeline/shader_gpu_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using gfx::PipelineVariant;

constexpr uint32_t kColor = WGPUTextureFormat_RGBA8Unorm;
constexpr uint32_t kNormals = WGPUTextureFormat_RGBA16Float;
constexpr uint32_t kDepth = WGPUTextureFormat_Depth32Float;

gfx::RenderTargetLayout make_layout(bool normals, uint32_t depthFormat = kDepth, uint32_t samples = 1) {
  gfx::RenderTargetLayout layout;
  layout.colorCount = normals ? 2 : 1;
  layout.colorTargets[0] = {gfx::RenderTargetKind_Main, kColor, 0, 0};
  if (normals) layout.colorTargets[1] = {gfx::RenderTargetKind_AuxiliaryNormal, kNormals, 0, 0};
  layout.depthFormat = depthFormat;
  layout.sampleCount = samples;
  layout.compute_hash();
  return layout;
}

// A lit-free triangle configuration writing colour, alpha and depth.
gx::PipelineConfig make_config() {
  gx::PipelineConfig c;
  c.shaderConfig = shader_corpus::base_config();
  c.depthTest = 1;
  c.depthFunc = 3;  // lequal
  c.depthUpdate = 1;
  c.colorUpdate = 1;
  c.alphaUpdate = 1;
  c.dstAlpha = -1;
  return c;
}

gx::PipelineConfig blended(int32_t dstAlpha, uint32_t src, uint32_t dst) {
  gx::PipelineConfig c = make_config();
  c.blendMode = 1;
  c.blendSrcFactor = src;
  c.blendDstFactor = dst;
  c.dstAlpha = dstAlpha;
  return c;
}

// Catches a constant alpha of 0 taken as "in force", dual-source chosen with a
// second target, or a prepass that writes colour or depth (or a main pass that
// still writes the alpha the prepass wrote).
TEST(PipelineVariants, ChosenFromDestinationAlphaAndBlend) {
  struct Case {
    const char* name;
    gx::PipelineConfig config;
    bool normals, dualSource;
    PipelineVariant main;
    bool prepass;
  };
  gx::PipelineConfig noAlphaWrites = blended(128, 4, 5);
  noAlphaWrites.alphaUpdate = 0;
  gx::PipelineConfig noColorWrites = blended(128, 4, 5);
  noColorWrites.colorUpdate = 0;
  const Case cases[] = {
      {"no constant alpha", blended(-1, 4, 5), false, true, {0, 1, 1, 1}, false},
      {"constant alpha 0", blended(0, 4, 5), false, true, {0, 1, 1, 1}, false},
      {"alpha not written", noAlphaWrites, false, true, {0, 1, 0, 1}, false},
      {"blend by destination colour", blended(128, 2, 3), false, true, {1, 1, 1, 1}, false},
      {"no colour writes", noColorWrites, false, true, {1, 0, 1, 1}, false},
      {"source alpha, dual source", blended(128, 4, 5), false, true, {2, 1, 1, 1}, false},
      {"source alpha as destination factor", blended(128, 1, 4), false, true, {2, 1, 1, 1}, false},
      {"source alpha, normal target", blended(128, 4, 5), true, true, {0, 1, 0, 1}, true},
      {"source alpha, no dual source", blended(128, 4, 5), false, false, {0, 1, 0, 1}, true},
  };
  for (const Case& c : cases) {
    const gfx::VariantChoice choice = gfx::choose_variants(c.config, make_layout(c.normals), c.dualSource);
    EXPECT_EQ(choice.main, c.main) << c.name;
    EXPECT_EQ(choice.needsPrepass, c.prepass) << c.name;
    if (c.prepass) {
      EXPECT_EQ(choice.prepass, (PipelineVariant{1, 0, 1, 0})) << c.name;
    }
  }
}

// Catches a depth compare that is not flipped for the reversed depth range,
// source and destination colour factors swapped, and unmappable values that
// pass silently instead of naming themselves.
TEST(PipelineStateMapping, CompareCullAndFactorTables) {
  const WGPUCompareFunction compares[8] = {
      WGPUCompareFunction_Never, WGPUCompareFunction_Greater,  WGPUCompareFunction_Equal,
      WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less, WGPUCompareFunction_NotEqual,
      WGPUCompareFunction_LessEqual, WGPUCompareFunction_Always};
  std::string error;
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(gfx::map_depth_compare(i, error), compares[i]) << i;
  EXPECT_EQ(gfx::map_cull_mode(0, error), WGPUCullMode_None);
  EXPECT_EQ(gfx::map_cull_mode(1, error), WGPUCullMode_Front);
  EXPECT_EQ(gfx::map_cull_mode(2, error), WGPUCullMode_Back);
  EXPECT_EQ(gfx::map_blend_factor(2, false, error), WGPUBlendFactor_Dst);
  EXPECT_EQ(gfx::map_blend_factor(2, true, error), WGPUBlendFactor_Src);
  EXPECT_EQ(gfx::map_blend_factor(3, false, error), WGPUBlendFactor_OneMinusDst);
  EXPECT_EQ(gfx::map_blend_factor(3, true, error), WGPUBlendFactor_OneMinusSrc);
  EXPECT_EQ(gfx::map_blend_factor(7, true, error), WGPUBlendFactor_OneMinusDstAlpha);
  EXPECT_EQ(error, "");

  EXPECT_EQ(gfx::map_write_mask(true, false), WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue);
  EXPECT_EQ(gfx::map_write_mask(false, true), WGPUColorWriteMask_Alpha);
  EXPECT_EQ(gfx::map_write_mask(true, true), WGPUColorWriteMask_All);

  const auto first_error = [](auto map) {
    std::string e;
    map(e);
    return e;
  };
  EXPECT_EQ(first_error([](std::string& e) { gfx::map_depth_compare(8, e); }), "invalid depth fn 8");
  EXPECT_EQ(first_error([](std::string& e) { gfx::map_cull_mode(3, e); }), "unsupported cull mode 3");
  EXPECT_EQ(first_error([](std::string& e) { gfx::map_blend_factor(8, false, e); }), "invalid blend factor 8");
  EXPECT_EQ(first_error([](std::string& e) {
              gfx::map_cull_mode(7, e);
              gfx::map_depth_compare(9, e);
            }),
            "unsupported cull mode 7");  // the first one stays
}

// Catches logic ops mapped to the wrong factors, dual-source factors left on
// the first source, subtract in the wrong direction, and the constant
// destination alpha not reaching the alpha component.
TEST(PipelineStateMapping, BlendStates) {
  using C = WGPUBlendComponent;
  constexpr auto Add = WGPUBlendOperation_Add;
  struct Case {
    uint32_t mode, src, dst, logicOp;
    int32_t dstAlpha;
    bool dual;
    C color, alpha;
    const char* error;
  };
  const C copy{Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  const C constant{Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  const C srcAlpha{Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  const C src1Alpha{Add, WGPUBlendFactor_Src1Alpha, WGPUBlendFactor_OneMinusSrc1Alpha};
  const Case cases[] = {
      {0, 4, 5, 0, -1, false, copy, copy, ""},
      {1, 4, 5, 0, -1, false, srcAlpha, srcAlpha, ""},
      {1, 4, 5, 0, 128, true, src1Alpha, constant, ""},
      {1, 2, 0, 0, -1, true, {Add, WGPUBlendFactor_Dst, WGPUBlendFactor_Zero}, {Add, WGPUBlendFactor_Dst, WGPUBlendFactor_Zero}, ""},
      {2, 0, 0, 0, -1, false, {Add, WGPUBlendFactor_Zero, WGPUBlendFactor_Zero}, {Add, WGPUBlendFactor_Zero, WGPUBlendFactor_Zero}, ""},
      {2, 0, 0, 3, 64, false, copy, constant, ""},
      {2, 0, 0, 5, -1, false, {Add, WGPUBlendFactor_Zero, WGPUBlendFactor_One}, {Add, WGPUBlendFactor_Zero, WGPUBlendFactor_One}, ""},
      {2, 0, 0, 6, -1, false, copy, copy, "unsupported logic op 6"},
      {3, 4, 5, 0, -1, false, {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One},
       {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One}, ""},
      {4, 4, 5, 0, -1, false, copy, copy, "unsupported blend mode 4"},
  };
  const auto same = [](const C& a, const C& b) {
    return a.operation == b.operation && a.srcFactor == b.srcFactor && a.dstFactor == b.dstFactor;
  };
  for (const Case& c : cases) {
    std::string error;
    const WGPUBlendState s = gfx::map_blend_state(c.mode, c.src, c.dst, c.logicOp, c.dstAlpha, c.dual, error);
    const std::string name = "mode " + std::to_string(c.mode) + " logic op " + std::to_string(c.logicOp);
    EXPECT_TRUE(same(s.color, c.color)) << name;
    EXPECT_TRUE(same(s.alpha, c.alpha)) << name;
    EXPECT_EQ(error, c.error) << name;
  }
}

// Catches a bias rounded towards zero or not negated, a clamp passed to a
// compatibility-profile device, depth written with the test off, and the
// normal target written by a pipeline that writes no depth.
TEST(PipelineStates, DepthAndTargets) {
  struct Bias {
    float bias;
    int32_t expected;
  };
  for (const Bias b : {Bias{2.3f, -3}, Bias{-2.3f, 3}, Bias{0.0f, 0}, Bias{2.0f, -2}}) {
    gx::PipelineConfig c = make_config();
    c.depthBias = b.bias;
    std::string error;
    EXPECT_EQ(gfx::gx_pipeline_states(c, make_layout(false), {0, 1, 1, 1}, true, error).depthStencil.depthBias,
              b.expected)
        << b.bias;
  }
  EXPECT_EQ(gfx::depth_bias_to_int(1e20f), INT32_MAX);

  gx::PipelineConfig c = make_config();
  c.depthBiasSlope = 2.3f;
  c.depthBiasClamp = 0.5f;
  c.cullMode = 2;
  std::string error;
  gfx::GxPipelineStates s = gfx::gx_pipeline_states(c, make_layout(true), {0, 1, 1, 1}, true, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(s.depthStencil.depthBiasSlopeScale, -2.3f);
  EXPECT_EQ(s.depthStencil.depthBiasClamp, 0.5f);
  EXPECT_EQ(s.depthStencil.depthCompare, WGPUCompareFunction_GreaterEqual);
  EXPECT_EQ(s.depthStencil.depthWriteEnabled, WGPUOptionalBool_True);
  EXPECT_EQ(s.primitive.cullMode, WGPUCullMode_Back);
  EXPECT_EQ(s.primitive.frontFace, WGPUFrontFace_CW);
  ASSERT_EQ(s.targetCount, 2u);
  EXPECT_EQ(s.targets[1].writeMask, WGPUColorWriteMask_All);
  EXPECT_EQ(s.targets[1].format, WGPUTextureFormat(kNormals));
  EXPECT_EQ(gfx::gx_pipeline_states(c, make_layout(true), {0, 1, 1, 1}, false, error).depthStencil.depthBiasClamp, 0.0f);

  // The prepass variant: alpha only, no depth, so no normals either.
  s = gfx::gx_pipeline_states(c, make_layout(true), {1, 0, 1, 0}, true, error);
  EXPECT_EQ(s.targets[0].writeMask, WGPUColorWriteMask_Alpha);
  EXPECT_EQ(s.depthStencil.depthWriteEnabled, WGPUOptionalBool_False);
  EXPECT_EQ(s.targets[1].writeMask, WGPUColorWriteMask_None);

  c.depthTest = 0;
  s = gfx::gx_pipeline_states(c, make_layout(false), {0, 1, 1, 1}, true, error);
  EXPECT_EQ(s.depthStencil.depthCompare, WGPUCompareFunction_Always);
  EXPECT_EQ(s.depthStencil.depthWriteEnabled, WGPUOptionalBool_False);
  EXPECT_FALSE(gfx::gx_pipeline_states(c, make_layout(false, 0), {0, 1, 1, 1}, true, error).hasDepth);
  EXPECT_EQ(error, "");
}

// Catches a depth-only clear with a colour output (its module would not match
// a pass without such a target), or normals left uncleared.
TEST(ClearShader, OutputsFollowWhatIsCleared) {
  const gfx::clear::PipelineConfig depthOnly{5, 0, 0, 1, 0};
  const std::string plain = gfx::build_efb_clear_shader(depthOnly, make_layout(false));
  EXPECT_NE(plain.find("\n@fragment\nfn fs_main() {\n}\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("location"), std::string::npos);

  const std::string normals = gfx::build_efb_clear_shader(depthOnly, make_layout(true));
  EXPECT_NE(normals.find("    @location(1) normal1: vec4f,\n"), std::string::npos) << normals;
  EXPECT_NE(normals.find("    out.normal1 = vec4f(0.0);\n"), std::string::npos);
  EXPECT_EQ(normals.find("out.color"), std::string::npos);

  const std::string alphaOnly = gfx::build_efb_clear_shader({5, 0, 1, 0, 0}, make_layout(true));
  EXPECT_NE(alphaOnly.find("    @location(0) color: vec4f,\n"), std::string::npos);
  EXPECT_EQ(alphaOnly.find("normal1"), std::string::npos);
}

class PipelineCreationGpu : public shader_gpu::ShaderGpuTest {
 protected:
  void SetUp() override {
    ShaderGpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    kestrel::gpu::g_features.dualSourceBlending = dual_source();
    kestrel::gpu::g_features.coreFeaturesAndLimits = true;
  }
  void TearDown() override {
    kestrel::gpu::g_features = {};
    ShaderGpuTest::TearDown();
  }
};

// Catches descriptors Dawn refuses (an uncaptured error fails the fixture), a
// prepass built where one pipeline serves, or none where two are needed.
TEST_F(PipelineCreationGpu, EveryVariantMakesItsPipelines) {
  struct Case {
    const char* name;
    gx::PipelineConfig config;
    gfx::RenderTargetLayout layout;
    bool prepass;
  };
  gx::PipelineConfig lines = make_config();
  lines.shaderConfig.flags = 1;
  gx::PipelineConfig subtract = make_config();
  subtract.blendMode = 3;
  subtract.cullMode = 1;
  subtract.depthBias = 4.0f;
  std::vector<Case> cases = {
      {"plain", make_config(), make_layout(false), false},
      {"lines, normals, 4 samples", lines, make_layout(true, kDepth, 4), false},
      {"no depth attachment", subtract, make_layout(false, 0), false},
      {"constant alpha", blended(200, 2, 3), make_layout(false), false},
      {"prepass pair", blended(200, 4, 5), make_layout(true), true},
  };
  if (dual_source()) cases.push_back({"dual source", blended(200, 4, 5), make_layout(false), false});
  for (const Case& c : cases) {
    const gfx::CompiledPipeline compiled = gfx::create_gx_pipeline(c.config, c.layout);
    EXPECT_TRUE(compiled.pipeline) << c.name;
    EXPECT_EQ(bool(compiled.prepass), c.prepass) << c.name;
  }
}

// Catches an unmappable state that aborts, makes a pipeline anyway, or logs
// for every compile instead of once.
TEST_F(PipelineCreationGpu, UnmappableStateMakesNoPipelineAndIsReportedOnce) {
  gx::PipelineConfig xorBlend = make_config();
  xorBlend.blendMode = 2;
  xorBlend.logicOp = 6;
  gx::PipelineConfig cullAll = make_config();
  cullAll.cullMode = 3;
  for (const gx::PipelineConfig& config : {xorBlend, xorBlend, cullAll}) {
    const gfx::CompiledPipeline compiled = gfx::create_gx_pipeline(config, make_layout(false));
    EXPECT_FALSE(compiled.pipeline);
    EXPECT_FALSE(compiled.prepass);
  }
  const std::string log = kestrel_test::LogCapture::get().dump();
  EXPECT_EQ(log.find("unsupported logic op 6"), log.rfind("unsupported logic op 6")) << log;
  EXPECT_NE(log.find("3 kestrel::gx GX pipeline not created: unsupported logic op 6"), std::string::npos) << log;
  EXPECT_NE(log.find("unsupported cull mode 3"), std::string::npos) << log;
}

// Catches clear pipelines Dawn refuses for any mix of cleared parts, targets,
// depth attachment and sample count.
TEST_F(PipelineCreationGpu, ClearPipelinesForEveryMix) {
  for (uint8_t bits = 0; bits < 8; ++bits) {
    const gfx::clear::PipelineConfig config{5, uint8_t(bits & 1), uint8_t(bits >> 1 & 1), uint8_t(bits >> 2 & 1), 0};
    for (const gfx::RenderTargetLayout& layout :
         {make_layout(false), make_layout(true), make_layout(false, 0), make_layout(true, kDepth, 4)}) {
      EXPECT_TRUE(gfx::create_efb_clear_pipeline(config, layout)) << int(bits);
    }
  }
}

}  // namespace
