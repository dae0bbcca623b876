// The recorder's frame and pass lifecycle: the first "EFB" pass of a frame,
// continuation passes, passes of a host's own, and the end of recording.
#include "kestrel/gfx/recorder.h"

#include <algorithm>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/offscreen.h"
#include "kestrel/gfx/recorder_gx_inputs.h"
#include "kestrel/gfx/shared_resources.h"

namespace kestrel::gfx {
}  // namespace kestrel::gfx

namespace kestrel::gfx::detail {

namespace {

// Room reserved in a continuation pass so that it rarely reallocates.
constexpr size_t kContinuationCommands = 2048;
// A starting capacity, not a limit: the command list still grows past it.
constexpr size_t kHostPassCommands = 128;

TextureViewRef share(WGPUTextureView view) { return TextureViewRef::share(view); }
TextureRefHandle share(WGPUTexture texture) { return TextureRefHandle::share(texture); }

}  // namespace

// One state for the whole recorder, made on first use. No lock guards it, so recording must not
// run on two threads at once.
RecordingState& recording() {
  static RecordingState state;
  return state;
}

// Null outside a frame and when the index names no pass, as after close_current_pass. Fetch the
// pointer again after open_pass, whose push_back can move the passes.
RenderPass* current_pass() {
  RecordingState& r = recording();
  if (r.currentPacket == nullptr || r.currentPassIndex >= r.currentPacket->passes.size()) return nullptr;
  return &r.currentPacket->passes[r.currentPassIndex];
}

// Fills in only the targets; clear values and commands are left to the caller. Attachment 0 is the
// main colour and each later one has to be the scene normals, the only auxiliary target with a
// texture here.
void bind_efb_targets(RenderPass& pass) {
  const RenderTargetLayout layout = efb_render_target_layout();
  const gpu::TextureWithSampler& main = gpu::g_renderTexture;
  const gpu::TextureWithSampler& resolve = gpu::g_resolveTexture;
  const gpu::TextureWithSampler& normals = gpu::g_sceneNormals;
  pass.colorCount = layout.colorCount;
  ColorAttachment& first = pass.colorAttachments[0];
  first.kind = RenderTargetKind_Main;
  first.format = layout.colorTargets[0].format;
  first.size = main.size;
  first.view = share(main.view);
  // Only a multisampled main target is resolved; with one sample the resolve target stays empty.
  first.resolveTarget = layout.sampleCount >= 2 && resolve.view ? share(resolve.view) : TextureViewRef{};
  for (uint32_t i = 1; i < layout.colorCount; ++i) {
    if (layout.colorTargets[i].kind != RenderTargetKind_AuxiliaryNormal) {
      Log.fatal("Scene render-target attachment {} has no backing texture", i);
    }
    ColorAttachment& attachment = pass.colorAttachments[i];
    attachment.kind = RenderTargetKind_AuxiliaryNormal;
    attachment.format = layout.colorTargets[i].format;
    attachment.size = normals.size;
    attachment.view = share(normals.view);
  }
  pass.depthView = share(gpu::g_depthTexture.view);
  pass.depthFormat = layout.depthFormat;
  // Copies read a single-sampled image: at 4 samples that is the resolve texture, at 1 the main
  // texture itself.
  const gpu::TextureWithSampler& source = layout.sampleCount > 1 ? resolve : main;
  pass.copySourceTexture = share(source.texture);
  pass.copySourceView = share(source.view);
  pass.depthCopyView = share(gpu::g_depthTexture.view);
  pass.normalsTexture = share(normals.texture);
  pass.sampleCount = layout.sampleCount;
  pass.hasDepth = true;
  pass.hasStencil = false;
}

// Takes over the targets and formats of `closed` but none of its commands, so a pass can be split,
// for instance around work that has to run between two passes.
RenderPass follow_on_pass(const RenderPass& closed, const char* label) {
  RenderPass next;
  next.label = label;
  next.colorAttachments = closed.colorAttachments;
  next.colorCount = closed.colorCount;
  // Covers the whole array, not just colorCount entries. With the load left to the clear flag and
  // the flag off, the new pass goes on from what is already drawn; clearDepth below does the same
  // for depth.
  for (ColorAttachment& attachment : next.colorAttachments) {
    attachment.loadOp = AttachmentLoad_FromClearFlag;
    attachment.clear = false;
  }
  next.depthView = closed.depthView;
  next.depthFormat = closed.depthFormat;
  next.copySourceTexture = closed.copySourceTexture;
  next.copySourceView = closed.copySourceView;
  next.depthCopyView = closed.depthCopyView;
  next.normalsTexture = closed.normalsTexture;
  next.sampleCount = closed.sampleCount;
  next.hasDepth = closed.hasDepth;
  next.hasStencil = closed.hasStencil;
  next.clearDepth = false;
  next.commands.reserve(kContinuationCommands);
  return next;
}

// Needs a current packet. It only moves the index to the new pass and does not close the previous
// one, so callers close that first.
void open_pass(RenderPass&& pass) {
  RecordingState& r = recording();
  r.currentPacket->passes.push_back(std::move(pass));
  r.currentPassIndex = uint32_t(r.currentPacket->passes.size() - 1);
}

// A WebGPU render pass starts with viewport and scissor covering the whole target and inherits
// nothing from the pass before, so each pass opened here records the current state as its first
// commands.
void restore_viewport_and_scissor() {
  RecordingState& r = recording();
  RenderPass& pass = r.currentPacket->passes[r.currentPassIndex];
  Command viewport{CommandType_SetViewport, {}};
  // Writes the whole array through the address of x, so the payload's fields must stay contiguous
  // and in the array's order: x, y, width, height, then the depth range. The scissor copy below
  // relies on the same layout.
  std::copy(std::begin(r.viewportState), std::end(r.viewportState), &viewport.payload.viewport.x);
  pass.commands.push_back(viewport);
  Command scissor{CommandType_SetScissor, {}};
  std::copy(std::begin(r.scissorState), std::end(r.scissorState), &scissor.payload.scissor.x);
  pass.commands.push_back(scissor);
}

void continue_efb_pass(const RenderPass& closed) {
  // follow_on_pass has finished its copy before open_pass appends, so `closed` may itself be an
  // element of the packet's passes.
  open_pass(follow_on_pass(closed, "EFB"));
  restore_viewport_and_scissor();
}

// Points the recorder at `packet`, which the caller owns and must keep alive until end_frame, and
// opens the first EFB pass with the clear values, viewport and scissor of the GX state.
void begin_frame(FramePacket& packet, uint64_t slot) {
  RecordingState& r = recording();
  // Done before bind_efb_targets, which puts the normals texture and view into the pass. If it
  // fails, the request stays set and is tried again next frame.
  if (r.sceneNormalsRequested && gpu::ensure_scene_normals()) r.sceneNormalsRequested = false;
  r.currentPacket = &packet;
  r.currentSlot = slot;
  offscreen_begin_frame(slot);
  r.drawCount = 0;
  r.mergedDrawCount = 0;

  const GxFrameStart gx = gx_frame_start();
  RenderPass first;
  first.label = "EFB";
  bind_efb_targets(first);
  std::copy(std::begin(gx.clearColor), std::end(gx.clearColor), first.colorAttachments[0].clearColor.begin());
  // Depth is stored reversed, so the 24-bit clear value is flipped: 16777215 (far) clears to 0.0
  // and 0 (near) to 1.0.
  first.depthClearValue = 1.0f - float(gx.clearDepth) / 16777215.0f;
  std::copy(std::begin(gx.viewport), std::end(gx.viewport), r.viewportState);
  std::copy(std::begin(gx.scissor), std::end(gx.scissor), r.scissorState);
  open_pass(std::move(first));
  restore_viewport_and_scissor();
}

// Detaches the packet from the recorder and returns it with its slot. finish has to come first,
// since an open pass is fatal here. Without an active frame the result holds a null packet and the
// offscreen step is skipped.
EndedFrame end_frame() {
  RecordingState& r = recording();
  if (r.offscreenActive) Log.fatal("end_frame called while offscreen rendering is active");
  if (r.currentPassIndex != kNoPass) {
    Log.fatal("end_frame called before finish finalized the current render pass");
  }
  // Taken before the state is cleared below, as the recorder keeps no other record of the packet.
  EndedFrame ended{r.currentPacket, r.currentSlot};
  if (FramePacket* p = r.currentPacket) {
    // Sizes are read after finish, so the uniform count includes the tail block it adds.
    p->stats = {r.drawCount,
                r.mergedDrawCount,
                uint32_t(p->vertices.size()),
                uint32_t(p->uniforms.size()),
                uint32_t(p->indices.size()),
                uint32_t(p->storage.size()),
                uint32_t(p->textureStaging.size())};
    gx_forget_array_ranges();
  }
  r.currentPacket = nullptr;
  r.currentSlot = 0;
  if (ended.packet) offscreen_end_frame();
  return ended;
}

// Also drops a pending scene normals request and the saved viewport and scissor. The packet is
// only pointed to, so it is not freed here.
void reset_recording() {
  recording() = RecordingState{};
  reset_offscreen();
}

}  // namespace kestrel::gfx::detail

namespace kestrel::gfx {

void finish() {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket == nullptr) return;
  if (r.offscreenActive) Log.fatal("finish called while offscreen rendering is active");
  // A repeated call stops here, so the tail block is not added twice.
  if (r.currentPassIndex == detail::kNoPass) return;
  // Every draw addresses a whole uniform binding at its dynamic offset: the
  // range copied to the GPU must cover one past the last block. A full window
  // drops the bytes with an error; nothing is written past it.
  r.currentPacket->uniforms.allocate(kUniformBindingSize);
  close_pass(r.currentPassIndex);
  r.currentPassIndex = detail::kNoPass;
}

detail::FramePacket* get_current_packet() { return detail::recording().currentPacket; }

bool is_offscreen_active() { return detail::recording().offscreenActive; }

// Opens a pass on the host's own views in the current packet. Nothing here reopens the EFB pass
// afterwards. Without a frame there is no packet to record into, so the call warns and does
// nothing.
void begin_pass(const PassDescriptor& d) {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket == nullptr) {
    Log.warn("begin_pass: called outside an active frame");
    return;
  }
  // Has to precede open_pass, which would move the index away and leave the earlier pass unclosed.
  close_current_pass();
  RenderPass pass;
  pass.label = d.label;
  pass.colorCount = 1;
  ColorAttachment& color = pass.colorAttachments[0];
  color.kind = RenderTargetKind_Main;
  color.format = d.colorFormat;
  color.size = {d.width, d.height, 1};
  color.view = TextureViewRef::share(d.colorView);
  color.resolveTarget = TextureViewRef::share(d.resolveView);
  color.loadOp = d.colorLoadOp;
  color.storeOp = d.colorStoreOp;
  std::copy(std::begin(d.clearColor), std::end(d.clearColor), color.clearColor.begin());
  pass.depthView = TextureViewRef::share(d.depthView);
  pass.depthFormat = d.depthFormat;
  // Depth is optional: a null view makes a pass with colour only.
  pass.hasDepth = d.depthView != nullptr;
  pass.depthLoadOp = d.depthLoadOp;
  pass.depthStoreOp = d.depthStoreOp;
  pass.depthClearValue = d.depthClearValue;
  pass.stencilLoadOp = d.stencilLoadOp;
  pass.stencilStoreOp = d.stencilStoreOp;
  pass.stencilClearValue = d.stencilClearValue;
  pass.commands.reserve(detail::kHostPassCommands);
  // The whole target with full depth range: 640x480 gives viewport 0, 0, 640, 480, 0, 1 and
  // scissor 0, 0, 640, 480.
  const float viewport[6] = {0, 0, float(d.width), float(d.height), 0, 1};
  const uint32_t scissor[4] = {0, 0, d.width, d.height};
  // Replaces the recorder's saved state, which restore_viewport_and_scissor reads below. The
  // earlier viewport and scissor are not kept, so a pass continued later starts from the values
  // current by then.
  std::copy(std::begin(viewport), std::end(viewport), r.viewportState);
  std::copy(std::begin(scissor), std::end(scissor), r.scissorState);
  detail::open_pass(std::move(pass));
  detail::restore_viewport_and_scissor();
}

// Does nothing without a frame or an open pass, so repeated calls are harmless. Unlike finish it
// adds no uniform tail, and another pass may follow in the same frame.
void close_current_pass() {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket == nullptr || r.currentPassIndex == detail::kNoPass) return;
  close_pass(r.currentPassIndex);
  r.currentPassIndex = detail::kNoPass;
}

bool current_pass_has_normals() {
  const RenderPass* pass = detail::current_pass();
  if (pass == nullptr) return false;
  // Only the first colorCount attachments are in use, so the kind of any later array entry is
  // ignored.
  for (uint32_t i = 0; i < pass->colorCount; ++i) {
    if (pass->colorAttachments[i].kind == RenderTargetKind_AuxiliaryNormal) return true;
  }
  return false;
}

}  // namespace kestrel::gfx
