#pragma once
// Viewport and scissor already in render-target pixels, as the extension
// commands give them: stored as the mapped values and recorded into the
// current pass. FIFO processor thread only.
#include "kestrel/gx/gx_records.h"

namespace kestrel::gx {

// Marks the uniforms dirty when x, width or height moved (NaN counts as a move).
void push_viewport(const Viewport& viewport);
void push_scissor(const Scissor& scissor);

// The recorder's unsigned form of a scissor: a rectangle reaching left of or
// above the target is cut at its edge.
void to_recorder_scissor(const Scissor& scissor, uint32_t out[4]);

}  // namespace kestrel::gx
