#pragma once
// Pipeline binding and dynamic state for the commands of a pass being
// encoded. Render worker only; the last bound pipeline is a plain variable.
#include <cstdint>

#include "kestrel/gfx/render_pass.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// Forgets which pipeline the pass encoder has bound (a new pass, or after a
// host's custom draw that may have bound its own).
void forget_bound_pipeline();
// Binds the compiled pipeline of `key`; false when it is not compiled. Fatal
// for a pipeline with a prepass (those are bound by render_gx_draw).
bool bind_single_pipeline(uint64_t key, WGPURenderPassEncoder encoder);

// What set_viewport and set_scissor pass to WebGPU.
struct ViewportRect {
  float x, y, width, height, minDepth, maxDepth;
  bool operator==(const ViewportRect&) const = default;
};
ViewportRect viewport_rect(const ViewportCommand& viewport, uint32_t width, uint32_t height);
ScissorCommand clamp_scissor(const ScissorCommand& scissor, uint32_t width, uint32_t height);

// GX depth (near, far) becomes the reversed range (1 - far, 1 - near).
// Values WebGPU refuses, which would be fatal device errors (NaN, a rectangle
// reaching outside the width x height target, depths outside [0, 1] or
// inverted), are clamped into range.
void set_viewport(WGPURenderPassEncoder encoder, const ViewportCommand& viewport, uint32_t width, uint32_t height);
// Clamped to the target of width x height.
void set_scissor(WGPURenderPassEncoder encoder, const ScissorCommand& scissor, uint32_t width, uint32_t height);

}  // namespace kestrel::gfx
