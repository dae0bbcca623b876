// Placeholder services of the entry points: the texture cache keeps nothing
// to maintain.
#include "kestrel/gfx/library_services.h"

namespace kestrel::gx {
void texture_cache_end_frame() {}
}  // namespace kestrel::gx
