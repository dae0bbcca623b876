// A WebGPU surface on an SDL window's X11 handles: the path the window module takes to
// present frames on Linux.
#include "tests/support/webgpu_test_device.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 64, kHeight = 48;

bool contains(const WGPUTextureFormat* formats, size_t count, WGPUTextureFormat f) {
  for (size_t i = 0; i < count; ++i)
    if (formats[i] == f) return true;
  return false;
}

// Catches a wrong Xlib surface source or surface configuration layout: the surface must
// offer BGRA8Unorm, take a configuration, hand out a texture of the configured size that
// clears to the exact non-sRGB value, and present without an error.
TEST(DawnSurface, XlibWindowSurfaceConfiguresClearsAndPresents) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) GTEST_SKIP() << "SDL is not on X11";
  SDL_Window* window = SDL_CreateWindow("surface smoke", kWidth, kHeight, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_PropertiesID props = SDL_GetWindowProperties(window);

  std::string why;
  auto gpu = qvtest::WebGpuTestDevice::create(why);
  ASSERT_TRUE(gpu) << why;

  WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  xlib.display = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
  xlib.window = uint64_t(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(xlib.display, nullptr);
  ASSERT_NE(xlib.window, 0u);
  WGPUSurfaceDescriptor sd = WGPU_SURFACE_DESCRIPTOR_INIT;
  sd.nextInChain = &xlib.chain;
  WGPUSurface surface = wgpuInstanceCreateSurface(gpu->instance(), &sd);
  ASSERT_NE(surface, nullptr);

  WGPUSurfaceCapabilities caps{};
  ASSERT_EQ(wgpuSurfaceGetCapabilities(surface, gpu->adapter(), &caps), WGPUStatus_Success);
  EXPECT_TRUE(contains(caps.formats, caps.formatCount, WGPUTextureFormat_BGRA8Unorm));
  EXPECT_GT(caps.presentModeCount, 0u);
  const bool canCopy = (caps.usages & WGPUTextureUsage_CopySrc) != 0;
  wgpuSurfaceCapabilitiesFreeMembers(caps);

  WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
  config.device = gpu->device();
  config.format = WGPUTextureFormat_BGRA8Unorm;  // not the sRGB format the surface lists first
  config.usage = WGPUTextureUsage_RenderAttachment | (canCopy ? WGPUTextureUsage_CopySrc : 0);
  config.width = kWidth;
  config.height = kHeight;
  config.alphaMode = WGPUCompositeAlphaMode_Auto;
  config.presentMode = WGPUPresentMode_Fifo;
  wgpuSurfaceConfigure(surface, &config);

  WGPUSurfaceTexture current = WGPU_SURFACE_TEXTURE_INIT;
  wgpuSurfaceGetCurrentTexture(surface, &current);
  ASSERT_TRUE(current.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
              current.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
      << current.status;
  EXPECT_EQ(wgpuTextureGetWidth(current.texture), uint32_t(kWidth));
  EXPECT_EQ(wgpuTextureGetHeight(current.texture), uint32_t(kHeight));
  EXPECT_EQ(wgpuTextureGetFormat(current.texture), WGPUTextureFormat_BGRA8Unorm);

  WGPUTextureView view = wgpuTextureCreateView(current.texture, nullptr);
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {1.0, 0.5, 0.0, 1.0};
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &color;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu->device(), nullptr);
  WGPURenderPassEncoder rp = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  wgpuRenderPassEncoderEnd(rp);
  wgpuRenderPassEncoderRelease(rp);
  ASSERT_TRUE(gpu->submit(encoder));
  wgpuCommandEncoderRelease(encoder);

  if (canCopy) {
    std::vector<uint8_t> px = gpu->read_rgba8(current.texture, kWidth, kHeight);
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight * 4);
    const uint8_t* mid = &px[(size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
    EXPECT_EQ(mid[0], 0);    // blue
    EXPECT_EQ(mid[1], 128);  // green: 0.5 stays 128 without sRGB encoding
    EXPECT_EQ(mid[2], 255);  // red
  }
  wgpuSurfacePresent(surface);
  wgpuInstanceProcessEvents(gpu->instance());
  EXPECT_TRUE(gpu->uncaptured_errors().empty()) << gpu->uncaptured_errors().front();

  wgpuTextureViewRelease(view);
  wgpuTextureRelease(current.texture);
  wgpuSurfaceUnconfigure(surface);
  wgpuSurfaceRelease(surface);
  gpu.reset();
  SDL_DestroyWindow(window);
  // Video stays up: quitting it unloads the X11 libraries, after which LeakSanitizer can no
  // longer attribute their one-time allocations to them and reports them as ours.
}

}  // namespace
