// Placeholder hand-over of stored configurations: until pipeline resolution
// exists, loaded configurations are counted by the loader and dropped here.
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"

namespace kestrel::gfx {

void remember_stored_config(uint8_t, const uint8_t*, size_t, uint32_t) {}

}  // namespace kestrel::gfx
