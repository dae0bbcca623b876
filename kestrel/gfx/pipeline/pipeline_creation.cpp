// GX render pipelines: the variant a configuration needs, its fixed-function
// states and the WebGPU pipeline over the generated shader.
#include "kestrel/gfx/pipeline/pipeline_creation.h"

#include <algorithm>

#include <fmt/format.h>

#include "kestrel/gfx/device_errors.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/first_report.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/pipeline/pipeline_state_mapping.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gx/gx_log.h"

namespace kestrel::gfx {
namespace {

// These two numbers become SrcAlpha and OneMinusSrcAlpha in map_blend_factor whichever side they
// stand on, so one test serves both factors.
bool is_source_alpha(uint32_t factor) { return factor == 4 || factor == 5; }

// Decides the depth write flag and also whether the auxiliary normal target is written, so normals
// change only together with depth. A variant with depthUpdate 0, such as the prepass, writes
// neither.
bool writes_depth(const gx::PipelineConfig& config, PipelineVariant variant) {
  return config.depthTest != 0 && variant.depthUpdate != 0;
}

RenderPipelineRef create_gx_render_pipeline(const GxPipelineStates& states, WGPUShaderModule module,
                                            const std::string& label) {
  WGPUColorTargetState targets[8];
  // `states` is const and its targets carry no blend pointer, so they are copied and the pointer
  // is set in the copy. It refers to `states.blend`, which has to stay alive until the create call
  // below returns.
  std::copy(std::begin(states.targets), std::end(states.targets), targets);
  targets[0].blend = &states.blend;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = gpu::label("fs_main");
  fragment.targetCount = states.targetCount;
  fragment.targets = targets;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = gpu::label(label.c_str());
  desc.layout = gx_pipeline_layout();
  desc.vertex.module = module;
  desc.vertex.entryPoint = gpu::label("vs_main");  // vertices are pulled from storage buffers
  desc.primitive = states.primitive;
  desc.depthStencil = states.hasDepth ? &states.depthStencil : nullptr;
  desc.multisample = states.multisample;
  desc.fragment = &fragment;
  return RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(gpu::g_device, &desc));
}

}  // namespace

// Example: blendMode 1 with factors 4 and 5, all updates 1, dstAlpha 128 and two colour targets
// gives a ConstantDstAlpha prepass with updates 0, 1, 0 and a Plain main pass with updates 1, 0,
// 1. With one colour target and dual-source support the same configuration is a single DualSource
// pipeline.
VariantChoice choose_variants(const gx::PipelineConfig& config, const RenderTargetLayout& layout, bool dualSource) {
  VariantChoice choice;
  choice.main = {PipelineVariant_Plain, config.colorUpdate, config.alphaUpdate, config.depthUpdate};
  // A dstAlpha of -1 means no constant alpha, in which case map_blend_state lets alpha follow the
  // colour blend. 0 keeps the Plain shader too, although its alpha blend state is still the
  // constant one.
  if (config.alphaUpdate != 1 || config.dstAlpha == -1 || config.dstAlpha == 0) return choice;
  const bool blendsBySourceAlpha =
      config.blendMode == 1 && (is_source_alpha(config.blendSrcFactor) || is_source_alpha(config.blendDstFactor));
  // Here no colour result depends on the shader's alpha, so that output is free to carry the
  // constant and one pipeline is enough.
  if (config.colorUpdate == 0 || !blendsBySourceAlpha) {
    choice.main.kind = PipelineVariant_ConstantDstAlpha;
  } else if (dualSource && layout.colorCount == 1) {
    choice.main.kind = PipelineVariant_DualSource;
  } else {
    // The prepass writes the constant alpha alone; the main pass blends colour
    // by the shader's alpha and leaves alpha alone.
    choice.needsPrepass = true;
    // Depth stays unwritten here: otherwise the main pass, drawing the same geometry, would test
    // against its own depth and a strict compare would reject it.
    choice.prepass = {PipelineVariant_ConstantDstAlpha, 0, config.alphaUpdate, 0};
    choice.main.alphaUpdate = 0;
  }
  return choice;
}

uint32_t color_targets(const RenderTargetLayout& layout, WGPUColorWriteMask target0Mask, bool normalsWritten,
                       WGPUColorTargetState (&targets)[8]) {
  // The cap keeps the loop inside the eight-element array; entries past the returned count are
  // left as they were.
  const uint32_t count = std::min<uint32_t>(layout.colorCount, 8);
  for (uint32_t i = 0; i < count; ++i) {
    WGPUColorTargetState& t = targets[i] = WGPU_COLOR_TARGET_STATE_INIT;
    t.format = WGPUTextureFormat(layout.colorTargets[i].format);
    const bool normals = layout.colorTargets[i].kind == RenderTargetKind_AuxiliaryNormal && normalsWritten;
    // An unwritten target is still listed with its format, because a WebGPU pipeline has to match
    // the attachments of the pass it is used in.
    t.writeMask = normals ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
  }
  // Comes after the loop so that it replaces whatever mask the loop gave target 0, whatever that
  // target's kind.
  if (count > 0) targets[0].writeMask = target0Mask;
  return count;
}

// Mapping goes on after a bad value, using fallbacks, so the returned states look complete even
// when `error` is set.
GxPipelineStates gx_pipeline_states(const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                                    PipelineVariant variant, bool coreFeatures, std::string& error) {
  GxPipelineStates s;
  s.primitive.topology = WGPUPrimitiveTopology_TriangleList;  // lines and points are quads built by the shader
  s.primitive.frontFace = WGPUFrontFace_CW;
  s.primitive.cullMode = map_cull_mode(config.cullMode, error);

  s.hasDepth = layout.depthFormat != 0;
  if (s.hasDepth) {
    WGPUDepthStencilState& d = s.depthStencil;
    d.format = WGPUTextureFormat(layout.depthFormat);
    d.depthWriteEnabled = writes_depth(config, variant) ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    // With the test off depthFunc is never mapped, so an invalid value there does not fail the
    // pipeline.
    d.depthCompare = config.depthTest != 0 ? map_depth_compare(config.depthFunc, error) : WGPUCompareFunction_Always;
    // Both bias terms change sign to go with the reversed comparisons of map_depth_compare. A
    // depthBias of 1.5 becomes -1.5 and is rounded away from zero to -2.
    d.depthBias = depth_bias_to_int(-config.depthBias);
    d.depthBiasSlopeScale = -config.depthBiasSlope;
    // Without the core feature set WebGPU requires a bias clamp of zero and rejects the pipeline
    // otherwise.
    d.depthBiasClamp = coreFeatures ? config.depthBiasClamp : 0.0f;
  }

  s.multisample.count = layout.sampleCount;  // alpha to coverage is done in the shader

  s.targetCount = color_targets(layout, map_write_mask(variant.colorUpdate, variant.alphaUpdate),
                                writes_depth(config, variant), s.targets);
  s.blend = map_blend_state(config.blendMode, config.blendSrcFactor, config.blendDstFactor, config.logicOp,
                            config.dstAlpha, variant.kind == PipelineVariant_DualSource, error);
  return s;
}

RenderPipelineRef create_gx_pipeline_variant(const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                                             uint64_t key, PipelineVariant variant, const char* name) {
  std::string error;
  const GxPipelineStates states =
      gx_pipeline_states(config, layout, variant, gpu::g_features.coreFeaturesAndLimits, error);
  // A state without a WebGPU form ends the attempt before the device or the shader generator is
  // involved.
  if (!error.empty()) {
    if (first_report(error)) {
      gx::Log.error("GX pipeline not created: {}; draws with this configuration are skipped", error);
    }
    return {};
  }
  // Opened before the module and closed after the pipeline, because WebGPU reports validation
  // errors through scopes and still hands back a non-null object. A null check alone would let an
  // invalid pipeline through.
  DeviceErrorScope scope;
  const ShaderModuleRef module = create_shader_module(config.shaderConfig, layout, variant.kind);
  RenderPipelineRef pipeline;
  if (module) pipeline = create_gx_render_pipeline(states, module.get(), fmt::format("GX Pipeline {:x} {}", key, name));
  const std::string deviceError = scope.close();
  if (deviceError.empty()) return pipeline;
  const std::string message = fmt::format("GX pipeline {:x} {} not created: {}; its draws are skipped", key, name,
                                          deviceError);
  if (first_report(message)) gx::Log.error("{}", message);
  return {};
}

CompiledPipeline create_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout) {
  if (gpu::g_device == nullptr) return {};  // recording without a device: nothing is ever drawn
  // The same key resolve_pipeline computes for a GX configuration, needed here only for labels and
  // log lines.
  const uint64_t key = pipeline_key(config_hash(ShaderType::GX, &config, sizeof(config)), layout);
  const VariantChoice choice = choose_variants(config, layout, gpu::g_features.dualSourceBlending);
  CompiledPipeline compiled;
  // Both pipelines or neither: a draw missing one of them would leave alpha or colour unwritten,
  // so either failure returns an empty result.
  if (choice.needsPrepass) {
    compiled.prepass = create_gx_pipeline_variant(config, layout, key, choice.prepass, "alpha");
    if (!compiled.prepass) return {};
  }
  compiled.pipeline = create_gx_pipeline_variant(config, layout, key, choice.main, "main");
  if (!compiled.pipeline) return {};
  return compiled;
}

}  // namespace kestrel::gfx
