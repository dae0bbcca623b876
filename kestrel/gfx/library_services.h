#pragma once
// What the library's entry points call in pipeline resolution and the GX
// texture cache. Main thread. Until those subsystems exist, the bodies in
// library_services_placeholder.cpp do nothing.
#include <cstddef>

namespace kestrel::gfx {
// Pipeline configurations still queued or compiling.
size_t pending_pipeline_count();
}  // namespace kestrel::gfx

namespace kestrel::gx {
// Frame-end maintenance of the GX texture cache, after the FIFO drain.
void texture_cache_end_frame();
}  // namespace kestrel::gx
