#pragma once
// The frame recorder (module "kestrel::gfx"): turns one frame's GX work into
// render passes of the current frame packet. A frame opens with the pass "EFB"
// on the main render targets; an EFB copy, a readback of the EFB or an encoder
// task seals the pass (its result is needed) and opens a continuation pass that
// loads what the sealed one stored. Each sealed pass is posted to the render
// worker at once.
//
// Threads: the recording thread only (the FIFO processor between begin and
// end; the main thread at begin, `finish` and end, while the FIFO is drained).
// Nothing is locked. Misuse of this interface by its callers is fatal; calls
// outside a frame that do no harm warn and return an empty result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/render_pass.h"
#include "kestrel/gfx/render_target_layout.h"

namespace kestrel::gx {
struct PipelineConfig;
}

namespace kestrel::gfx::detail {

constexpr uint32_t kNoPass = 0xFFFFFFFF;

struct RecordingState {
  FramePacket* currentPacket = nullptr;
  uint64_t currentSlot = 0;
  uint32_t currentPassIndex = kNoPass;
  float viewportState[6] = {};     // the last viewport recorded
  uint32_t scissorState[4] = {};   // the last scissor recorded
  // Offscreen rendering (offscreen.h): the targets of the active offscreen
  // pass, and the EFB pass set aside meanwhile with its viewport and scissor.
  bool offscreenActive = false;
  gpu::TextureWithSampler offscreenColorTarget;
  gpu::TextureWithSampler offscreenDepthTarget;
  std::optional<RenderPass> suspendedEfbPass;
  float savedViewport[6] = {};
  uint32_t savedScissor[4] = {};
  bool sceneNormalsRequested = false;  // created at the next frame begin
  // Draw and CustomDraw commands recorded, and draws folded into the previous one.
  uint32_t drawCount = 0;
  uint32_t mergedDrawCount = 0;
};

RecordingState& recording();

// Makes `packet` current and opens its first pass, "EFB", which clears colour,
// normals and depth to the GX clear values.
void begin_frame(FramePacket& packet, uint64_t slot);

struct EndedFrame {
  FramePacket* packet = nullptr;
  uint64_t slot = 0;
};
// Writes the packet's statistics block and hands it back; nothing is current after.
EndedFrame end_frame();
void reset_recording();

// Points the pass at the EFB targets of efb_render_target_layout().
void bind_efb_targets(RenderPass& pass);
// A pass on the targets of `closed` that loads every attachment, with room
// for many commands.
RenderPass follow_on_pass(const RenderPass& closed, const char* label);
// Appends `pass` and makes it current.
void open_pass(RenderPass&& pass);
// Records the last viewport and scissor into the current pass.
void restore_viewport_and_scissor();
// Opens a pass labelled "EFB" that loads everything `closed` stored.
void continue_efb_pass(const RenderPass& closed);
// The current pass; null without one.
RenderPass* current_pass();

// How an EFB copy's clears are applied in the pass that follows it: by load
// op when colour and alpha (or depth) cover the whole target, the rest by one
// clear draw over the rectangle clamped to the target.
struct CopyClearPlan {
  int32_t rect[4] = {};  // clamped x, y, width, height
  bool full = false;
  bool loadClear = false;  // attachment 0 clears by its load op
  bool clearDraw = false;
  clear::PipelineConfig config;  // of the clear draw
};
CopyClearPlan plan_copy_clears(const int32_t rect[4], uint32_t width, uint32_t height, bool clearColor,
                               bool clearAlpha, bool clearDepth);

}  // namespace kestrel::gfx::detail

namespace kestrel::gfx {

// Closes the current pass at frame end (after the FIFO is drained).
void finish();
// Null outside a frame.
detail::FramePacket* get_current_packet();
bool is_offscreen_active();

// Appends to the current pass; without one the command is dropped with a warning.
void append_command(CommandType type, const CommandPayload& payload);
// Recorded only when different from the last ones (a NaN always differs).
void record_viewport(const float viewport[6]);
void record_scissor(const uint32_t scissor[4]);

// A GX draw: `size` (at most 128) bytes of the draw record, executed by render_gx_draw.
void push_gx_draw(const void* record, uint32_t size);
// The data of the current pass's last command when it is a GX draw, else null;
// the caller may extend that draw in place.
uint8_t* last_gx_draw();
void push_clear_draw(const EfbClearData& clear);

// Requires a current pass.
RenderTargetLayout current_render_target_layout();
struct TargetSize {
  uint32_t width, height;
};
// The current pass's first attachment, else the window's render size.
TargetSize current_render_target_size();
uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config);
uint64_t clear_pipeline_for_current_pass(const clear::PipelineConfig& config);

// Ends the current pass with a copy of `rect` (target pixels) into
// `destination`, opens the next pass and applies the requested clears, by load
// op when they cover the whole target, else by a clear draw.
void record_efb_copy(std::shared_ptr<TextureRef> destination, const int32_t rect[4], bool clearColor,
                     bool clearAlpha, bool clearDepth, const float clearColorValue[4], float clearDepthValue,
                     uint32_t copyFormat, uint32_t pixelFormat);
void push_palette_conversion(PaletteConversion conversion);

// For hosts; nothing in this program calls them.
bool push_custom_draw(uint64_t drawType, const void* payload, uint64_t size);
bool push_encoder_task(uint64_t taskType, const void* payload, uint64_t size);
struct PassDescriptor {
  std::string label;
  WGPUTextureView colorView = nullptr;
  WGPUTextureView resolveView = nullptr;  // optional
  uint32_t colorFormat = 0;
  uint32_t width = 0, height = 0;
  uint32_t colorLoadOp = AttachmentLoad_Clear;
  uint32_t colorStoreOp = AttachmentStore_Store;
  float clearColor[4] = {};
  WGPUTextureView depthView = nullptr;  // optional
  uint32_t depthFormat = 0;
  uint32_t depthLoadOp = AttachmentLoad_Clear;
  uint32_t depthStoreOp = AttachmentStore_Store;
  float depthClearValue = 1.0f;
  uint32_t stencilLoadOp = 0, stencilStoreOp = 0, stencilClearValue = 0;
};
void begin_pass(const PassDescriptor& descriptor);
void close_current_pass();
bool current_pass_has_normals();

}  // namespace kestrel::gfx

namespace kestrel::gfx::readback {

struct Job;
// Records a readback job as an op of its own; an EFB capture first seals the
// current pass when it did any work, so the targets hold what it drew.
bool push_job(std::shared_ptr<Job> job, bool captureEfb);

struct TargetInfo {
  bool recording = false;
  bool offscreen = false;
  uint32_t width = 0, height = 0;
};
TargetInfo recording_target_info();

}  // namespace kestrel::gfx::readback
