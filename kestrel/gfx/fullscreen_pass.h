#pragma once
// What the copy and palette conversions, the EFB clear and presentation share:
// WGSL modules, one-layout pipelines that draw one triangle over a single
// colour target, and the passes that draw into one. Made on the main thread;
// passes encoded on the render worker.
#include <cstddef>
#include <string_view>

#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

ShaderModuleRef create_wgsl_module(const char* label, std::string_view wgsl);
BindGroupLayoutRef create_bind_group_layout(const char* label, const WGPUBindGroupLayoutEntry* entries,
                                            size_t count);
// Triangle list, no culling, no depth, one sample, `format` written whole
// without blending; entry points "vs_main" and `fragmentEntry`.
RenderPipelineRef create_fullscreen_pipeline(const char* label, WGPUShaderModule module,
                                             WGPUBindGroupLayout layout, WGPUTextureFormat format,
                                             const char* fragmentEntry = "fs_main");
// A render pass with one colour attachment, `target`, stored; Clear clears to
// transparent black.
RenderPassEncoderRef begin_single_target_pass(WGPUCommandEncoder encoder, const char* label,
                                              WGPUTextureView target, WGPULoadOp load);
// One pass into `target` (cleared to zero, stored): pipeline, group 0, three vertices.
void encode_fullscreen_pass(WGPUCommandEncoder encoder, const char* label, WGPUTextureView target,
                            WGPURenderPipeline pipeline, WGPUBindGroup group);
BindGroupRef create_bind_group(WGPUBindGroupLayout layout, const WGPUBindGroupEntry* entries, size_t count);
// Clamped to the edge, `filter` within a level, the nearest level, levels 0 to 32.
SamplerRef create_sampler(const char* label, WGPUFilterMode filter);

// One triangle over the target: positions (-1, 1), (-1, -3), (3, 1) with
// texture coordinates (0, 0), (0, 2), (2, 0) in `uv`.
inline constexpr std::string_view kFullscreenTriangle = R"(
struct VertexOut {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
}
fn fullscreen_vertex(index: u32) -> VertexOut {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  var coords = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));
  var out: VertexOut;
  out.position = vec4f(positions[index], 0.0, 1.0);
  out.uv = coords[index];
  return out;
}
)";

}  // namespace kestrel::gfx
