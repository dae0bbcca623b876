// Every configuration of the corpus (each TEV operation, bias, scale, clamp,
// input, konst, swap, channel, indirect mode, fog kind, alpha-test combination,
// lighting mode, texgen kind, vertex format, primitive class and output
// variant) generates WGSL that Dawn compiles; pipelines over the GX layout
// accept a sample of them (bindings, uniform size, outputs).
#include <gtest/gtest.h>

#include <iostream>

#include "tests/kestrel/gfx/pipeline/shader_corpus.h"
#include "tests/kestrel/gfx/pipeline/shader_gpu_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
using shader_gpu::ShaderGpuTest;

std::string numbered(const std::string& text) {
  std::string out;
  size_t line = 1, start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out += std::to_string(line++) + ": " + text.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

using ShaderCorpus = ShaderGpuTest;

TEST_F(ShaderCorpus, EveryConfigurationCompilesAndMakesAPipeline) {
  int compiled = 0;
  for (const shader_corpus::Case& c : shader_corpus::build_corpus()) {
    SCOPED_TRACE(c.name);
    if (c.variant == gfx::PipelineVariant_DualSource && !dual_source()) continue;
    std::string error;
    gfx::ShaderModuleRef module = make_module(c.config, c.variant, c.sampleCount, c.normalTarget, error);
    if (!error.empty()) {
      const auto wgsl = gfx::build_shader_source(c.config, c.variant, c.sampleCount, c.normalTarget);
      ADD_FAILURE() << error << "\n" << (wgsl ? numbered(*wgsl) : "no source");
      continue;
    }
    ++compiled;
    // Pipelines (slow to compile on lavapipe) for every output form and a
    // quarter of the rest: the other cases differ from them in statements only.
    const bool outputForm = c.variant != 0 || c.normalTarget >= 0 || c.sampleCount > 1;
    if (!outputForm && compiled % 4 != 0) continue;
    make_pipeline(module.get(), c.normalTarget, c.sampleCount, c.variant == gfx::PipelineVariant_DualSource,
                  WGPUPrimitiveTopology_TriangleList, error);
    EXPECT_EQ(error, "");
  }
  EXPECT_GT(compiled, 400);
  if (!dual_source()) std::cout << "dual-source blending not offered: its variants were not compiled\n";
  EXPECT_FALSE(kestrel_test::LogCapture::get().contains("not generated")) << kestrel_test::LogCapture::get().dump();
}

}  // namespace

namespace {

// The corpus check must see Dawn's errors: a broken module reports one.
TEST_F(ShaderCorpus, CompileErrorsAreSeen) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = qvtest::wgpu_string("fn broken( {");
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  wgpuDevicePushErrorScope(device_->device(), WGPUErrorFilter_Validation);
  gfx::ShaderModuleRef module = gfx::ShaderModuleRef::adopt(wgpuDeviceCreateShaderModule(device_->device(), &desc));
  EXPECT_NE(compile_errors(module.get()), "");
  EXPECT_NE(pop_error_scope(), "");
}

}  // namespace
