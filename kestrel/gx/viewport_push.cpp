/*
 * Stores render-target viewports and scissors in GXState as the scaled values and passes them on
 * for recording, flagging uniforms when a viewport change affects them.
 */
#include "kestrel/gx/viewport_push.h"

#include <algorithm>

#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/processor_services.h"

namespace kestrel::gx {

void push_viewport(const Viewport& viewport) {
  GXState& g = g_gxState;
  const Viewport& old = g.scaledViewport;
  if (!(viewport.x == old.x) || !(viewport.width == old.width) || !(viewport.height == old.height))
    g.dirty |= kDirtyUniforms;
  g.scaledViewport = viewport;
  processor_services().record_viewport(viewport);
}

void push_scissor(const Scissor& scissor) {
  g_gxState.scaledScissor = scissor;
  processor_services().record_scissor(scissor);
}

void to_recorder_scissor(const Scissor& s, uint32_t out[4]) {
  const int64_t x0 = std::max<int64_t>(0, s.x), y0 = std::max<int64_t>(0, s.y);
  out[0] = uint32_t(x0);
  out[1] = uint32_t(y0);
  // Cutting the near edge keeps the far one: x -10 with width 100 becomes 0 and 90. The 64-bit sum
  // can't overflow, and a negative remainder becomes 0.
  out[2] = uint32_t(std::max<int64_t>(0, int64_t(s.x) + s.width - x0));
  out[3] = uint32_t(std::max<int64_t>(0, int64_t(s.y) + s.height - y0));
}

}  // namespace kestrel::gx
