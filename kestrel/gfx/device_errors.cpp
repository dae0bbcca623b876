/*
 * Collects the errors of a stretch of device calls in a stack of scopes and turns them into one
 * message. The constructor pushes a scope per filter; close pops as many, waiting for each answer
 * in turn. The destructor goes through close too, and open_ sees to it that the scopes come off
 * once.
 */
#include "kestrel/gfx/device_errors.h"

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {
namespace {

// Five seconds for each scope, so close can block for about 15 when the device never answers.
constexpr uint64_t kPopWaitNs = 5'000'000'000;
// Scopes pop in the reverse of this order, so a validation error is met first and its message wins
// over the others.
constexpr WGPUErrorFilter kFilters[] = {WGPUErrorFilter_Internal, WGPUErrorFilter_OutOfMemory,
                                        WGPUErrorFilter_Validation};

struct Popped {
  bool called = false;
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

// The message of the error the innermost scope caught; empty for none.
std::string pop_one() {
  Popped popped;
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    auto* p = static_cast<Popped*>(out);
    *p = {true, status, type, std::string(gpu::to_view(message))};
  };
  info.userdata1 = &popped;
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuDevicePopErrorScope(gpu::g_device, info);
  if (wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, kPopWaitNs) != WGPUWaitStatus_Success || !popped.called)
    return "the device did not answer an error scope";
  if (popped.status != WGPUPopErrorScopeStatus_Success) return "the device is gone";
  if (popped.type == WGPUErrorType_NoError) return {};
  // Empty means no error to the callers, so an error without text needs words of its own.
  return popped.message.empty() ? "the device reported an error" : popped.message;
}

}  // namespace

// Without an instance to wait on (a device made outside the bring-up) there
// are no scopes: errors reach the device's own handler.
DeviceErrorScope::DeviceErrorScope() : open_(gpu::g_instance != nullptr && gpu::g_device != nullptr) {
  if (!open_) return;
  for (WGPUErrorFilter filter : kFilters) wgpuDevicePushErrorScope(gpu::g_device, filter);
}

DeviceErrorScope::~DeviceErrorScope() {
  if (!open_) return;
  const std::string error = close();
  if (!error.empty()) gpu::Log.error("{}", error);
}

std::string DeviceErrorScope::close() {
  if (!open_) return {};
  open_ = false;
  std::string first;
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    std::string error = pop_one();
    // Popping goes on after the first error: a scope left behind would catch the errors of later
    // calls.
    if (first.empty()) first = std::move(error);
  }
  return first;
}

}  // namespace kestrel::gfx
