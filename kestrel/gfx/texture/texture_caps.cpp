#include "kestrel/gfx/texture/texture_caps.h"

namespace kestrel::gfx {

// The graphics core's adapter feature record is not in the tree yet; until it
// is, report neither feature, which takes the CPU paths that always work.
TextureCaps current_texture_caps() { return {}; }

}  // namespace kestrel::gfx
