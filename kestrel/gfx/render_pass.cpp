/*
 * Answers questions about a pass record for the recorder: whether it does any work and so must be
 * encoded, and which format signature its pipelines need.
 */
#include "kestrel/gfx/render_pass.h"

namespace kestrel::gfx {

const char* command_type_name(uint32_t type) {
  static constexpr const char* kNames[] = {"SetViewport", "SetScissor", "Draw", "CustomDraw", "DebugMarker"};
  return type < std::size(kNames) ? kNames[type] : "";
}

bool RenderPass::empty() const {
  if (copyDestination || passSnapshot || depthSnapshot || normalSnapshot || hasDraws || clearDepth) return false;
  // A clear alone changes the target, so it counts as work.
  for (uint32_t i = 0; i < colorCount && i < colorAttachments.size(); ++i) {
    if (colorAttachments[i].clear) return false;
  }
  return true;
}

RenderTargetLayout render_target_layout(const RenderPass& pass) {
  RenderTargetLayout layout;
  layout.colorCount = pass.colorCount;
  for (uint32_t i = 0; i < pass.colorCount && i < layout.colorTargets.size(); ++i) {
    const ColorAttachment& a = pass.colorAttachments[i];
    layout.colorTargets[i] = {a.kind, a.format, a.size.width, a.size.height};
  }
  // Depth and stencil share one format field, so a pass using either reports it; 0 means it uses
  // neither.
  layout.depthFormat = pass.hasDepth || pass.hasStencil ? pass.depthFormat : 0;
  layout.sampleCount = pass.sampleCount;
  layout.compute_hash();
  return layout;
}

}  // namespace kestrel::gfx
