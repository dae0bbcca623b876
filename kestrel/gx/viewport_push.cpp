#include "kestrel/gx/viewport_push.h"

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

}  // namespace kestrel::gx
