#pragma once
// What the recorder calls in frame execution: the executors its Draw commands
// run (draw_execution.cpp).
#include <cstdint>

#include "kestrel/gfx/render_pass.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// Render worker, inside the pass being encoded. `block` is a GX draw record.
void render_gx_draw(const void* block, WGPURenderPassEncoder encoder);
void render_efb_clear(const EfbClearData& clear, WGPURenderPassEncoder encoder, uint32_t targetWidth,
                      uint32_t targetHeight);

}  // namespace kestrel::gfx
