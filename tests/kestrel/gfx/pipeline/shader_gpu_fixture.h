#pragma once
// Generated GX shaders on a real Dawn device (lavapipe): one device per test
// program with dual-source blending when the adapter offers it, the shared
// buffers and the GX pipeline layout every GX pipeline is made with, and
// helpers that compile a module and build a pipeline, returning Dawn's
// messages instead of reporting them as uncaptured errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/binding_caches.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/log.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/webgpu_test_device.h"

namespace shader_gpu {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using qvtest::WebGpuTestDevice;

constexpr WGPUTextureFormat kColorFormat = WGPUTextureFormat_RGBA8Unorm;

class ShaderGpuTest : public testing::Test {
 protected:
  static void TearDownTestSuite() { device_.reset(); }

  void SetUp() override {
    kestrel_test::isolate_environment();
    if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
    if (!device_) {
      // Without robust access, as the program's device runs: a shader that
      // reads past an array reads what lies there, not a clamped element.
      static const char* const kToggles[] = {"disable_robustness"};
      WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
      toggles.enabledToggleCount = 1;
      toggles.enabledToggles = kToggles;
      std::string why;
      device_ = WebGpuTestDevice::create(why, &toggles.chain, WGPUFeatureLevel_Core,
                                         {WGPUFeatureName_DualSourceBlending, WGPUFeatureName_TextureCompressionBC});
      ASSERT_TRUE(device_) << why;
    }
    kestrel::log_config() = {0, kestrel_test::LogCapture::record};
    kestrel_test::LogCapture::get().clear();
    kestrel::gpu::g_instance = device_->instance();
    kestrel::gpu::g_device = device_->device();
    kestrel::gpu::g_queue = device_->queue();
    ASSERT_TRUE(gfx::create_shared_resources(device_->device()));
    gfx::initialize_gx_pipeline_layout();
    gx::g_gxState = gx::GXState{};
    active_ = true;
  }

  void TearDown() override {
    if (!active_) return;
    gfx::release_gx_texture_state();
    gfx::clear_binding_caches();
    gfx::release_shared_resources();
    gx::g_gxState = gx::GXState{};
    kestrel::gpu::g_device = nullptr;
    kestrel::gpu::g_instance = nullptr;
    kestrel::gpu::g_queue = nullptr;
    kestrel::log_config() = {};
    EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
  }

  bool dual_source() const { return device_->has_feature(WGPUFeatureName_DualSourceBlending); }

  // Dawn's error messages for `module`, empty when it compiled.
  std::string compile_errors(WGPUShaderModule module) {
    std::string errors;
    WGPUCompilationInfoCallbackInfo cb = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUCompilationInfoRequestStatus, const WGPUCompilationInfo* info, void* out, void*) {
      for (size_t i = 0; info && i < info->messageCount; ++i) {
        const WGPUCompilationMessage& m = info->messages[i];
        if (m.type != WGPUCompilationMessageType_Error) continue;
        *static_cast<std::string*>(out) += "line " + std::to_string(m.lineNum) + ": " +
                                           std::string(qvtest::wgpu_text(m.message)) + "\n";
      }
    };
    cb.userdata1 = &errors;
    if (!device_->wait(wgpuShaderModuleGetCompilationInfo(module, cb))) return "no compilation info";
    return errors;
  }

  // A pipeline over the GX layout for `module`: colour target 0, the normal
  // target at `normalTarget`, `samples` samples, a depth buffer when
  // `depthStencil` is given. Validation errors in `error`.
  gfx::RenderPipelineRef make_pipeline(WGPUShaderModule module, int32_t normalTarget, uint32_t samples,
                                       bool dualSource, WGPUPrimitiveTopology topology, std::string& error,
                                       const WGPUDepthStencilState* depthStencil = nullptr) {
    WGPUColorTargetState targets[8];
    const uint32_t count = normalTarget > 0 ? uint32_t(normalTarget) + 1 : 1;
    WGPUBlendState blend{{WGPUBlendOperation_Add, WGPUBlendFactor_Src1Alpha, WGPUBlendFactor_OneMinusSrc1Alpha},
                         {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};
    for (uint32_t i = 0; i < count; ++i) {
      targets[i] = WGPU_COLOR_TARGET_STATE_INIT;
      const bool used = i == 0 || int32_t(i) == normalTarget;
      targets[i].format = used ? kColorFormat : WGPUTextureFormat_Undefined;
      if (i == 0 && dualSource) targets[i].blend = &blend;
    }
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module;
    fragment.entryPoint = qvtest::wgpu_string("fs_main");
    fragment.targetCount = count;
    fragment.targets = targets;
    WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    desc.label = qvtest::wgpu_string("GX test pipeline");
    desc.layout = gfx::gx_pipeline_layout();
    desc.vertex.module = module;
    desc.vertex.entryPoint = qvtest::wgpu_string("vs_main");
    desc.primitive.topology = topology;
    desc.multisample.count = samples;
    desc.depthStencil = depthStencil;
    desc.fragment = &fragment;
    wgpuDevicePushErrorScope(device_->device(), WGPUErrorFilter_Validation);
    gfx::RenderPipelineRef pipeline = gfx::RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(device_->device(), &desc));
    error = pop_error_scope();
    return pipeline;
  }

  // The module of a case, made by create_shader_module, with its compile
  // errors (and any validation error) in `error`.
  gfx::ShaderModuleRef make_module(const gx::ShaderConfig& config, uint8_t variant, uint32_t samples,
                                   int32_t normalTarget, std::string& error) {
    gfx::RenderTargetLayout layout;
    layout.colorCount = normalTarget >= 0 ? uint32_t(normalTarget) + 1 : 1;
    layout.colorTargets[0].kind = gfx::RenderTargetKind_Main;
    if (normalTarget >= 0) layout.colorTargets[normalTarget].kind = gfx::RenderTargetKind_AuxiliaryNormal;
    layout.sampleCount = samples;
    wgpuDevicePushErrorScope(device_->device(), WGPUErrorFilter_Validation);
    gfx::ShaderModuleRef module = gfx::create_shader_module(config, layout, variant);
    error = module ? compile_errors(module.get()) : "no module";
    const std::string validation = pop_error_scope();
    if (error.empty()) error = validation;
    return module;
  }

  std::string pop_error_scope() {
    std::string error;
    WGPUPopErrorScopeCallbackInfo pop = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    pop.mode = WGPUCallbackMode_WaitAnyOnly;
    pop.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
      if (type != WGPUErrorType_NoError) *static_cast<std::string*>(out) = std::string(qvtest::wgpu_text(message));
    };
    pop.userdata1 = &error;
    if (!device_->wait(wgpuDevicePopErrorScope(device_->device(), pop))) error = "error scope never popped";
    return error;
  }

  static inline std::unique_ptr<WebGpuTestDevice> device_;
  bool active_ = false;
};

}  // namespace shader_gpu
