// Placeholder subsystem hooks of the frame cycle: no pipeline cache, bind-group
// cache, copy or palette converters or texture cache yet.
#include "kestrel/gfx/frame_services.h"

namespace kestrel::gfx {

void initialize_gx_pipeline_layout() {}
bool initialize_pipeline_cache() { return true; }
void shutdown_pipeline_cache() {}
void pipeline_cache_begin_frame() {}
void pipeline_cache_end_frame() {}
void evict_stale_bind_groups() {}
void clear_binding_caches() {}
void release_gx_texture_state() {}

namespace tex_copy_conv {
void initialize() {}
void shutdown() {}
}  // namespace tex_copy_conv

namespace tex_palette_conv {
void initialize() {}
void shutdown() {}
}  // namespace tex_palette_conv

}  // namespace kestrel::gfx
