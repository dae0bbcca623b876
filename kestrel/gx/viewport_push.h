#pragma once
// Viewport and scissor already in render-target pixels, as the extension
// commands give them: stored as the mapped values and recorded into the
// current pass. FIFO processor thread only.
#include "kestrel/gx/gx_records.h"

namespace kestrel::gx {

// Marks the uniforms dirty when x, width or height moved (NaN counts as a move).
void push_viewport(const Viewport& viewport);
void push_scissor(const Scissor& scissor);

}  // namespace kestrel::gx
