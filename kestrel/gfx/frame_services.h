#pragma once
// What the frame cycle calls in the pipeline, texture and readback subsystems
// at initialisation, frame begin and end, and shutdown.
#include <vector>

namespace kestrel::gfx {

class DeferredPipeline;

// After the shared bind-group layouts exist; main thread.
void initialize_gx_pipeline_layout();
// Right after it, so that the warm-up compiles while the rest is made; its
// failure is the core's.
bool initialize_pipeline_cache();
void shutdown_pipeline_cache();
// After recording began / ended; main thread.
void pipeline_cache_begin_frame();
void pipeline_cache_end_frame();
// Render worker, at the end of each frame's job.
void evict_stale_bind_groups();
void clear_binding_caches();
void release_gx_texture_state();

// The conversions' pipelines are made by the background builder (valid from
// initialize to shutdown).
namespace tex_copy_conv {
void initialize();
void shutdown();
std::vector<DeferredPipeline*> deferred_pipelines();
}  // namespace tex_copy_conv

namespace tex_palette_conv {
void initialize();
void shutdown();
std::vector<DeferredPipeline*> deferred_pipelines();
}  // namespace tex_palette_conv

namespace readback {
// The readback store and its GPU passes.
void initialize();
void shutdown();
}  // namespace readback

}  // namespace kestrel::gfx

namespace kestrel::texture {
void shutdown();
}  // namespace kestrel::texture
