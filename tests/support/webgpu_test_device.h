#pragma once
// A WebGPU device for tests that render for real: Dawn on Vulkan, where a CPU adapter
// (lavapipe) is welcome. It records uncaptured errors and device loss, waits on futures
// with a deadline so a stuck driver fails the test instead of hanging it, and reads
// textures back. Header-only: only test programs that link webgpu include it.
#include <webgpu/webgpu.h>

#include "tests/support/keep_modules_mapped.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

inline std::string_view wgpu_text(WGPUStringView s) {
  if (s.data == nullptr) return {};
  return s.length == WGPU_STRLEN ? std::string_view(s.data) : std::string_view(s.data, s.length);
}

inline WGPUStringView wgpu_string(const char* s) { return WGPUStringView{s, WGPU_STRLEN}; }

class WebGpuTestDevice {
public:
  // Only a stuck GPU reaches it: lavapipe on a loaded machine takes tens of
  // seconds for a large present.
  static constexpr uint64_t kWaitNs = 180'000'000'000ull;

  // Null with the reason in `why` when no instance, adapter or device can be had.
  // A Compatibility feature level gives a device with compatibility mode's limits.
  // Each of `optionalFeatures` is requested when the adapter has it.
  static std::unique_ptr<WebGpuTestDevice> create(std::string& why,
                                                  const WGPUChainedStruct* deviceChain = nullptr,
                                                  WGPUFeatureLevel featureLevel = WGPUFeatureLevel_Core,
                                                  std::vector<WGPUFeatureName> optionalFeatures = {}) {
    keep_modules_mapped();
    std::unique_ptr<WebGpuTestDevice> d(new WebGpuTestDevice);
    d->optionalFeatures_ = std::move(optionalFeatures);
    if (!d->init(why, deviceChain, featureLevel)) return nullptr;
    return d;
  }

  bool has_feature(WGPUFeatureName feature) const { return wgpuDeviceHasFeature(device_, feature); }

  ~WebGpuTestDevice() {
    if (device_) {
      wgpuDeviceDestroy(device_);
      wgpuInstanceProcessEvents(instance_);
    }
    if (queue_) wgpuQueueRelease(queue_);
    if (device_) wgpuDeviceRelease(device_);
    if (adapter_) wgpuAdapterRelease(adapter_);
    if (instance_) {
      wgpuInstanceProcessEvents(instance_);
      wgpuInstanceRelease(instance_);
    }
  }

  WGPUInstance instance() const { return instance_; }
  WGPUAdapter adapter() const { return adapter_; }
  WGPUDevice device() const { return device_; }
  WGPUQueue queue() const { return queue_; }

  // Waits for one future; false on a time-out or a wait error.
  bool wait(WGPUFuture future) {
    WGPUFutureWaitInfo info{future, WGPU_FALSE};
    return wgpuInstanceWaitAny(instance_, 1, &info, kWaitNs) == WGPUWaitStatus_Success && info.completed;
  }

  std::vector<std::string> uncaptured_errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  bool lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }
  WGPUDeviceLostReason lost_reason() const {
    std::lock_guard lock(mutex_);
    return lostReason_;
  }

  // Destroys the device now (the lost callback must then report Destroyed).
  void destroy_device() {
    wgpuDeviceDestroy(device_);
    wgpuInstanceProcessEvents(instance_);
  }

  // Submits one finished encoder and waits until the queue has run it.
  bool submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue_, 1, &commands);
    wgpuCommandBufferRelease(commands);
    WGPUQueueWorkDoneCallbackInfo done = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    done.mode = WGPUCallbackMode_WaitAnyOnly;
    done.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    return wait(wgpuQueueOnSubmittedWorkDone(queue_, done));
  }

  // Tightly packed 4-byte texels of mip 0 of a 2-D texture made with CopySrc.
  std::vector<uint8_t> read_rgba8(WGPUTexture texture, uint32_t width, uint32_t height) {
    return read_texels(texture, width, height, 4, 0);
  }

  // Tightly packed texels of `texelBytes` bytes of one level (its size given)
  // of a 2-D texture made with CopySrc.
  std::vector<uint8_t> read_texels(WGPUTexture texture, uint32_t width, uint32_t height, uint32_t texelBytes,
                                   uint32_t mipLevel) {
    const uint32_t rowBytes = width * texelBytes;
    const uint32_t stride = (rowBytes + 255) / 256 * 256;  // copy rows are 256-byte aligned
    WGPUBufferDescriptor bd = WGPU_BUFFER_DESCRIPTOR_INIT;
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    bd.size = uint64_t(stride) * height;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(device_, &bd);

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
    WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    src.texture = texture;
    src.mipLevel = mipLevel;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    dst.buffer = buffer;
    dst.layout.bytesPerRow = stride;
    dst.layout.rowsPerImage = height;
    WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &size);
    const bool ran = submit(encoder);
    wgpuCommandEncoderRelease(encoder);

    std::vector<uint8_t> pixels;
    WGPUMapAsyncStatus mapStatus = WGPUMapAsyncStatus_Error;
    WGPUBufferMapCallbackInfo map = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    map.mode = WGPUCallbackMode_WaitAnyOnly;
    map.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* out, void*) {
      *static_cast<WGPUMapAsyncStatus*>(out) = status;
    };
    map.userdata1 = &mapStatus;
    if (ran && wait(wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size_t(bd.size), map)) &&
        mapStatus == WGPUMapAsyncStatus_Success) {
      const auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size_t(bd.size)));
      if (mapped) {
        pixels.resize(size_t(rowBytes) * height);
        for (uint32_t y = 0; y < height; ++y)
          std::memcpy(pixels.data() + size_t(y) * rowBytes, mapped + size_t(y) * stride, rowBytes);
      }
      wgpuBufferUnmap(buffer);
    }
    wgpuBufferDestroy(buffer);
    wgpuBufferRelease(buffer);
    return pixels;
  }

private:
  WebGpuTestDevice() = default;

  bool init(std::string& why, const WGPUChainedStruct* deviceChain, WGPUFeatureLevel featureLevel) {
    WGPUInstanceCapabilities caps = WGPU_INSTANCE_CAPABILITIES_INIT;
    if (wgpuGetInstanceCapabilities(&caps) != WGPUStatus_Success || !caps.timedWaitAnyEnable) {
      why = "the library offers no timed waits";
      return false;
    }
    WGPUInstanceDescriptor id = WGPU_INSTANCE_DESCRIPTOR_INIT;
    id.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    id.capabilities.timedWaitAnyMaxCount = caps.timedWaitAnyMaxCount;
    instance_ = wgpuCreateInstance(&id);
    if (!instance_) {
      why = "wgpuCreateInstance failed";
      return false;
    }
    return request_adapter(why, featureLevel) && request_device(why, deviceChain);
  }

  bool request_adapter(std::string& why, WGPUFeatureLevel featureLevel) {
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.featureLevel = featureLevel;
    options.backendType = WGPUBackendType_Vulkan;
    struct Result {
      WGPUAdapter adapter = nullptr;
      std::string message;
    } result;
    WGPURequestAdapterCallbackInfo cb = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* out, void*) {
      auto* r = static_cast<Result*>(out);
      if (status == WGPURequestAdapterStatus_Success) r->adapter = adapter;
      r->message = std::string(wgpu_text(message));
    };
    cb.userdata1 = &result;
    if (!wait(wgpuInstanceRequestAdapter(instance_, &options, cb)) || !result.adapter) {
      why = "no Vulkan adapter: " + result.message;
      return false;
    }
    adapter_ = result.adapter;
    return true;
  }

  bool request_device(std::string& why, const WGPUChainedStruct* chain) {
    WGPUDeviceDescriptor dd = WGPU_DEVICE_DESCRIPTOR_INIT;
    dd.nextInChain = const_cast<WGPUChainedStruct*>(chain);
    // As the program's device: the render worker and the test thread may both call in.
    std::vector<WGPUFeatureName> features;
    for (WGPUFeatureName f : optionalFeatures_)
      if (wgpuAdapterHasFeature(adapter_, f)) features.push_back(f);
    if (wgpuAdapterHasFeature(adapter_, WGPUFeatureName_ImplicitDeviceSynchronization))
      features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
    dd.requiredFeatureCount = features.size();
    dd.requiredFeatures = features.data();
    dd.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    dd.deviceLostCallbackInfo.callback = [](const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView,
                                            void* self, void*) {
      auto* d = static_cast<WebGpuTestDevice*>(self);
      std::lock_guard lock(d->mutex_);
      d->lost_ = true;
      d->lostReason_ = reason;
    };
    dd.deviceLostCallbackInfo.userdata1 = this;
    dd.uncapturedErrorCallbackInfo.callback = [](const WGPUDevice*, WGPUErrorType, WGPUStringView message,
                                                 void* self, void*) {
      auto* d = static_cast<WebGpuTestDevice*>(self);
      std::lock_guard lock(d->mutex_);
      d->errors_.emplace_back(wgpu_text(message));
    };
    dd.uncapturedErrorCallbackInfo.userdata1 = this;

    struct Result {
      WGPUDevice device = nullptr;
      std::string message;
    } result;
    WGPURequestDeviceCallbackInfo cb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* out, void*) {
      auto* r = static_cast<Result*>(out);
      if (status == WGPURequestDeviceStatus_Success) r->device = device;
      r->message = std::string(wgpu_text(message));
    };
    cb.userdata1 = &result;
    if (!wait(wgpuAdapterRequestDevice(adapter_, &dd, cb)) || !result.device) {
      why = "no device: " + result.message;
      return false;
    }
    device_ = result.device;
    queue_ = wgpuDeviceGetQueue(device_);
    return true;
  }

  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  WGPUDevice device_ = nullptr;
  WGPUQueue queue_ = nullptr;
  std::vector<WGPUFeatureName> optionalFeatures_;

  mutable std::mutex mutex_;  // callbacks may come from Dawn's threads
  std::vector<std::string> errors_;
  bool lost_ = false;
  WGPUDeviceLostReason lostReason_ = WGPUDeviceLostReason_Unknown;
};

}  // namespace qvtest
