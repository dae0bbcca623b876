#pragma once
// The GX viewport and scissor as the game set them (logical, in EFB pixels),
// mapped to the pixels of the current render target by the viewport mode and
// recorded into the current pass. FIFO processor thread only.
#include <cstdint>

#include "kestrel/gx/gx_records.h"

namespace kestrel::gx {

struct LogicalSize {
  uint32_t width, height;
};
// The size GX coordinates refer to: the offscreen target while an offscreen
// pass is recorded, else the EFB of the render mode.
LogicalSize get_logical_viewport_size();

// Logical to render-target pixels: scaled by target / logical size, unchanged
// in Native mode or while either size has a zero side. The depth range stays.
Viewport scale_viewport(const Viewport& viewport);
// The mapped rectangle lies inside the target and covers every target pixel
// the logical one touches.
Scissor scale_scissor(const Scissor& scissor);

// Stores the logical viewport (uniforms dirty when any of its values moved),
// maps it and pushes it.
void set_viewport(const Viewport& viewport);
// Stores the logical scissor, maps it and pushes it.
void set_scissor(const Scissor& scissor);

}  // namespace kestrel::gx
