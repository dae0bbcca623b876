// Placeholder texture cache hook: no texture objects are cached yet, so a
// rebind request has nothing to drop.
#include "kestrel/texture/replacement_cache.h"

namespace kestrel::gx {

void request_texture_rebind() {}

}  // namespace kestrel::gx
