#pragma once
// Screenshot capture as the present job drives it: the pass that renders the
// frame with its post-processing into a readable buffer when a screenshot was
// requested, and the map of that buffer after the frame's submission. Render
// worker. Until capture exists, the bodies in screenshot_placeholder.cpp do
// nothing.
#include "kestrel/gfx/library_config.h"
#include "webgpu/webgpu.h"

namespace kestrel::gpu {

void screenshot_pass(WGPUCommandEncoder encoder, const PostProcessSettings& settings);
void map_screenshot();

}  // namespace kestrel::gpu
