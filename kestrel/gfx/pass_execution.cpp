// Render passes on the render worker: attachments and their load operations,
// the recorded commands, and the EFB copy and snapshots that follow a pass.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "kestrel/gfx/draw_execution.h"
#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/profiler.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/copy_conversion.h"
#include "kestrel/gfx/texture/palette_conversion.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gfx/type_registry.h"
#include "kestrel/log.h"

namespace kestrel::gfx {
namespace {

// An explicit operation is passed on as the WebGPU number it already holds; the clear flag decides
// only when the pass left the choice to it.
WGPULoadOp load_op(uint32_t explicitOp, bool clear) {
  if (explicitOp != AttachmentLoad_FromClearFlag) return WGPULoadOp(explicitOp);
  return clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
}

// Runs at the start of a pass and again after each custom draw. A new encoder has no pipeline or
// bind groups set, so what was remembered about the previous encoder must be dropped before
// anything is drawn.
void bind_shared_groups(WGPURenderPassEncoder encoder) {
  forget_bound_pipeline();
  wgpuRenderPassEncoderSetBindGroup(encoder, 0, shared_resources()->staticBindGroup.get(), 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(encoder, 2, gx_empty_texture_bind_group(), 0, nullptr);
}

void encode_pass(WGPUCommandEncoder encoder, const RenderPass& pass, uint32_t passIndex) {
  WGPURenderPassColorAttachment colors[8];
  // The array above holds 8 entries, so a larger count is cut to 8 instead of writing past its
  // end.
  const uint32_t colorCount = std::min<uint32_t>(pass.colorCount, 8);
  for (uint32_t i = 0; i < colorCount; ++i) {
    const ColorAttachment& a = pass.colorAttachments[i];
    WGPURenderPassColorAttachment& c = colors[i] = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    c.view = a.view.get();
    c.resolveTarget = a.resolveTarget.get();
    c.loadOp = load_op(a.loadOp, a.clear);
    c.storeOp = WGPUStoreOp(a.storeOp);
    c.clearValue = {a.clearColor[0], a.clearColor[1], a.clearColor[2], a.clearColor[3]};
  }
  WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  depth.view = pass.depthView.get();
  // WebGPU accepts load and store operations only for aspects the format has. Without the aspect
  // they keep the initial, undefined value.
  if (pass.hasDepth) {
    depth.depthLoadOp = load_op(pass.depthLoadOp, pass.clearDepth);
    depth.depthStoreOp = WGPUStoreOp(pass.depthStoreOp);
  }
  if (pass.hasStencil) {
    depth.stencilLoadOp = WGPULoadOp(pass.stencilLoadOp);
    depth.stencilStoreOp = WGPUStoreOp(pass.stencilStoreOp);
  }
  depth.depthClearValue = pass.depthClearValue;
  depth.stencilClearValue = pass.stencilClearValue;

  // A named local because the descriptor's label is made from its characters, which must stay
  // alive until the pass has begun. The index tells passes of the same name apart, as in "EFB 3".
  const std::string label =
      pass.label.empty() ? fmt::format("Render pass {}", passIndex) : fmt::format("{} {}", pass.label, passIndex);
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = gpu::label(label.c_str());
  desc.colorAttachmentCount = colorCount;
  desc.colorAttachments = colors;
  desc.depthStencilAttachment = pass.depthView ? &depth : nullptr;
  desc.timestampWrites = profiler_pass_timestamps(label.c_str());
  const RenderPassEncoderRef rp = RenderPassEncoderRef::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
  execute_pass_commands(rp.get(), pass);
  // The pass must end here: the copies and snapshots that execute_render_pass encodes next go to
  // the same command encoder, which takes no other commands while a pass is open.
  wgpuRenderPassEncoderEnd(rp.get());
}

// Level 0 of `texture` from `origin` on.
WGPUTexelCopyTextureInfo texel_copy(WGPUTexture texture, WGPUOrigin3D origin = {0, 0, 0}) {
  WGPUTexelCopyTextureInfo info = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  info.texture = texture;
  info.origin = origin;
  return info;
}

void copy_whole(WGPUCommandEncoder encoder, const char* zoneName, WGPUTexture source, WGPUTexture destination,
                WGPUExtent3D size) {
  copy_texture(encoder, zoneName, texel_copy(source), texel_copy(destination), {size.width, size.height, 1});
}

// Both sides are widened to 64 bits because the rectangle is signed and the texture size is not:
// in 32 bits a width of -1 would compare equal to 4294967295.
bool size_differs(const RenderPass& pass, const TextureRef& destination) {
  return int64_t(destination.size.width) != pass.copyRect[2] || int64_t(destination.size.height) != pass.copyRect[3];
}

// Fills one description that serves both the conversion and the blit; the plain texture copy uses
// only the rectangle and the textures.
void resolve_efb_copy(WGPUCommandEncoder encoder, const RenderPass& pass) {
  const std::shared_ptr<TextureRef> destination = pass.copyDestination;  // held for the call
  const bool depth = tex_copy_conv::is_depth_format(pass.copyFormat);
  const int32_t* rect = pass.copyRect;
  tex_copy_conv::CopyConversion conversion;
  conversion.format = pass.copyFormat;
  conversion.efbFormat = int32_t(pass.pixelFormat);
  conversion.source = depth ? pass.depthCopyView.get() : pass.copySourceView.get();
  conversion.uniformOffset = pass.copyUniform.offset;
  conversion.uniformSize = pass.copyUniform.size;
  conversion.destination = destination;
  // Filtering is wanted only when the copy scales: 640x480 into 320x240 sets 1, while an equal
  // size sets 0 and keeps texels exact.
  conversion.linear = size_differs(pass, *destination) ? 1 : 0;
  conversion.sampleCount = pass.sampleCount;
  conversion.sourceSize = pass.colorAttachments[0].size;

  const CopyRoute route = efb_copy_route(pass, *destination, tex_copy_conv::has_conversion(pass.copyFormat));
  if (route == CopyRoute::Convert) {
    tex_copy_conv::convert(encoder, conversion);
  } else if (route == CopyRoute::Blit) {
    tex_copy_conv::blit(encoder, conversion);
  } else {
    // This route is taken only when rectangle and destination have equal sizes, so the rectangle's
    // width and height also fit the destination from its origin.
    const WGPUOrigin3D origin{uint32_t(rect[0]), uint32_t(rect[1]), 0};
    copy_texture(encoder, "EFB copy", texel_copy(pass.copySourceTexture.get(), origin),
                 texel_copy(destination->texture.get()), {uint32_t(rect[2]), uint32_t(rect[3]), 1});
  }
}

// Without a single attachment WebGPU refuses the pass (a core started
// without render targets): there is nothing to draw into or copy from.
bool has_attachments(const RenderPass& pass) {
  if (pass.depthView) return true;
  for (uint32_t i = 0; i < std::min<uint32_t>(pass.colorCount, 8); ++i) {
    if (pass.colorAttachments[i].view) return true;
  }
  return false;
}

}  // namespace

// The tests run from the most to the least demanding route. A format with its own conversion takes
// it even when sizes and formats match; a texture copy is what remains when nothing has to change.
CopyRoute efb_copy_route(const RenderPass& pass, const TextureRef& destination, bool formatHasConversion) {
  if (formatHasConversion) return CopyRoute::Convert;
  const bool colorFromOtherFormat = !tex_copy_conv::is_depth_format(pass.copyFormat) && pass.pixelFormat != 1;
  // A WebGPU texture copy neither scales nor converts, so one difference is enough to need a draw.
  // With equal formats, a 640x480 rectangle going to a 320x240 texture gives Blit.
  if (size_differs(pass, destination) || colorFromOtherFormat ||
      pass.colorAttachments[0].format != uint32_t(destination.format)) {
    return CopyRoute::Blit;
  }
  return CopyRoute::TextureCopy;
}

void execute_render_pass(WGPUCommandEncoder encoder, const RenderPass& pass, uint32_t passIndex) {
  // An unsealed pass is left out completely, its palette conversions included.
  if (!pass.sealed) return;
  // These come before the skip test, so a skipped pass still has its palette conversions encoded.
  // They also have to precede encode_pass, since they take the command encoder itself and not a
  // pass encoder.
  for (const PaletteConversion& conversion : pass.paletteConversions) tex_palette_conv::convert(encoder, conversion);
  if (pass.skip || !has_attachments(pass)) return;
  encode_pass(encoder, pass, passIndex);
  // The EFB copy and the snapshots read what the pass stored, hence their place after encode_pass.
  // Each is independent: a pass may have none or several of them.
  if (pass.copyDestination) resolve_efb_copy(encoder, pass);
  const WGPUExtent3D passSize = pass.colorAttachments[0].size;
  if (pass.passSnapshot) {
    copy_whole(encoder, "Pass snapshot", pass.copySourceTexture.get(), pass.passSnapshot.get(), passSize);
  }
  if (pass.depthSnapshot) {
    tex_copy_conv::snapshot_depth(encoder, pass.depthCopyView.get(), pass.sampleCount, pass.depthSnapshot.get());
  }
  // A snapshot may be requested from a pass that has no normals texture; it is then left
  // unwritten.
  if (pass.normalSnapshot && pass.normalsTexture) {
    // The size is read from the normals texture itself and not from colour attachment 0, so the
    // copy covers that texture whole.
    const WGPUExtent3D normalsSize{wgpuTextureGetWidth(pass.normalsTexture.get()),
                                   wgpuTextureGetHeight(pass.normalsTexture.get()), 1};
    copy_whole(encoder, "Normal snapshot", pass.normalsTexture.get(), pass.normalSnapshot.get(), normalsSize);
  }
}

// Replays the commands in recorded order. The last viewport and scissor are remembered as pointers
// into the pass's own command list, which stays unchanged during the loop.
void execute_pass_commands(WGPURenderPassEncoder encoder, const RenderPass& pass) {
  bind_shared_groups(encoder);
  const WGPUExtent3D size = pass.colorAttachments[0].size;
  const ViewportCommand* viewport = nullptr;
  const ScissorCommand* scissor = nullptr;
  std::optional<DrawContext> drawContext;  // made at the pass's first custom draw, shared by the others
  for (const Command& command : pass.commands) {
    const CommandPayload& p = command.payload;
    switch (command.type) {
      case CommandType_SetViewport:
        set_viewport(encoder, p.viewport, size.width, size.height);
        viewport = &p.viewport;
        break;
      case CommandType_SetScissor:
        set_scissor(encoder, p.scissor, size.width, size.height);
        scissor = &p.scissor;
        break;
      case CommandType_Draw: p.draw.function(p.draw.data, encoder, pass); break;
      case CommandType_CustomDraw: {
        const std::optional<DrawType> type = find_draw_type(p.custom.drawType);
        // A custom draw whose type is not found draws nothing, and the commands after it still
        // run.
        if (!type) break;
        if (!drawContext) drawContext = make_draw_context(pass);
        type->draw(*drawContext, encoder, p.custom.payload, p.custom.payloadSize, type->userData);
        // The host may have bound anything: the shared state again.
        bind_shared_groups(encoder);
        // The draw may have changed these too, so the last recorded values are set again for the
        // commands that follow. A pointer is still null if the pass has not set that state yet.
        if (viewport) set_viewport(encoder, *viewport, size.width, size.height);
        if (scissor) set_scissor(encoder, *scissor, size.width, size.height);
        break;
      }
      default: break;
    }
  }
}

DrawContext make_draw_context(const RenderPass& pass) {
  return {make_encoder_task_context(), render_target_layout(pass)};
}

}  // namespace kestrel::gfx
