#pragma once
// GX pixel-engine state in WebGPU terms: depth compare, blending, write masks,
// culling and depth bias. Depth is reversed on the GPU, so every ordering of a
// depth compare flips. Pure; any thread.
//
// A value without a WebGPU form (a corrupt cached configuration, a logic op
// other than clear, copy and no-op, GX cull mode 3 "cull all") yields a
// harmless stand-in and leaves the first such value's message in `error`: the
// caller makes no pipeline, so the draws that need it are skipped.
#include <cstdint>
#include <string>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// GX compare 0 to 7 (never, less, equal, lequal, greater, nequal, gequal, always).
WGPUCompareFunction map_depth_compare(uint32_t gxCompare, std::string& error);
// GX factor 0 to 7; colour factors 2 and 3 read the other side's colour.
WGPUBlendFactor map_blend_factor(uint32_t gxFactor, bool destination, std::string& error);
// GX blend mode 0 none, 1 blend, 2 logic, 3 subtract. The alpha component
// writes the blend constant when `dstAlpha` is not -1; `dualSource` turns the
// source-alpha factors into second-source ones.
WGPUBlendState map_blend_state(uint32_t mode, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp,
                               int32_t dstAlpha, bool dualSource, std::string& error);
WGPUColorWriteMask map_write_mask(bool color, bool alpha);
// GX cull mode 0 none, 1 front, 2 back.
WGPUCullMode map_cull_mode(uint32_t gxCullMode, std::string& error);
// Rounded away from zero.
int32_t depth_bias_to_int(float bias);

}  // namespace kestrel::gfx
