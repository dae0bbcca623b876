// The executors of recorded draws: GX draws and EFB clears, with the pipeline
// binding and dynamic state they share with the pass's other commands.
#include "kestrel/gfx/draw_execution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/pipeline/binding_caches.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/recorder_services.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gx/draw_data.h"

namespace kestrel::gfx {
namespace {

// Compared by identity only, never dereferenced: pipelines outlive every
// pass, and the value is forgotten at the start of each pass.
WGPURenderPipeline g_boundPipeline = nullptr;

void bind_pipeline(WGPURenderPassEncoder encoder, WGPURenderPipeline pipeline) {
  // Many draws in a row may share a pipeline; this skips the repeated set. It holds only while
  // every bind on the encoder goes through here or is followed by forget_bound_pipeline.
  if (pipeline == g_boundPipeline) return;
  wgpuRenderPassEncoderSetPipeline(encoder, pipeline);
  g_boundPipeline = pipeline;
}

void draw(WGPURenderPassEncoder encoder, const gx::GXDrawData& d) {
  // A zero index count marks a draw without indices, which takes its length from vertexCount
  // instead.
  if (d.indexCount != 0) {
    wgpuRenderPassEncoderDrawIndexed(encoder, d.indexCount, d.instanceCount, 0, 0, 0);
  } else {
    wgpuRenderPassEncoderDraw(encoder, d.vertexCount, d.instanceCount, 0, 0);
  }
}

float unit(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }  // NaN becomes 0
float within(float v, float limit) { return std::fmin(std::fmax(v, 0.0f), limit); }

// The length from `start` that ends inside `limit`, even after rounding.
float length_within(float start, float length, float limit) {
  // The subtraction and the sum each round, so start + l can still land just past limit; the loop
  // then steps l down one float at a time. A start equal to limit gives 0.
  float l = within(length, limit - start);
  while (l > 0 && start + l > limit) l = std::nextafter(l, 0.0f);
  return l;
}

}  // namespace

void forget_bound_pipeline() { g_boundPipeline = nullptr; }

bool bind_single_pipeline(uint64_t key, WGPURenderPassEncoder encoder) {
  CompiledPipeline compiled;
  if (!find_compiled_pipeline(key, compiled)) return false;
  // A prepass needs two binds with a draw after each, which one bind here cannot give.
  if (compiled.prepass) Log.fatal("Prepass pipelines require individual binding");
  bind_pipeline(encoder, compiled.pipeline.get());
  return true;
}

ViewportRect viewport_rect(const ViewportCommand& v, uint32_t width, uint32_t height) {
  const float x = within(v.x, float(width)), y = within(v.y, float(height));
  // Near 0 and far 0.75 give the range 0.25 to 1. Near 0.8 and far 0.2 would come out inverted as
  // 0.8 to 0.2; the max below flattens that to the single depth 0.8.
  const float minDepth = unit(1.0f - v.far);
  return {x,
          y,
          length_within(x, v.width, float(width)),
          length_within(y, v.height, float(height)),
          minDepth,
          std::max(minDepth, unit(1.0f - v.near))};
}

ScissorCommand clamp_scissor(const ScissorCommand& s, uint32_t width, uint32_t height) {
  // The origin is clamped first so that the unsigned width - x cannot wrap. On a 640 wide target,
  // x 600 with width 100 leaves 40, and x 700 becomes 640 with width 0.
  const uint32_t x = std::min(s.x, width), y = std::min(s.y, height);
  return {x, y, std::min(width - x, s.width), std::min(height - y, s.height)};
}

void set_viewport(WGPURenderPassEncoder encoder, const ViewportCommand& viewport, uint32_t width, uint32_t height) {
  const ViewportRect r = viewport_rect(viewport, width, height);
  wgpuRenderPassEncoderSetViewport(encoder, r.x, r.y, r.width, r.height, r.minDepth, r.maxDepth);
}

void set_scissor(WGPURenderPassEncoder encoder, const ScissorCommand& scissor, uint32_t width, uint32_t height) {
  const ScissorCommand s = clamp_scissor(scissor, width, height);
  wgpuRenderPassEncoderSetScissorRect(encoder, s.x, s.y, s.width, s.height);
}

void render_gx_draw(const void* block, WGPURenderPassEncoder encoder) {
  gx::GXDrawData d;
  // Copied out because the untyped pointer promises no alignment for GXDrawData.
  std::memcpy(&d, block, sizeof(d));
  CompiledPipeline compiled;
  if (!find_compiled_pipeline(d.pipeline, compiled)) return;  // still compiling, or no pipeline could be made

  // Dynamic offsets go by position: the uniform range first, then the immediate range, matching
  // the bindings of group 1.
  const uint32_t offsets[2] = {d.uniformRange.offset, d.immediateRange.offset};
  wgpuRenderPassEncoderSetBindGroup(encoder, 1, gx_uniform_bind_group(), 2, offsets);
  if (d.textureBindGroup != 0) {
    if (const BindGroupRef textures = get_bind_group(d.textureBindGroup)) {
      wgpuRenderPassEncoderSetBindGroup(encoder, 2, textures.get(), 0, nullptr);
    }
  }
  // The range's offset is applied here, so draw() can pass 0 as the first index.
  wgpuRenderPassEncoderSetIndexBuffer(encoder, shared_resources()->indexBuffer.get(), WGPUIndexFormat_Uint16,
                                      d.indexRange.offset, d.indexRange.size);
  // -1 leaves the blend constant as it was; other values go into its alpha, so 128 becomes about
  // 0.502.
  if (d.dstAlpha != -1) {
    const WGPUColor constant{0.0, 0.0, 0.0, d.dstAlpha / 255.0};
    wgpuRenderPassEncoderSetBlendConstant(encoder, &constant);
  }
  // Both draws use the bind groups, index range and blend constant set above; only the pipeline
  // differs.
  if (compiled.prepass) {
    bind_pipeline(encoder, compiled.prepass.get());
    draw(encoder, d);
  }
  bind_pipeline(encoder, compiled.pipeline.get());
  draw(encoder, d);
}

// The clear's values travel as dynamic state: colour in the blend constant, depth in the viewport
// and the rectangle in the scissor, so no uniform data is bound here.
void render_efb_clear(const EfbClearData& clear, WGPURenderPassEncoder encoder, uint32_t targetWidth,
                      uint32_t targetHeight) {
  if (!bind_single_pipeline(clear.pipeline, encoder)) return;
  const WGPUColor color{clear.color[0], clear.color[1], clear.color[2], clear.color[3]};
  wgpuRenderPassEncoderSetBlendConstant(encoder, &color);
  // The triangle lies at depth 0: a viewport of one depth writes exactly it.
  const float depth = unit(clear.depth);
  // Set directly, since set_viewport would reverse the depth to 1 - depth.
  wgpuRenderPassEncoderSetViewport(encoder, 0, 0, float(targetWidth), float(targetHeight), depth, depth);
  // Negative values must become 0 before the cast: an x of -8 would turn into 4294967288, clamp to
  // the right edge and clear nothing.
  set_scissor(encoder,
              {uint32_t(std::max(clear.x, 0)), uint32_t(std::max(clear.y, 0)), uint32_t(std::max(clear.width, 0)),
               uint32_t(std::max(clear.height, 0))},
              targetWidth, targetHeight);
  wgpuRenderPassEncoderDraw(encoder, 3, 1, 0, 0);
}

}  // namespace kestrel::gfx
