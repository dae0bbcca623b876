#include "kestrel/gx/viewport.h"

#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {

// Until render-target scaling and pass recording exist, the mapped values are
// the logical ones and nothing is recorded.

namespace {
// NaN counts as a change.
bool same(float a, float b) { return a == b; }
}  // namespace

void set_viewport(const Viewport& viewport) {
  GXState& g = g_gxState;
  if (!same(viewport.x, g.viewport.x) || !same(viewport.width, g.viewport.width) ||
      !same(viewport.height, g.viewport.height))
    g.dirty |= kDirtyUniforms;
  g.viewport = viewport;
  g.scaledViewport = viewport;
}

void set_scissor(const Scissor& scissor) {
  g_gxState.scissor = scissor;
  g_gxState.scaledScissor = scissor;
}

}  // namespace kestrel::gx
