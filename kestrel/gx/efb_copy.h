#pragma once
// EFB copy to texture, requested by the BP copy register. FIFO processor thread.
#include <cstdint>

namespace kestrel::gx {

// Copies the EFB source rectangle of GXState into the texture that stands for
// the host address destination, clearing the EFB afterwards when clear is set.
void copyEfbToTexture(uint64_t destination, bool clear);

}  // namespace kestrel::gx
