#pragma once
// Entry points of the viewport and scissor mapping used by the XF viewport and
// BP scissor decoders. FIFO processor thread only.
#include "kestrel/gx/gx_records.h"

namespace kestrel::gx {

// Stores the logical viewport (uniforms dirty when x, width or height moved),
// maps it to render-target pixels and pushes it.
void set_viewport(const Viewport& viewport);
// Stores the logical scissor, maps it to render-target pixels and pushes it.
void set_scissor(const Scissor& scissor);

}  // namespace kestrel::gx
