/*
 * Requests a Vulkan adapter on a separate thread and keeps it, with its instance, until the main
 * thread lets go of both. start_driver_warm_up sets the state and spawns the thread, which fills
 * in the handles and the time taken. finish_driver_warm_up joins before it reads them, and that
 * join is what orders the two threads.
 */
#include "kestrel/gfx/driver_warm_up.h"

#include <webgpu/webgpu.h>

#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/thread.h"

namespace kestrel::gpu {

namespace {

constexpr uint64_t kWaitNs = 30'000'000'000;

// Written by the thread, read by the main thread once it is joined.
struct WarmUp {
  NamedThread thread;
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  double ms = 0;
};

// Main thread; never destroyed (finish_driver_warm_up ends its thread).
WarmUp*& warm_up() {
  static WarmUp* state = nullptr;
  return state;
}

void load_driver(WarmUp& w) {
  const int64_t start = gfx::steady_now_ns();
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  // The wait below has a timeout, which an instance accepts only with this feature on; it waits on
  // one future.
  desc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  desc.capabilities.timedWaitAnyMaxCount = 1;
  w.instance = wgpuCreateInstance(&desc);
  // Leaves ms at 0 and the adapter null, which finish_driver_warm_up logs as no adapter.
  if (w.instance == nullptr) return;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.featureLevel = WGPUFeatureLevel_Compatibility;
  options.backendType = WGPUBackendType_Vulkan;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* out, void*) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(out) = adapter;
  };
  callback.userdata1 = &w.adapter;
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuInstanceRequestAdapter(w.instance, &options, callback);
  // The status is not looked at: an adapter still null tells of a failed request or a wait that
  // ran out.
  wgpuInstanceWaitAny(w.instance, 1, &wait, kWaitNs);
  w.ms = (gfx::steady_now_ns() - start) / 1e6;
}

}  // namespace

void start_driver_warm_up() {
  if (warm_up() != nullptr) return;
  WarmUp* w = new WarmUp;
  warm_up() = w;
  w->thread = spawn_named_thread({"Driver warm-up", 1, 0}, [w](std::stop_token) { load_driver(*w); });
}

void finish_driver_warm_up() {
  WarmUp* w = warm_up();
  // After one finish the thread is no longer joinable, so a second call stops here.
  if (w == nullptr || !w->thread.joinable()) return;
  w->thread.join();
  Log.info("Vulkan driver loaded ahead of the bring-up in {:.1f} ms{}", w->ms,
           w->adapter != nullptr ? "" : " (no adapter)");
  if (w->adapter != nullptr) wgpuAdapterRelease(w->adapter);
  if (w->instance != nullptr) {
    wgpuInstanceProcessEvents(w->instance);
    wgpuInstanceRelease(w->instance);
  }
  w->adapter = nullptr;
  w->instance = nullptr;
}

}  // namespace kestrel::gpu
