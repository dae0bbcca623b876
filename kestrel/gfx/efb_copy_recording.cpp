// What seals the current pass because its result is needed: EFB copies (with
// their clears) and readbacks of the EFB; and palette conversions, which the
// executor runs before a pass.
#include <algorithm>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/readback_job.h"
#include "kestrel/gfx/recorder.h"

namespace kestrel::gfx {

namespace {

// The copy's uniform block: the source rectangle in target-relative units and
// whether the EFB pixel format needs conversion.
struct CopyUniform {
  float rect[4];
  uint32_t convertFormat;
  // Pads the block from 20 bytes to 32, as uniform blocks are laid out in steps of 16.
  uint32_t zero[3];
};
static_assert(sizeof(CopyUniform) == 32);

// A pass without draws still changes its targets when it clears one, so push_job has to ask.
bool any_attachment_clears(const RenderPass& pass) {
  for (uint32_t i = 0; i < pass.colorCount; ++i) {
    if (pass.colorAttachments[i].clear) return true;
  }
  return false;
}

}  // namespace

namespace detail {

// Splits the clear that follows a copy between the next pass's load ops, which cover a whole
// target, and a draw for the rest.
CopyClearPlan plan_copy_clears(const int32_t rect[4], uint32_t width, uint32_t height, bool clearColor,
                               bool clearAlpha, bool clearDepth) {
  // 64 bits keep the sum of origin and size from overflowing, and x0 as the lower bound of x1
  // keeps the width from going negative. An x of -10 with width 50 becomes 0 with width 40.
  const int64_t x0 = std::clamp<int64_t>(rect[0], 0, width);
  const int64_t y0 = std::clamp<int64_t>(rect[1], 0, height);
  const int64_t x1 = std::clamp<int64_t>(int64_t(rect[0]) + rect[2], x0, width);
  const int64_t y1 = std::clamp<int64_t>(int64_t(rect[1]) + rect[3], y0, height);
  CopyClearPlan plan;
  plan.rect[0] = int32_t(x0);
  plan.rect[1] = int32_t(y0);
  plan.rect[2] = int32_t(x1 - x0);
  plan.rect[3] = int32_t(y1 - y0);
  plan.full = x0 == 0 && y0 == 0 && x1 == width && y1 == height;
  // A load op overwrites all four channels, so it serves only when colour and alpha are both
  // cleared, over the full target.
  plan.loadClear = clearColor && clearAlpha && plan.full;
  // What the load ops do not cover is cleared by a draw over the clamped rectangle.
  const bool need = (clearColor ? !plan.loadClear : clearAlpha) || (clearDepth && !plan.full);
  plan.clearDraw = need && x1 > x0 && y1 > y0;
  // loadClear implies both flags, so the inequality leaves to the draw just what the load op did
  // not take. A full clear of colour without alpha has loadClear false, and the draw then writes
  // colour only.
  plan.config.clearColor = clearColor != plan.loadClear;
  plan.config.clearAlpha = clearAlpha != plan.loadClear;
  plan.config.clearDepth = clearDepth && !plan.full;
  return plan;
}

}  // namespace detail

void record_efb_copy(std::shared_ptr<TextureRef> destination, const int32_t rect[4], bool clearColor,
                     bool clearAlpha, bool clearDepth, const float clearColorValue[4], float clearDepthValue,
                     uint32_t copyFormat, uint32_t pixelFormat) {
  detail::RecordingState& r = detail::recording();
  RenderPass* pass = detail::current_pass();
  if (pass == nullptr) {
    Log.warn("record_efb_copy: called outside an active render pass");
    return;
  }
  pass->copyDestination = std::move(destination);
  std::copy(rect, rect + 4, pass->copyRect);
  pass->copyFormat = copyFormat;
  pass->pixelFormat = pixelFormat;

  const uint32_t width = pass->colorAttachments[0].size.width;
  const uint32_t height = pass->colorAttachments[0].size.height;
  // The rectangle goes in as given, not clamped: x 320 on a 640 wide target is 0.5, and one
  // reaching outside gives values beyond 0 to 1. The clear below uses the clamped one.
  const CopyUniform uniform{{float(rect[0]) / float(width), float(rect[1]) / float(height),
                             float(rect[2]) / float(width), float(rect[3]) / float(height)},
                            pixelFormat != 1 ? 1u : 0u,
                            {}};
  pass->copyUniform = push_uniform(&uniform, sizeof(uniform));
  close_pass(r.currentPassIndex);

  const detail::CopyClearPlan plan =
      detail::plan_copy_clears(rect, width, height, clearColor, clearAlpha, clearDepth);
  // Built from the pass just closed, before open_pass makes another one current.
  RenderPass next = detail::follow_on_pass(*pass, r.offscreenActive ? "Offscreen" : "EFB");
  next.depthClearValue = clearDepthValue;
  next.clearDepth = plan.full && clearDepth;
  // A full depth clear takes the auxiliary normals with it; a partial one is left to the draw and
  // does not set their load clear.
  if (next.clearDepth) {
    for (ColorAttachment& attachment : next.colorAttachments) {
      if (attachment.kind == RenderTargetKind_AuxiliaryNormal) attachment.clear = true;
    }
  }
  if (plan.loadClear) {
    next.colorAttachments[0].clear = true;
    std::copy(clearColorValue, clearColorValue + 4, next.colorAttachments[0].clearColor.begin());
  }
  detail::open_pass(std::move(next));

  // Comes after open_pass, because the pipeline is chosen for the current pass and the draw must
  // land in the new one.
  if (plan.clearDraw) {
    EfbClearData clear{};
    clear.pipeline = clear_pipeline_for_current_pass(plan.config);
    std::copy(clearColorValue, clearColorValue + 4, clear.color);
    clear.depth = clearDepthValue;
    // Fills x, y, width and height in one copy, so these four must stay adjacent and in this order
    // in EfbClearData.
    std::copy(std::begin(plan.rect), std::end(plan.rect), &clear.x);
    push_clear_draw(clear);
  }
  // Comes last because the clear draw sets a viewport and scissor of its own when it is executed,
  // which later draws must not inherit.
  detail::restore_viewport_and_scissor();
}

void push_palette_conversion(PaletteConversion conversion) {
  const detail::RecordingState& r = detail::recording();
  RenderPass* pass = detail::current_pass();
  if (pass == nullptr) {
    Log.warn("push_palette_conversion: called outside an active render pass");
    return;
  }
  if (pass->sealed) Log.fatal("Attempted to append palette conversion to sealed render pass {}", r.currentPassIndex);
  pass->paletteConversions.push_back(std::move(conversion));
}

}  // namespace kestrel::gfx

namespace kestrel::gfx::readback {

bool push_job(std::shared_ptr<Job> job, bool captureEfb) {
  detail::RecordingState& r = detail::recording();
  RenderPass* pass = detail::current_pass();
  if (pass == nullptr || !job) return false;
  if (captureEfb) {
    if (r.offscreenActive) return false;
    // The views are taken from the pass before it may be closed and followed by another.
    job->depthView = pass->depthCopyView;
    job->colorView = pass->copySourceView;
    // Work of this pass reaches the targets only once the pass is encoded; a
    // pass that did nothing leaves them as the earlier passes stored them.
    if (pass->hasDraws || pass->clearDepth || any_attachment_clears(*pass)) {
      close_pass(r.currentPassIndex);
      detail::continue_efb_pass(*pass);
    }
  }
  // Queued after any close above, so that the job follows the pass whose result it reads. Without
  // captureEfb the current pass simply stays open.
  detail::FramePacket& packet = *r.currentPacket;
  packet.readbackJobs.push_back(std::move(job));
  // Taken before the push, so it is the index the new op will have.
  const auto opIndex = uint32_t(packet.ops.size());
  packet.ops.push_back(
      detail::make_op(packet, detail::OpKind_ReadbackJob, uint32_t(packet.readbackJobs.size() - 1)));
  detail::enqueue_op(packet, opIndex);
  return true;
}

TargetInfo recording_target_info() {
  const detail::RecordingState& r = detail::recording();
  const RenderPass* pass = detail::current_pass();
  if (pass == nullptr) return {};
  return {true, r.offscreenActive, pass->colorAttachments[0].size.width, pass->colorAttachments[0].size.height};
}

}  // namespace kestrel::gfx::readback
