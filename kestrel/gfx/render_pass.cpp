#include "kestrel/gfx/render_pass.h"

namespace kestrel::gfx {

const char* command_type_name(uint32_t type) {
  static constexpr const char* kNames[] = {"SetViewport", "SetScissor", "Draw", "CustomDraw", "DebugMarker"};
  return type < std::size(kNames) ? kNames[type] : "";
}

bool RenderPass::empty() const {
  if (copyDestination || passSnapshot || depthSnapshot || normalSnapshot || hasDraws || clearDepth) return false;
  for (uint32_t i = 0; i < colorCount && i < colorAttachments.size(); ++i) {
    if (colorAttachments[i].clear) return false;
  }
  return true;
}

}  // namespace kestrel::gfx
