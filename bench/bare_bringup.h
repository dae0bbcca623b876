/*
 * Brings WebGPU up step by step on a given SDL window and times either the whole way to a first
 * present or repeated presents after it. bringUp fills one Objects in a fixed order (instance,
 * surface, adapter, device, configuration), since each step uses handles made by the ones before
 * it. presentCleared needs that finished state. A failed step returns false, which the timing
 * functions turn into nullopt, and the Objects destructor releases whatever exists by then.
 */
#pragma once
// The device's own bring-up, the yardstick of the program's first frame: a
// WebGPU instance, a surface on a window the program's size, the adapter
// (Vulkan, a CPU adapter welcome) and its device, the surface configured, and
// one present of a cleared frame. The window is made beforehand: it is not
// WebGPU's. Needs an X display.
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <webgpu/webgpu.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "kestrel/gfx/gpu.h"

namespace qvbench {

namespace bare {

// Sixty seconds, given to the adapter wait and again to the device wait, so a request that is
// never answered ends as a failed step instead of a hang.
constexpr uint64_t kWaitNs = 60'000'000'000ull;

// Owns its handles: null means the step was not reached, and the destructor skips it. Pass it by
// reference, since a copy would release the same handles a second time.
struct Objects {
  WGPUInstance instance = nullptr;
  WGPUSurface surface = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  ~Objects() {
    if (surface) wgpuSurfaceRelease(surface);
    if (device) {
      wgpuDeviceDestroy(device);
      wgpuDeviceRelease(device);
    }
    if (adapter) wgpuAdapterRelease(adapter);
    if (instance) {
      // Handles events left over from the device's destruction while the instance still exists.
      wgpuInstanceProcessEvents(instance);
      wgpuInstanceRelease(instance);
    }
  }
};

// Makes the asynchronous request a blocking one. WaitAnyOnly lets the callback run only inside
// wgpuInstanceWaitAny, so it writes o.adapter on this thread while `o` is alive. The callback
// ignores its status because a failed request leaves the handle null, which the return line tests.
inline bool requestAdapter(Objects& o) {
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.featureLevel = WGPUFeatureLevel_Compatibility;
  options.backendType = WGPUBackendType_Vulkan;
  options.compatibleSurface = o.surface;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView, void* out, void*) {
    *static_cast<WGPUAdapter*>(out) = adapter;
  };
  callback.userdata1 = &o.adapter;
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuInstanceRequestAdapter(o.instance, &options, callback);
  return wgpuInstanceWaitAny(o.instance, 1, &wait, kWaitNs) == WGPUWaitStatus_Success && o.adapter;
}

// Blocks in the same way as requestAdapter; the default descriptor asks for no optional features
// or raised limits.
inline bool requestDevice(Objects& o) {
  WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView, void* out, void*) {
    *static_cast<WGPUDevice*>(out) = device;
  };
  callback.userdata1 = &o.device;
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuAdapterRequestDevice(o.adapter, &desc, callback);
  return wgpuInstanceWaitAny(o.instance, 1, &wait, kWaitNs) == WGPUWaitStatus_Success && o.device;
}

inline bool configure(Objects& o, SDL_Window* window) {
  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  if (wgpuSurfaceGetCapabilities(o.surface, o.adapter, &caps) != WGPUStatus_Success || caps.formatCount == 0) {
    return false;
  }
  int width = 0, height = 0;
  // The surface is sized in pixels, which differ from window units on a scaled display.
  SDL_GetWindowSizeInPixels(window, &width, &height);
  WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
  config.device = o.device;
  config.format = kestrel::gpu::choose_surface_format(caps);
  config.usage = WGPUTextureUsage_RenderAttachment;
  config.width = static_cast<uint32_t>(width);
  config.height = static_cast<uint32_t>(height);
  config.presentMode = WGPUPresentMode_Fifo;  // the one every surface offers
  for (size_t i = 0; i < caps.presentModeCount; ++i) {
    // Mailbox does not hold presents back to the display's refresh. Under Fifo a present may wait
    // for one, up to about 16.7 ms at 60 Hz, and the timings would include that wait.
    if (caps.presentModes[i] == WGPUPresentMode_Mailbox) config.presentMode = WGPUPresentMode_Mailbox;
  }
  // The format and present mode arrays belong to caps, so they are freed only after the last read.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  wgpuSurfaceConfigure(o.surface, &config);
  return true;
}

// Records a pass without draws: the clear load operation alone fills the frame. Returns false
// before creating anything when the surface gives no texture.
inline bool presentCleared(Objects& o) {
  WGPUSurfaceTexture frame = WGPU_SURFACE_TEXTURE_INIT;
  wgpuSurfaceGetCurrentTexture(o.surface, &frame);
  if (frame.texture == nullptr) return false;
  WGPUTextureView view = wgpuTextureCreateView(frame.texture, nullptr);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(o.device, nullptr);
  WGPURenderPassColorAttachment target = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  target.view = view;
  target.loadOp = WGPULoadOp_Clear;
  target.storeOp = WGPUStoreOp_Store;
  target.clearValue = {0.1, 0.2, 0.3, 1.0};
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &target;
  WGPURenderPassEncoder passEncoder = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  wgpuRenderPassEncoderEnd(passEncoder);
  wgpuRenderPassEncoderRelease(passEncoder);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(o.device);
  wgpuQueueSubmit(queue, 1, &commands);
  wgpuSurfacePresent(o.surface);
  wgpuQueueRelease(queue);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
  wgpuTextureViewRelease(view);
  // The acquired texture comes with a reference that the caller must drop, here once the present
  // is done with it.
  wgpuTextureRelease(frame.texture);
  return true;
}

}  // namespace bare

namespace bare {

inline bool bringUp(Objects& o, SDL_Window* window) {
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  // wgpuInstanceWaitAny accepts a nonzero timeout only with this capability, so both requests
  // depend on it.
  desc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  o.instance = wgpuCreateInstance(&desc);
  if (!o.instance) return false;
  o.surface = kestrel::gpu::create_surface_from_window(o.instance, window);
  return o.surface && requestAdapter(o) && requestDevice(o) && configure(o, window);
}

}  // namespace bare

// Milliseconds from nothing to the cleared frame's present on `window`;
// nullopt when a step failed.
inline std::optional<double> bareBringUpMs(SDL_Window* window) {
  const auto start = std::chrono::steady_clock::now();
  bare::Objects o;
  if (!bare::bringUp(o, window) || !bare::presentCleared(o)) return std::nullopt;
  // Taken before the unconfigure and the release of the objects, so teardown is not counted.
  const auto end = std::chrono::steady_clock::now();
  wgpuSurfaceUnconfigure(o.surface);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The median milliseconds of `count` presents of a cleared frame on `window`
// (acquire, one clear, submit, present): the driver's own cost of a present,
// with next to nothing drawn; nullopt when a step failed.
inline std::optional<double> bareClearedPresentMs(SDL_Window* window, int count) {
  bare::Objects o;
  // This first present stays outside the samples, keeping one-time setup costs out of the median.
  if (!bare::bringUp(o, window) || !bare::presentCleared(o)) return std::nullopt;
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!bare::presentCleared(o)) return std::nullopt;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  wgpuSurfaceUnconfigure(o.surface);
  std::ranges::sort(times);
  // Picks the upper middle for an even count: index 2 of both 4 and 5 samples. `count` must be at
  // least 1.
  return times[times.size() / 2];
}

}  // namespace qvbench
