// Placeholder pipeline requests and draw executors: no pipeline is resolved
// (key 0) and recorded draws encode nothing until pipeline resolution and frame
// execution exist.
#include "kestrel/gfx/recorder_services.h"

namespace kestrel::gfx {

uint64_t request_gx_pipeline(const gx::PipelineConfig&, const RenderTargetLayout&, uint8_t) { return 0; }
uint64_t request_clear_pipeline(const clear::PipelineConfig&, const RenderTargetLayout&, uint8_t) { return 0; }
void render_gx_draw(const void*, WGPURenderPassEncoder) {}
void render_efb_clear(const EfbClearData&, WGPURenderPassEncoder, uint32_t, uint32_t) {}

}  // namespace kestrel::gfx
