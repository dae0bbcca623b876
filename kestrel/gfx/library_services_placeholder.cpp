// Placeholder services of the entry points: no pipeline is pending and the
// texture cache keeps nothing to maintain.
#include "kestrel/gfx/library_services.h"

namespace kestrel::gfx {
size_t pending_pipeline_count() { return 0; }
}  // namespace kestrel::gfx

namespace kestrel::gx {
void texture_cache_end_frame() {}
}  // namespace kestrel::gx
