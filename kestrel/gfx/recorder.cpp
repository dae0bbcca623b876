// The recorder's frame lifecycle. Only the pass bookkeeping the frame cycle
// relies on lives here so far: the first pass carries no attachments or
// commands yet, so the executor has nothing to draw in it.
#include "kestrel/gfx/recorder.h"

#include "kestrel/gfx/shared_resources.h"
#include "kestrel/log.h"

namespace kestrel::gfx::detail {

namespace {

constexpr LogModule Log{"kestrel::gfx"};

}  // namespace

RecordingState& recording() {
  static RecordingState state;
  return state;
}

void begin_frame(FramePacket& packet, uint64_t slot) {
  RecordingState& r = recording();
  r.currentPacket = &packet;
  r.currentSlot = slot;
  r.drawCount = 0;
  r.mergedDrawCount = 0;
  RenderPass& pass = packet.passes.emplace_back();
  pass.label = "EFB";
  r.currentPassIndex = 0;
}

EndedFrame end_frame() {
  RecordingState& r = recording();
  if (r.currentPassIndex != kNoPass) {
    Log.fatal("end_frame called before finish finalized the current render pass");
  }
  EndedFrame ended{r.currentPacket, r.currentSlot};
  if (FramePacket* p = r.currentPacket) {
    p->stats = {r.drawCount,
                r.mergedDrawCount,
                uint32_t(p->vertices.size()),
                uint32_t(p->uniforms.size()),
                uint32_t(p->indices.size()),
                uint32_t(p->storage.size()),
                uint32_t(p->textureStaging.size())};
  }
  r.currentPacket = nullptr;
  r.currentSlot = 0;
  return ended;
}

void reset_recording() {
  RecordingState& r = recording();
  r = RecordingState{};
}

}  // namespace kestrel::gfx::detail

namespace kestrel::gfx {

void finish() {
  detail::RecordingState& r = detail::recording();
  if (r.currentPacket == nullptr || r.currentPassIndex == detail::kNoPass) return;
  // Every draw addresses a whole uniform binding at its dynamic offset: the
  // range copied to the GPU must cover one past the last block.
  r.currentPacket->uniforms.allocate(kUniformBindingSize);
  close_pass(r.currentPassIndex);
  r.currentPassIndex = detail::kNoPass;
}

detail::FramePacket* get_current_packet() { return detail::recording().currentPacket; }

}  // namespace kestrel::gfx
