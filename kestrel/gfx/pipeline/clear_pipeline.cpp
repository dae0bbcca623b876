// EFB clear pipelines: one triangle over the whole target whose colour comes
// from the blend constant and whose depth comes from the viewport, so one
// pipeline serves every clear colour and depth.
#include <algorithm>

#include <fmt/format.h>

#include "kestrel/gfx/device_errors.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/first_report.h"
#include "kestrel/gfx/pipeline/pipeline_creation.h"
#include "kestrel/gfx/pipeline/pipeline_state_mapping.h"
#include "kestrel/gx/gx_log.h"

namespace kestrel::gfx {
namespace {

// The triangle's long edge runs from (-1, -3) to (3, 1) through the corner (1, -1), so the whole
// clip square is covered without a second triangle. Depth 0 maps to the viewport's minimum depth,
// which is how the viewport supplies the clear depth.
constexpr const char* kClearVertexStage = R"(struct VertexOutput {
    @builtin(position) pos: vec4f,
};
var<private> positions: array<vec2f, 3> = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
@vertex
fn vs_main(@builtin(vertex_index) vtxIdx: u32) -> VertexOutput {
    var out: VertexOutput;
    out.pos = vec4f(positions[vtxIdx], 0.0, 1.0);
    return out;
}
)";

// Normals are cleared together with depth, not with colour.
bool writes_normals(const clear::PipelineConfig& config, const RenderTargetLayout& layout, uint32_t target) {
  return config.clearDepth == 1 && layout.colorTargets[target].kind == RenderTargetKind_AuxiliaryNormal;
}

}  // namespace

// Declares an output only for what is cleared. The colour output is the constant 1.0, because the
// real colour arrives through blending, and cleared normals become zero.
std::string build_efb_clear_shader(const clear::PipelineConfig& config, const RenderTargetLayout& layout) {
  std::string fields, statements;
  if (config.clearColor != 0 || config.clearAlpha == 1) {
    fields += "    @location(0) color: vec4f,\n";
    statements += "    out.color = vec4f(1.0);\n";
  }
  for (uint32_t i = 0; i < std::min<uint32_t>(layout.colorCount, 8); ++i) {
    if (!writes_normals(config, layout, i)) continue;
    // The index names both location and field: target 2 adds "@location(2) normal2: vec4f".
    fields += fmt::format("    @location({0}) normal{0}: vec4f,\n", i);
    statements += fmt::format("    out.normal{} = vec4f(0.0);\n", i);
  }
  std::string source = kClearVertexStage;
  // WGSL does not allow a structure without members, so a clear of depth alone, without a normal
  // target, gets a fragment function that returns nothing.
  if (fields.empty()) return source + "\n@fragment\nfn fs_main() {\n}\n";
  return source + fmt::format(
                      "\nstruct FragmentOutput {{\n{0}}};\n@fragment\nfn fs_main() -> FragmentOutput {{\n"
                      "    var out: FragmentOutput;\n{1}    return out;\n}}\n",
                      fields, statements);
}

RenderPipelineRef create_efb_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout) {
  if (gpu::g_device == nullptr) return {};
  // Opened before the shader module so that errors from the module, the layout and the pipeline
  // all end up in one message.
  DeviceErrorScope scope;
  const ShaderModuleRef module = create_wgsl_module("EFB Clear Module", build_efb_clear_shader(config, layout));
  // The layout has no bind groups: the shader reads no resources.
  WGPUPipelineLayoutDescriptor layoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.label = gpu::label("EFB Clear Pipeline Layout");
  const PipelineLayoutRef pipelineLayout =
      PipelineLayoutRef::adopt(wgpuDeviceCreatePipelineLayout(gpu::g_device, &layoutDesc));

  // Target 0 takes the blend constant (the clear colour) whatever the shader writes.
  const WGPUBlendComponent constant{WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  const WGPUBlendState blend{constant, constant};
  WGPUColorTargetState targets[8];
  const uint32_t targetCount = color_targets(layout, map_write_mask(config.clearColor != 0, config.clearAlpha != 0),
                                             config.clearDepth == 1, targets);
  // A layout without colour targets leaves the array unfilled, so there is no entry to attach the
  // blend state to.
  if (targetCount > 0) targets[0].blend = &blend;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = gpu::label("fs_main");
  fragment.targetCount = targetCount;
  fragment.targets = targets;

  WGPUDepthStencilState depth = WGPU_DEPTH_STENCIL_STATE_INIT;
  depth.format = WGPUTextureFormat(layout.depthFormat);
  depth.depthWriteEnabled = config.clearDepth != 0 ? WGPUOptionalBool_True : WGPUOptionalBool_False;
  // A clear must replace whatever depth is there, nearer or farther, so no fragment may fail the
  // test.
  depth.depthCompare = WGPUCompareFunction_Always;

  const std::string label = fmt::format("EFB Clear Pipeline (color {}, alpha {}, depth {})",
                                        config.clearColor != 0, config.clearAlpha != 0, config.clearDepth != 0);
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = gpu::label(label.c_str());
  desc.layout = pipelineLayout.get();
  desc.vertex.module = module.get();
  desc.vertex.entryPoint = gpu::label("vs_main");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.cullMode = WGPUCullMode_None;
  // A zero depth format means the pass has no depth attachment, and the pipeline must then have no
  // depth state either.
  desc.depthStencil = layout.depthFormat != 0 ? &depth : nullptr;
  desc.multisample.count = layout.sampleCount;
  desc.fragment = &fragment;
  RenderPipelineRef pipeline = RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(gpu::g_device, &desc));
  // WebGPU returns a handle even when creation fails, so the error text and not the handle
  // decides. On failure the invalid pipeline is released on return and the caller gets a null
  // reference.
  const std::string error = scope.close();
  if (error.empty()) return pipeline;
  const std::string message = fmt::format("{} not created: {}; its clears are skipped", label, error);
  if (first_report(message)) gx::Log.error("{}", message);
  return {};
}

}  // namespace kestrel::gfx
