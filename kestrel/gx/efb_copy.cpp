#include "kestrel/gx/efb_copy.h"

namespace kestrel::gx {

// Copy textures and pass recording are not in place yet: the request is
// accepted and nothing is recorded.
void copyEfbToTexture(uint64_t destination, bool clear) {}

}  // namespace kestrel::gx
