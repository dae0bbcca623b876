#pragma once
// What the recorder calls in pipeline resolution (pipeline keys for the pass's
// layout) and in frame execution (the executors its Draw commands run). Until
// those exist, the bodies in recorder_services_placeholder.cpp resolve no
// pipeline and draw nothing.
#include <cstdint>

#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/render_pass.h"
#include "kestrel/gfx/render_target_layout.h"
#include "webgpu/webgpu.h"

namespace kestrel::gx {
struct PipelineConfig;
}

namespace kestrel::gfx {

// Recording thread. `wait` is the GX pipeline-wait flag.
uint64_t request_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout, uint8_t wait);
uint64_t request_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                                uint8_t wait);

// Render worker, inside the pass being encoded. `block` is a GX draw record.
void render_gx_draw(const void* block, WGPURenderPassEncoder encoder);
void render_efb_clear(const EfbClearData& clear, WGPURenderPassEncoder encoder, uint32_t targetWidth,
                      uint32_t targetHeight);

}  // namespace kestrel::gfx
