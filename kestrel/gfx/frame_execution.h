#pragma once
// What the render worker runs for each op of a frame packet: the staging copies
// of the op's newly written window bytes and texture uploads, then the op's own
// GPU work. Render worker only.
#include "kestrel/gfx/draw_context.h"
#include "kestrel/gfx/frame_packet.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

void execute_op(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op);

// Copies what each window gained since the last op (4-byte aligned ranges) from
// the frame's staging buffer into the shared buffers, then issues the uploads
// recorded since.
void copy_staging_data(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op);

// A sealed pass: its palette conversions, then (unless skipped) the WebGPU
// pass with its commands, the EFB copy it ends with and its snapshots.
void execute_render_pass(WGPUCommandEncoder encoder, const RenderPass& pass, uint32_t passIndex);
// Binds the shared groups, then replays the commands in order.
void execute_pass_commands(WGPURenderPassEncoder encoder, const RenderPass& pass);
// A host's encoder task; its completion, if any, joins the frame's completion list.
void execute_encoder_task(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::EncoderTask& task);
// One texture-to-texture copy inside a profiler zone.
void copy_texture(WGPUCommandEncoder encoder, const char* zoneName, const WGPUTexelCopyTextureInfo& source,
                  const WGPUTexelCopyTextureInfo& destination, const WGPUExtent3D& size);
// The device, its queue and the shared buffers, each with a reference held.
EncoderTaskContext make_encoder_task_context();
DrawContext make_draw_context(const RenderPass& pass);

// How a pass's EFB copy reaches its destination: a conversion pass for the
// copy format, a blit where sizes, EFB pixel format or texture formats
// differ, else a plain texture copy.
enum class CopyRoute { Convert, Blit, TextureCopy };
CopyRoute efb_copy_route(const RenderPass& pass, const TextureRef& destination, bool formatHasConversion);

}  // namespace kestrel::gfx
