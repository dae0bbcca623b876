// Placeholder subsystem hooks of the frame cycle: no copy or palette
// converters or texture cache yet.
#include "kestrel/gfx/frame_services.h"

namespace kestrel::gfx {

namespace tex_copy_conv {
void initialize() {}
void shutdown() {}
}  // namespace tex_copy_conv

namespace tex_palette_conv {
void initialize() {}
void shutdown() {}
}  // namespace tex_palette_conv

}  // namespace kestrel::gfx
