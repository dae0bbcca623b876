// Placeholder pipeline creation: no pipeline is made yet, so every compile
// ends without one and its draws are skipped.
#include "kestrel/gfx/pipeline/pipeline_creation.h"

namespace kestrel::gfx {

CompiledPipeline create_gx_pipeline(const gx::PipelineConfig&, const RenderTargetLayout&) { return {}; }
RenderPipelineRef create_efb_clear_pipeline(const clear::PipelineConfig&, const RenderTargetLayout&) { return {}; }

}  // namespace kestrel::gfx
