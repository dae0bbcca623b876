// The present job of each frame, on the render worker: draw the frame into the
// surface (or log why not), record the screenshot pass, submit, present, and
// run the frame's completion callbacks; on a lost device, only the callbacks.
#include <cstdlib>

#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/gfx/wgpu_names.h"
#include "kestrel/gfx/window.h"

namespace kestrel::gpu {

namespace {

using gfx::BindGroupRef;
using gfx::CommandBufferRef;
using gfx::RenderPassEncoderRef;
using gfx::TextureRefHandle;
using gfx::TextureViewRef;

// The surface's texture for this frame; a view only when it is optimal.
struct SurfaceImage {
  WGPUSurfaceGetCurrentTextureStatus status = WGPUSurfaceGetCurrentTextureStatus_Error;
  TextureRefHandle texture;
  TextureViewRef view;
};

// Adds the time since `start` to the surface's share of the frame.
void note_surface_time(int64_t start) { gfx::frame_times().surfaceNs += gfx::steady_now_ns() - start; }

SurfaceImage acquire_surface_image() {
  SurfaceImage image;
  if (!window::is_presentable() || g_surface == nullptr) return image;
  WGPUSurfaceTexture current = WGPU_SURFACE_TEXTURE_INIT;
  SDL_Window* access = window::acquire_surface_access(window::get_sdl_window());
  const int64_t start = gfx::steady_now_ns();
  wgpuSurfaceGetCurrentTexture(g_surface, &current);
  note_surface_time(start);
  window::release_surface_access(access);
  image.status = current.status;
  image.texture = TextureRefHandle::adopt(current.texture);
  if (image.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal && image.texture) {
    image.view = TextureViewRef::adopt(wgpuTextureCreateView(image.texture.get(), nullptr));
  } else {
    image.texture.reset();
  }
  return image;
}

void present_surface() {
  if (g_surface == nullptr) return;
  if (!window::is_presentable()) {
    Log.warn("Surface present failed");
    release_surface();
    return;
  }
  SDL_Window* access = window::acquire_surface_access(window::get_sdl_window());
  const int64_t start = gfx::steady_now_ns();
  wgpuSurfacePresent(g_surface);
  note_surface_time(start);
  window::release_surface_access(access);
  gfx::note_present();
}

void run_callbacks(const std::vector<std::function<void()>>& callbacks) {
  for (const std::function<void()>& callback : callbacks) {
    if (callback) callback();
  }
}

// With KESTREL_LOSE_DEVICE_WITH_SURFACE set, a surface found gone loses the
// device as a present that fails after a good acquire does: the display-loss
// test gets that rare break every time.
void lose_device_for_test(WGPUSurfaceGetCurrentTextureStatus status) {
  static const bool wanted = std::getenv("KESTREL_LOSE_DEVICE_WITH_SURFACE") != nullptr;
  const bool gone =
      status == WGPUSurfaceGetCurrentTextureStatus_Lost || status == WGPUSurfaceGetCurrentTextureStatus_Error;
  if (!wanted || !gone || g_surface == nullptr || g_deviceLost) return;
  Log.warn("Losing the device with its surface (KESTREL_LOSE_DEVICE_WITH_SURFACE)");
  wgpuDeviceForceLoss(g_device, WGPUDeviceLostReason_Unknown,
                      label("QueuePresent failed with VK_ERROR_SURFACE_LOST_KHR"));
}

}  // namespace

void encode_present(WGPUCommandEncoder encoder, const PresentFrame& frame, WGPUTextureView target,
                    uint32_t targetWidth, uint32_t targetHeight) {
  const TextureWithSampler* source = &frame_texture();
  if (frame.settings.antiAlias == 1) source = &fxaa_pass(encoder, *source);
  source = &present_resample_pass(encoder, frame.rect, *source);

  // The final post-process pass, when used, doubles as the blit.
  const bool post = final_pass_used(frame.settings);
  const BindGroupRef bindGroup = post ? final_pass(*source, frame.settings) : xfb_copy_bind_group(*source);
  {
    const RenderPassEncoderRef pass =
        gfx::begin_single_target_pass(encoder, "EFB copy render pass", target, WGPULoadOp_Clear);
    wgpuRenderPassEncoderSetPipeline(pass.get(), post ? final_pipeline() : xfb_copy_pipeline());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);
    set_letterbox_viewport(pass.get(), frame.rect, targetWidth, targetHeight);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
  }
  const RenderPassEncoderRef pass =
      gfx::begin_single_target_pass(encoder, "ImGui render pass", target, WGPULoadOp_Load);
  wgpuRenderPassEncoderSetViewport(pass.get(), 0, 0, float(targetWidth), float(targetHeight), 0, 1);
  imgui::render(pass.get(), frame.drawData);
  wgpuRenderPassEncoderEnd(pass.get());
}

void handle_surface_status(WGPUSurfaceGetCurrentTextureStatus status) {
  const char* name = surface_texture_status_name(status);
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
      Log.info("Surface texture is {}, reconfiguring swapchain", name);
      window::push_user_event(1);
      break;
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      Log.warn("Surface texture acquisition timed out");
      break;
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      Log.warn("Surface texture is {}, releasing surface", name);
      release_surface();
      break;
    case WGPUSurfaceGetCurrentTextureStatus_Error:
      // On the render worker the release needs no drain: it happens at once.
      Log.warn("Surface texture is {}, dropping surface", name);
      release_surface();
      break;
    default:
      if (!window::is_presentable()) {
        release_surface();
      } else {
        Log.error("Failed to get surface texture: {}", name);
      }
      break;
  }
}

void present_frame(const PresentFrame& frame, WGPUCommandEncoder encoder,
                   std::vector<std::function<void()>> callbacks) {
  const SurfaceImage image = acquire_surface_image();
  lose_device_for_test(image.status);
  if (g_deviceLost) {
    // Nothing more is encoded: this Dawn build crashes on passes with objects made after a loss.
    run_callbacks(callbacks);
    return;
  }
  if (image.view) {
    const WGPUSurfaceConfiguration& config = g_graphicsConfig.surfaceConfiguration;
    encode_present(encoder, frame, image.view.get(), config.width, config.height);
  } else {
    Log.info("Skipping present; window not presentable");
  }
  if (frame.screenshot) screenshot_pass(encoder, frame.settings);

  WGPUCommandBufferDescriptor desc = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
  desc.label = label("Redraw command buffer");
  const CommandBufferRef commands = CommandBufferRef::adopt(wgpuCommandEncoderFinish(encoder, &desc));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(g_queue, 1, &submitted);
  map_screenshot();

  if (image.view) {
    present_surface();
  } else if (g_surface != nullptr) {
    handle_surface_status(image.status);
  }
  run_callbacks(callbacks);
}

}  // namespace kestrel::gpu
