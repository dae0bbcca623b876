#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "gpu_fixture.h"
#include "kestrel/gfx/backend_choice.h"
#include "kestrel/gfx/render_worker.h"

namespace {

using namespace kestrel_test;
namespace gpu = kestrel::gpu;
namespace win = kestrel::window;

WGPUStringView text(const char* s) { return {s, WGPU_STRLEN}; }

// Clears the next surface texture to `color` and presents it.
void present_clear(WGPUColor color) {
  WGPUSurfaceTexture current = WGPU_SURFACE_TEXTURE_INIT;
  wgpuSurfaceGetCurrentTexture(gpu::g_surface, &current);
  ASSERT_TRUE(current.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
              current.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
      << current.status;
  WGPUTextureView view = wgpuTextureCreateView(current.texture, nullptr);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = color;
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &attachment;
  WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  wgpuRenderPassEncoderEnd(encoderPass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);
  wgpuSurfacePresent(gpu::g_surface);
  wgpuCommandBufferRelease(commands);
  wgpuRenderPassEncoderRelease(encoderPass);
  wgpuCommandEncoderRelease(encoder);
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(current.texture);
}

// Catches a bring-up that reports success without a device, queue, configured
// surface or render targets of the window's size.
TEST_F(GpuFixture, BringUpOnVulkanConfiguresTheSurface) {
  EXPECT_NE(gpu::g_device, nullptr);
  EXPECT_NE(gpu::g_queue, nullptr);
  EXPECT_NE(gpu::g_surface, nullptr);
  EXPECT_TRUE(gpu::g_deviceReady);
  EXPECT_EQ(gpu::g_backendType, WGPUBackendType_Vulkan);
  const auto& surface = gpu::g_graphicsConfig.surfaceConfiguration;
  EXPECT_EQ(surface.format, WGPUTextureFormat_BGRA8Unorm);
  const KestrelWindowSize size = win::get_window_size();
  EXPECT_EQ(surface.width, size.nativeFbWidth);
  EXPECT_EQ(surface.height, size.nativeFbHeight);
  EXPECT_EQ(gpu::g_renderTexture.size.width, size.fbWidth);
  EXPECT_EQ(gpu::g_renderTexture.size.height, size.fbHeight);
  EXPECT_EQ(gpu::g_depthTexture.format, WGPUTextureFormat_Depth32Float);
  EXPECT_EQ(&gpu::frame_texture(), &gpu::g_renderTexture);
  EXPECT_GE(gpu::g_maxTextureSize.load(), 4096u);
  // Several threads call into the device; it must serialise them itself.
  if (wgpuAdapterHasFeature(gpu::g_adapter, WGPUFeatureName_ImplicitDeviceSynchronization)) {
    EXPECT_TRUE(wgpuDeviceHasFeature(gpu::g_device, WGPUFeatureName_ImplicitDeviceSynchronization));
  }
  EXPECT_TRUE(LogCapture::get().contains("1 kestrel::gpu Using surface format BGRA8Unorm"))
      << LogCapture::get().dump();
}

// Catches a surface that presents nothing, or presents through an sRGB format
// (0.5 would read back as 188, not 128).
TEST_F(GpuFixture, ClearedFrameReachesTheWindow) {
  // Looks for up to ten seconds: the window may lie under another test's.
  std::array<int, 3> pixel{};
  for (int attempt = 0; attempt < 50; ++attempt) {
    present_clear({1.0, 0.5, 0.25, 1.0});
    wgpuInstanceProcessEvents(gpu::g_instance);
    pixel = window_pixel(20, 20);
    if (pixel[0] == 255 && std::abs(pixel[1] - 128) <= 1 && std::abs(pixel[2] - 64) <= 1) break;
    SDL_Delay(200);
  }
  EXPECT_EQ(pixel[0], 255);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 64, 1);
}

// Catches a resize that leaves the surface or the render targets at the old
// size, a repeated identical size that recreates the targets, a render scale
// that does not reach the targets, and a reconfigure event that does nothing.
TEST_F(GpuFixture, ResizeReconfiguresSurfaceAndTargets) {
  ASSERT_TRUE(gpu::g_features.coreFeaturesAndLimits);
  ASSERT_TRUE(gpu::ensure_scene_normals());
  EXPECT_EQ(gpu::g_sceneNormals.format, WGPUTextureFormat_RGB10A2Unorm);
  SDL_SetWindowSize(win::get_sdl_window(), 800, 600);
  SDL_SyncWindow(win::get_sdl_window());
  KestrelEvent resized{};
  ASSERT_TRUE(pump_until(KestrelEvent_WindowResized, 200, &resized));
  EXPECT_EQ(resized.payload.windowSize.nativeFbWidth, 800u);
  EXPECT_EQ(resized.payload.windowSize.nativeFbHeight, 600u);
  EXPECT_EQ(gpu::g_graphicsConfig.surfaceConfiguration.width, 800u);
  EXPECT_EQ(gpu::g_graphicsConfig.surfaceConfiguration.height, 600u);
  EXPECT_EQ(gpu::g_renderTexture.size.width, 800u);
  EXPECT_EQ(gpu::g_depthTexture.size.height, 600u);
  EXPECT_EQ(gpu::g_sceneNormals.size.width, 800u);

  const WGPUTexture before = gpu::g_renderTexture.texture;
  win::request_resize();
  ASSERT_TRUE(pump_until(KestrelEvent_WindowResized));
  EXPECT_EQ(gpu::g_renderTexture.texture, before);

  kestrel::set_render_scale_value(2.0f);
  win::request_resize();
  ASSERT_TRUE(pump_until(KestrelEvent_WindowResized, 200, &resized));
  kestrel::set_render_scale_value(0.0f);
  EXPECT_EQ(resized.payload.windowSize.fbWidth, 1280u);
  EXPECT_EQ(resized.payload.windowSize.fbHeight, 960u);
  EXPECT_EQ(gpu::g_renderTexture.size.width, 1280u);
  EXPECT_EQ(gpu::g_renderTexture.size.height, 960u);
  EXPECT_EQ(gpu::g_graphicsConfig.surfaceConfiguration.width, 800u);

  // A swap-chain reconfigure recreates the targets at the window's render size;
  // the window's reconfigure event does it too.
  ASSERT_TRUE(gpu::reconfigure_surface(true));
  EXPECT_EQ(gpu::g_renderTexture.size.width, 800u);
  const WGPUTexture reconfigured = gpu::g_renderTexture.texture;
  ASSERT_TRUE(win::push_user_event(1));
  for (const KestrelEvent* e = win::poll_events(); e->type != 0; ++e) {
  }
  EXPECT_NE(gpu::g_renderTexture.texture, reconfigured);
  EXPECT_EQ(gpu::g_renderTexture.size.width, 800u);
  present_clear({0, 0, 1, 1});
}

// Catches an injected validation error or a device loss that misses its
// handler, or reaches it with another message.
TEST_F(GpuFixture, ErrorAndDeviceLossReachTheirHandlers) {
  gpu::g_deviceReady = false;  // warnings, not fatal, for this test
  wgpuDeviceInjectError(gpu::g_device, WGPUErrorType_Validation, text("injected fault"));
  wgpuInstanceProcessEvents(gpu::g_instance);
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gpu WebGPU error 2: injected fault"))
      << LogCapture::get().dump();
  gpu::g_deviceReady = true;  // a device destroyed on purpose is no loss, ready or not
  wgpuDeviceDestroy(gpu::g_device);
  wgpuInstanceProcessEvents(gpu::g_instance);
  gpu::g_deviceReady = false;
  EXPECT_TRUE(LogCapture::get().contains("0 kestrel::gpu Device destroyed: ")) << LogCapture::get().dump();
  EXPECT_TRUE(gpu::g_deviceLost);  // gone all the same: its surface is dropped, not released
}

// Catches a surface released after its device was lost (this Dawn build
// crashes detaching it), also when a new surface replaces it.
TEST_F(GpuFixture, SurfaceOfALostDeviceIsDroppedNotReleased) {
  gpu::g_deviceLost = true;
  EXPECT_TRUE(gpu::create_surface());
  gpu::g_deviceLost = false;
  EXPECT_TRUE(LogCapture::get().contains("0 kestrel::gpu Dropping the surface of a lost device without releasing it"))
      << LogCapture::get().dump();
  EXPECT_NE(gpu::g_surface, nullptr);
}

// Catches a render target that can be copied (both copies would release the
// same references) or that loses its references when moved.
static_assert(!std::is_copy_constructible_v<gpu::TextureWithSampler>);
static_assert(!std::is_copy_assignable_v<gpu::TextureWithSampler>);
TEST_F(GpuFixture, RenderTargetsMoveTheirReferences) {
  gpu::TextureWithSampler target = gpu::create_render_texture(64, 32, false);
  const WGPUTexture texture = target.texture;
  ASSERT_NE(texture, nullptr);
  gpu::TextureWithSampler moved = std::move(target);
  EXPECT_EQ(target.texture, nullptr);
  EXPECT_EQ(target.view, nullptr);
  EXPECT_EQ(moved.texture, texture);
  EXPECT_EQ(moved.size.width, 64u);
  target = std::move(moved);  // back into the emptied one
  EXPECT_EQ(target.texture, texture);
  EXPECT_EQ(moved.texture, nullptr);
  target = gpu::create_render_texture(16, 16, false);  // the old references are released
  EXPECT_EQ(target.size.width, 16u);
  target.release();
  EXPECT_EQ(target.texture, nullptr);
  EXPECT_EQ(target.size.width, 0u);
}

// Catches errors and device loss of a ready device being survived (the device
// test above shows Dawn's callbacks reach these handlers).
TEST(GpuHandlers, ErrorsOfAReadyDeviceAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t current = gpu::g_deviceGeneration;
  EXPECT_DEATH(
      {
        gpu::g_deviceReady = true;
        gpu::handle_uncaptured_error(current, WGPUErrorType_Validation, "injected fault");
      },
      "\\[fatal\\] \\[kestrel::gpu\\] WebGPU error 2: injected fault");
  EXPECT_DEATH(
      {
        gpu::g_deviceReady = true;
        gpu::handle_device_lost(current, WGPUDeviceLostReason_Unknown, "gone");
      },
      "\\[fatal\\] \\[kestrel::gpu\\] Device lost: gone");
}

// Catches the present-side race of a display that goes away: a device lost
// with its surface, or any loss or error once the host is ending, must not end
// the process from the thread that found it; a surface loss with the display
// still there is fatal on the main thread's next frame.
TEST(GpuHandlers, LossesOfALostSurfaceOrWhileEndingAreNotFatalWhereFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t current = gpu::g_deviceGeneration;
  const auto survives = [current](bool ending, const char* message) {
    kestrel::log_config() = {0, LogCapture::record};
    gpu::g_deviceReady = true;
    gpu::g_ending = ending;
    gpu::handle_device_lost(current, WGPUDeviceLostReason_Unknown, message);
    if (ending) gpu::handle_uncaptured_error(current, WGPUErrorType_Validation, "after the end");
    gpu::g_deviceReady = false;
    gpu::g_deviceLost = false;
    gpu::g_ending = false;
    kestrel::log_config() = {};
  };
  EXPECT_EXIT(
      {
        survives(true, "gone while ending");
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        survives(false, "VK_ERROR_SURFACE_LOST_KHR: vkQueuePresentKHR");
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_DEATH(
      {
        survives(false, "VK_ERROR_SURFACE_LOST_KHR: vkQueuePresentKHR");
        gpu::check_surface_loss();
      },
      "\\[fatal\\] \\[kestrel::gpu\\] Device lost: VK_ERROR_SURFACE_LOST_KHR");
}

// Catches a late report about an earlier device, or the normal end of one,
// ending the process while the current device is ready.
TEST(GpuHandlers, EarlierDevicesAndDestroyedDevicesAreNoLoss) {
  kestrel::log_config() = {0, LogCapture::record};
  LogCapture::get().clear();
  gpu::g_deviceReady = true;
  const uint64_t earlier = gpu::g_deviceGeneration++;
  gpu::handle_device_lost(earlier, WGPUDeviceLostReason_Unknown, "old device");
  gpu::handle_uncaptured_error(earlier, WGPUErrorType_Validation, "old error");
  EXPECT_FALSE(gpu::g_deviceLost);  // the current device is fine
  gpu::handle_device_lost(gpu::g_deviceGeneration, WGPUDeviceLostReason_Destroyed, "released");
  gpu::g_deviceReady = false;
  gpu::g_deviceLost = false;
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gpu An earlier device was lost: old device"));
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gpu WebGPU error 2 of an earlier device: old error"));
  EXPECT_TRUE(LogCapture::get().contains("0 kestrel::gpu Device destroyed: released")) << LogCapture::get().dump();
  kestrel::log_config() = {};
}

// Catches an adapter without implicit device synchronisation being used from
// three threads: it is refused, and the message names it.
TEST(GpuHandlers, AdapterWithoutDeviceSynchronizationIsRefused) {
  kestrel::log_config() = {0, LogCapture::record};
  LogCapture::get().clear();
  WGPUFeatureName features[] = {WGPUFeatureName_TextureCompressionBC, WGPUFeatureName_ImplicitDeviceSynchronization};
  EXPECT_TRUE(gpu::offers_device_synchronization({2, features}, "full"));
  EXPECT_FALSE(gpu::offers_device_synchronization({1, features}, "partial"));
  EXPECT_TRUE(LogCapture::get().contains("3 kestrel::gpu Adapter partial does not offer implicit device synchronisation"))
      << LogCapture::get().dump();
  kestrel::log_config() = {};
}

// Lavapipe is a CPU adapter: without the software switch only Null is left.
class BackendWalk : public WindowFixture {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    open_window();
    win::destroy_window();
  }
};

// Catches a CPU adapter accepted without the switch, a walk that stops
// before Null or skips the Direct3D attempts, those attempts, which cannot
// succeed on this system, logged as errors on every healthy start, and the
// walk not telling that a refused CPU adapter was all it found.
TEST_F(BackendWalk, WithoutSoftwareSwitchOnlyNullIsLeft) {
  const auto backend = kestrel::bring_up_backend(KestrelBackend_Vulkan, false);
  const std::string log = LogCapture::get().dump();
  EXPECT_NE(log.find("Ignoring CPU adapter: llvmpipe"), std::string::npos) << log;
  EXPECT_NE(log.find("Attempting to initialize D3D12"), std::string::npos);
  EXPECT_NE(log.find("Attempting to initialize D3D11"), std::string::npos);
  EXPECT_NE(log.find("1 kestrel::gpu Failed to create adapter"), std::string::npos) << log;
  EXPECT_EQ(log.find("3 kestrel::gpu Failed to create adapter"), std::string::npos) << log;
  EXPECT_EQ(log.find("2 kestrel::gpu Adapter request failed"), std::string::npos) << log;
  // Vulkan is tried first as configured and again in its place in the list.
  size_t vulkanAttempts = 0;
  for (size_t at = log.find("Attempting to initialize Vulkan"); at != std::string::npos;
       at = log.find("Attempting to initialize Vulkan", at + 1)) {
    ++vulkanAttempts;
  }
  EXPECT_EQ(vulkanAttempts, 2u);
  EXPECT_EQ(backend, KestrelBackend_Null) << log;
  EXPECT_EQ(gpu::g_backendType, WGPUBackendType_Null);
  EXPECT_TRUE(kestrel::walk_refused_software_only());
}

// Catches the software switch being ignored: with it, Vulkan comes up at
// once, and no adapter is said to be refused.
TEST_F(BackendWalk, WithSoftwareSwitchVulkanComesUp) {
  if (!cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set";
  EXPECT_EQ(kestrel::bring_up_backend(KestrelBackend_Default, true), KestrelBackend_Vulkan);
  EXPECT_FALSE(kestrel::walk_refused_software_only());
}

}  // namespace
