// The GX state's side of what the recorder reads: clear values, the logical
// viewport and scissor mapped to the frame's target, the pipeline-wait flag
// and the per-frame array ranges.
#include <algorithm>

#include "kestrel/gfx/recorder_gx_inputs.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/viewport.h"
#include "kestrel/gx/viewport_push.h"

namespace kestrel::gfx {

using gx::g_gxState;

GxFrameStart gx_frame_start() {
  const gx::GXState& g = g_gxState;
  GxFrameStart start{};
  std::copy(std::begin(g.clearColor), std::end(g.clearColor), start.clearColor);
  start.clearDepth = g.clearDepth & 0xFFFFFF;
  const gx::Viewport v = gx::scale_viewport(g.viewport);
  const float viewport[6] = {v.x, v.y, v.width, v.height, v.near, v.far};
  std::copy(std::begin(viewport), std::end(viewport), start.viewport);
  gx::to_recorder_scissor(gx::scale_scissor(g.scissor), start.scissor);
  return start;
}

uint8_t gx_pipeline_wait() { return g_gxState.pipelineWaitBlocking; }

void gx_forget_array_ranges() {
  for (gx::HostArray& array : g_gxState.arrays) array.storageRange = 0;
}

}  // namespace kestrel::gfx
