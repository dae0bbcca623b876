#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "kestrel/gfx/render_worker.h"

namespace {

using namespace kestrel_test;
namespace gpu = kestrel::gpu;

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
  const KestrelWindowSize size = kestrel::window::get_window_size();
  EXPECT_EQ(surface.width, size.nativeFbWidth);
  EXPECT_EQ(surface.height, size.nativeFbHeight);
  EXPECT_EQ(gpu::g_renderTexture.size.width, size.fbWidth);
  EXPECT_EQ(gpu::g_renderTexture.size.height, size.fbHeight);
  EXPECT_EQ(gpu::g_depthTexture.format, WGPUTextureFormat_Depth32Float);
  EXPECT_EQ(&gpu::frame_texture(), &gpu::g_renderTexture);
  EXPECT_GE(gpu::g_maxTextureSize.load(), 4096u);
  EXPECT_TRUE(LogCapture::get().contains("1 kestrel::gpu Using surface format BGRA8Unorm"))
      << LogCapture::get().dump();
}

}  // namespace
