#pragma once
// EFB copy to texture, requested by the BP copy register: the source rectangle
// and the copy size scaled to the render target, the texture that stands for
// the destination address, and the copy with its clears recorded into the
// frame. FIFO processor thread.
#include <cstdint>

namespace kestrel::gx {

struct CopySize {
  uint32_t width, height;
};
// The GX copy size in render-target pixels: scaled like the viewport (a side
// never below 1), unchanged in Native mode or while a size has a zero side.
CopySize scaleCopySize(uint32_t width, uint32_t height);

// Copies GXState's copy source into the texture for the host address
// `destination`, clearing the EFB afterwards when `clear` is set.
void copyEfbToTexture(uint64_t destination, bool clear);

}  // namespace kestrel::gx
