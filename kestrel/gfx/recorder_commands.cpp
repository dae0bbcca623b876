// Commands of the current pass: viewport, scissor and draws, the pass's render
// target layout and the pipelines requested for it, and the custom draws and
// encoder tasks a host may record.
#include <cstring>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/recorder_gx_inputs.h"
#include "kestrel/gfx/recorder_services.h"
#include "kestrel/gfx/type_registry.h"
#include "kestrel/gfx/window.h"
#include "kestrel/gx/fifo.h"

namespace kestrel::gfx {

namespace {

// The address of this function also identifies a GX draw: last_gx_draw compares a command's stored
// function with it.
void draw_gx(const uint8_t* data, WGPURenderPassEncoder encoder, const RenderPass&) {
  render_gx_draw(data, encoder);
}

// The target size is read from the pass when the command is executed, so the recorded data need
// not carry it.
void draw_efb_clear(const uint8_t* data, WGPURenderPassEncoder encoder, const RenderPass& pass) {
  EfbClearData clear;
  std::memcpy(&clear, data, sizeof(clear));
  const WGPUExtent3D& size = pass.colorAttachments[0].size;
  render_efb_clear(clear, encoder, size.width, size.height);
}

// Copies `size` bytes into the inline array without a check, so callers must keep it within
// kDrawDataSize: push_gx_draw tests it, EfbClearData has a static_assert. The draw is counted only
// when a pass was open.
bool append_draw(DrawFunction function, const void* data, uint32_t size) {
  CommandPayload payload{};
  payload.draw.function = function;
  std::memcpy(payload.draw.data, data, size);
  const bool open = detail::current_pass() != nullptr;
  append_command(CommandType_Draw, payload);  // without a pass: dropped with a warning
  if (open) ++detail::recording().drawCount;
  return open;
}

// The checks push_custom_draw and push_encoder_task share after the zero type;
// `what` names the caller in the warnings.
bool accept_payload(const char* what, const char* typeWord, uint64_t type, bool registered, const void* payload,
                    uint64_t size) {
  // The limit is inclusive: 128 bytes pass, 129 are refused. It also makes the later narrowing to
  // 32 bits in push_custom_draw lossless.
  if (size > kDrawDataSize) {
    Log.warn("{}: payload size {} exceeds inline payload size {}", what, size, kDrawDataSize);
    return false;
  }
  if (payload == nullptr && size != 0) {
    Log.warn("{}: non-zero payload size with null payload", what);
    return false;
  }
  if (!registered) {
    Log.warn("{}: unregistered {} {:#x}", what, typeWord, type);
    return false;
  }
  return true;
}

}  // namespace

void append_command(CommandType type, const CommandPayload& payload) {
  const detail::RecordingState& r = detail::recording();
  RenderPass* pass = detail::current_pass();
  if (r.currentPassIndex == detail::kNoPass || pass == nullptr) {
    Log.warn("Dropping command {}", command_type_name(type));
    return;
  }
  // Once sealed, the pass is read by the render worker without a lock, so growing its command
  // vector here would be a data race.
  if (pass->sealed) {
    Log.fatal("Attempted to append command {} to sealed render pass {}", command_type_name(type),
              r.currentPassIndex);
  }
  // Viewport and scissor commands leave the flag alone, so a pass holding nothing else can still
  // count as empty and be skipped.
  if (type == CommandType_Draw || type == CommandType_CustomDraw) pass->hasDraws = true;
  pass->commands.push_back({type, payload});
}

void record_viewport(const float viewport[6]) {
  detail::RecordingState& r = detail::recording();
  // Ordered comparison: a NaN component always counts as a change.
  bool same = true;
  // Compared by value, not by bytes, so 0.0 and -0.0 count as the same viewport.
  for (int i = 0; i < 6; ++i) same = same && viewport[i] == r.viewportState[i];
  if (same) return;
  CommandPayload payload{};
  std::memcpy(&payload.viewport, viewport, sizeof(ViewportCommand));
  append_command(CommandType_SetViewport, payload);
  std::memcpy(r.viewportState, viewport, sizeof(r.viewportState));
}

void record_scissor(const uint32_t scissor[4]) {
  detail::RecordingState& r = detail::recording();
  if (std::memcmp(scissor, r.scissorState, sizeof(r.scissorState)) == 0) return;
  CommandPayload payload{};
  std::memcpy(&payload.scissor, scissor, sizeof(ScissorCommand));
  append_command(CommandType_SetScissor, payload);
  std::memcpy(r.scissorState, scissor, sizeof(r.scissorState));
}

void push_gx_draw(const void* record, uint32_t size) {
  if (size > kDrawDataSize) Log.fatal("push_gx_draw: draw record of {} bytes exceeds {}", size, kDrawDataSize);
  append_draw(draw_gx, record, size);
}

// Looks only at the very last command, so a viewport, scissor or clear recorded in between
// prevents a merge across it. The pointer leads into the pass's command vector: use it before the
// next append, which may reallocate the vector.
uint8_t* last_gx_draw() {
  RenderPass* pass = detail::current_pass();
  if (pass == nullptr || pass->commands.empty()) return nullptr;
  Command& last = pass->commands.back();
  if (last.type != CommandType_Draw || last.payload.draw.function != draw_gx) return nullptr;
  return last.payload.draw.data;
}

void push_clear_draw(const EfbClearData& clear) { append_draw(draw_efb_clear, &clear, sizeof(clear)); }

RenderTargetLayout current_render_target_layout() {
  const RenderPass* pass = detail::current_pass();
  if (pass == nullptr) {
    Log.warn("current_render_target_layout: no render pass is being recorded");
    RenderTargetLayout layout;
    layout.compute_hash();
    return layout;
  }
  return render_target_layout(*pass);
}

TargetSize current_render_target_size() {
  if (const RenderPass* pass = detail::current_pass()) {
    const WGPUExtent3D& size = pass->colorAttachments[0].size;
    return {size.width, size.height};
  }
  const KestrelWindowSize window = window::get_window_size();
  return {window.fbWidth, window.fbHeight};
}

// The layout is taken from the pass current at the call, so request the pipeline only after
// opening the pass that will use it.
uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config) {
  return request_gx_pipeline(config, current_render_target_layout(), gx_pipeline_wait());
}

uint64_t clear_pipeline_for_current_pass(const clear::PipelineConfig& config) {
  return request_clear_pipeline(config, current_render_target_layout(), gx_pipeline_wait());
}

bool push_custom_draw(uint64_t drawType, const void* payload, uint64_t size) {
  const char* what = "push_custom_draw";
  if (drawType == 0) {
    Log.warn("{}: invalid draw type", what);
    return false;
  }
  if (!accept_payload(what, "draw type", drawType, find_draw_type(drawType).has_value(), payload, size)) {
    return false;
  }
  // Drained first so that GX commands issued earlier are recorded ahead of this draw. That can
  // seal the current pass and open another, for instance at an EFB copy, so the pass is looked up
  // only afterwards.
  gx::fifo::drain();
  if (detail::current_pass() == nullptr) {
    Log.warn("{}: called outside an active render pass", what);
    return false;
  }
  CommandPayload command{};
  command.custom.drawType = drawType;
  command.custom.payloadSize = uint32_t(size);
  if (size != 0) std::memcpy(command.custom.payload, payload, size);
  append_command(CommandType_CustomDraw, command);
  ++detail::recording().drawCount;
  return true;
}

bool push_encoder_task(uint64_t taskType, const void* payload, uint64_t size) {
  const char* what = "push_encoder_task";
  if (taskType == 0) {
    Log.warn("{}: invalid encoder task type", what);
    return false;
  }
  if (!accept_payload(what, "encoder task type", taskType, find_encoder_task_type(taskType).has_value(),
                      payload, size)) {
    return false;
  }
  gx::fifo::drain();
  detail::RecordingState& r = detail::recording();
  RenderPass* pass = detail::current_pass();
  if (pass == nullptr) {
    Log.warn("{}: called outside an active render pass", what);
    return false;
  }
  // The continuation opened below is an EFB pass, which would not fit the offscreen targets.
  if (r.offscreenActive) {
    Log.warn("{}: unsupported while an offscreen pass is active", what);
    return false;
  }
  // Must be set before close_pass gives the pass up to the worker. A continuation that loads
  // everything and holds only viewport and scissor commands is empty; a frame's first pass clears
  // its targets, so it is encoded even without draws.
  if (pass->empty()) pass->skip = true;
  close_pass(r.currentPassIndex);
  detail::FramePacket& packet = *r.currentPacket;
  detail::EncoderTask& task = packet.encoderTasks.emplace_back();
  task.type = taskType;
  task.payloadSize = size;
  if (size != 0) std::memcpy(task.payload, payload, size);
  // Taken before the push, so it names the op about to be added: with 5 ops present it is 5. The
  // op in turn refers to its task by position, the last in encoderTasks.
  const auto opIndex = uint32_t(packet.ops.size());
  packet.ops.push_back(
      detail::make_op(packet, detail::OpKind_EncoderTask, uint32_t(packet.encoderTasks.size() - 1)));
  detail::enqueue_op(packet, opIndex);
  detail::continue_efb_pass(*pass);
  return true;
}

}  // namespace kestrel::gfx
