// WebGPU bring-up and teardown: instance, adapter, device, queue, callbacks.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL3/SDL_events.h>

#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/profiler.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/gfx/wgpu_names.h"
#include "kestrel/gfx/window.h"
#include "platform/graphics_apis.h"

namespace kestrel::gpu {

// Each non-null handle in this group owns one reference. Asking again for an adapter, device or
// queue releases the one held before, and shutdown drops whatever is left, so code that borrows a
// handle must not release it.
WGPUInstance g_instance = nullptr;
WGPUAdapter g_adapter = nullptr;
WGPUDevice g_device = nullptr;
WGPUQueue g_queue = nullptr;
std::atomic<WGPUSurface> g_surface{nullptr};
WGPUAdapterInfo g_adapterInfo = WGPU_ADAPTER_INFO_INIT;
WGPUBackendType g_backendType = WGPUBackendType_Undefined;
WGPUSurfaceCapabilities g_surfaceCapabilities = WGPU_SURFACE_CAPABILITIES_INIT;
AdapterFeatures g_features;
std::atomic<uint32_t> g_maxTextureSize{0};
std::atomic<bool> g_vsync{false};
std::atomic<bool> g_deviceReady{false};
std::atomic<bool> g_deviceLost{false};
std::atomic<bool> g_ending{false};
// Number of the newest device attempt. request_device raises it before asking and shutdown raises
// it once more: if the first device is 1, shutdown moves on to 2 and the next request uses 3, so a
// callback still carrying 1 is recognised as late.
std::atomic<uint64_t> g_deviceGeneration{0};
GraphicsConfig g_graphicsConfig;
TextureWithSampler g_renderTexture;
TextureWithSampler g_resolveTexture;
TextureWithSampler g_depthTexture;
TextureWithSampler g_sceneNormals;
// accept_adapter only ever sets flags in here to true, so they add up over the back ends tried
// rather than describing the last one.
AdaptersFound g_adaptersFound;

namespace {

// Five seconds, in the nanoseconds wgpuInstanceWaitAny expects. The adapter and the device request
// each get the full span, so one back end can hold the caller for about ten seconds before it is
// given up.
constexpr uint64_t kRequestTimeoutNs = 5'000'000'000;

// The message of a device lost with its surface, until the main thread looks.
struct SurfaceLoss {
  // Read without the mutex as a cheap test, so the writer sets it last, after the message and
  // still under the lock. A reader that sees true and then locks therefore finds the complete
  // message.
  std::atomic<bool> happened{false};
  std::mutex mutex;
  std::string message;
};
// Allocated once and deliberately never deleted: a device callback may arrive while static objects
// are being destroyed at exit, and the mutex it locks must still exist then.
SurfaceLoss& surface_loss() {
  static SurfaceLoss* loss = new SurfaceLoss;
  return *loss;
}

// The loss reason does not tell a vanished surface from other failures, so the text decides. A
// message quoting VK_ERROR_SURFACE_LOST_KHR matches; one about a hung device does not and is fatal
// at once in handle_device_lost.
bool names_lost_surface(std::string_view message) {
  return message.find("SURFACE_LOST") != std::string_view::npos;
}

std::string or_unknown(WGPUStringView s) {
  const std::string_view text = to_view(s);
  return text.empty() ? std::string("Unknown") : std::string(text);
}

void on_log(WGPULoggingType type, WGPUStringView message, void*, void*) {
  log_webgpu_message(type, to_view(message));
}

// The device's generation travels in the callbacks' first user pointer.
void* generation_token(uint64_t generation) { return reinterpret_cast<void*>(static_cast<uintptr_t>(generation)); }
// The pointer is a number in disguise and must never be dereferenced. Since nothing is allocated
// for it, a late callback has no lifetime to depend on.
uint64_t generation_of(void* token) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token)); }

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void* generation,
                         void*) {
  handle_uncaptured_error(generation_of(generation), type, to_view(message));
}

void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* generation,
                    void*) {
  handle_device_lost(generation_of(generation), reason, to_view(message));
}

// Shared between request_adapter, which reads the outcome after the wait, and on_adapter, which
// fills it in. The flag ran separates a request that answered with a failure from one that never
// answered.
struct AdapterRequest {
  int32_t failureLevel = 2;  // a back end this system lacks fails at info level
  bool ran = false;
  WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Error;
  std::string message;
};

// The callback owns one reference: after a timed-out wait it still runs, as
// cancelled, when the instance is released, long after the requester returned.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                void* userdata, void*) {
  // Takes over the heap-held shared_ptr made in request_adapter, so both return paths below free
  // it. The record itself lives on for as long as the requester still holds its own copy.
  const std::unique_ptr<std::shared_ptr<AdapterRequest>> owner(
      static_cast<std::shared_ptr<AdapterRequest>*>(userdata));
  AdapterRequest* request = owner->get();
  request->ran = true;
  request->status = status;
  request->message = std::string(to_view(message));
  if (status == WGPURequestAdapterStatus_Success) {
    // On success the callback receives a reference of its own, which is stored without a further
    // add. The old one has to go first or it would leak.
    if (g_adapter) wgpuAdapterRelease(g_adapter);
    g_adapter = adapter;
    return;
  }
  Log.log(request->failureLevel, "Adapter request failed: {}: {}", request_adapter_status_name(status),
          request->message);
  if (adapter) wgpuAdapterRelease(adapter);
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void*,
               void*) {
  if (status == WGPURequestDeviceStatus_Success) {
    if (g_device) wgpuDeviceRelease(g_device);
    g_device = device;
    // Loss belongs to the device before this one. Left set, g_deviceLost would make drop_surface
    // abandon healthy surfaces unreleased, and the pending message would let check_surface_loss
    // end the program over a device already replaced.
    g_deviceLost = false;
    surface_loss().happened = false;
    return;
  }
  Log.warn("Device request failed: {}", to_view(message));
  if (device) wgpuDeviceRelease(device);
}

size_t cache_load(const void* key, size_t keySize, void* value, size_t valueSize, void*) {
  return static_cast<size_t>(dawn_cache_load(key, keySize, value, valueSize));
}

void cache_store(const void* key, size_t keySize, const void* value, size_t valueSize, void*) {
  dawn_cache_store(key, keySize, value, valueSize);
}

// Returns at once when an instance exists, so each back end tried in turn reuses the same one.
// Only shutdown takes it down.
bool create_instance() {
  if (g_instance) return true;
  Log.info("Creating WebGPU instance");
  static const char* const kInstanceToggles[] = {"allow_unsafe_apis"};
  WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
  toggles.enabledToggleCount = 1;
  toggles.enabledToggles = kInstanceToggles;
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  desc.nextInChain = &toggles.chain;
  // Without this capability wgpuInstanceWaitAny rejects a non-zero timeout, and both requests in
  // this file wait with one.
  desc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  desc.capabilities.timedWaitAnyMaxCount = 64;
  g_instance = wgpuCreateInstance(&desc);
  if (!g_instance) Log.error("Failed to create WebGPU instance");
  return g_instance != nullptr;
}

// Whether this system has the back end's API at all: the Direct3D attempts of
// the walk are expected to fail elsewhere.
bool system_has_backend(KestrelBackend backend) {
  using platform::GraphicsApi;
  switch (backend) {
    case KestrelBackend_D3D11: return platform::systemHasGraphicsApi(GraphicsApi::Direct3D11);
    case KestrelBackend_D3D12: return platform::systemHasGraphicsApi(GraphicsApi::Direct3D12);
    case KestrelBackend_Metal: return platform::systemHasGraphicsApi(GraphicsApi::Metal);
    default: return true;
  }
}

// Turns the asynchronous request into a blocking one. The callback mode lets on_adapter run only
// inside a wait on its future, so its results can be read right after wgpuInstanceWaitAny returns,
// without a lock.
bool request_adapter(KestrelBackend backend) {
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.featureLevel = WGPUFeatureLevel_Compatibility;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = WGPU_FALSE;
  options.backendType = backend_type(backend);
  // The surface must exist before this point, which is why initialize_webgpu creates it first; the
  // adapter chosen has to be able to present to it.
  options.compatibleSurface = g_surface;
  Log.info(
      "Requesting adapter\n  Feature level: {}\n  Power preference: {}\n  Backend: {}\n  "
      "Compatible surface: {}",
      "Compatibility", "HighPerformance", backend_type_name(options.backendType),
      g_surface ? "true" : "false");

  // Cleared up front so that a non-null g_adapter after the wait can only come from this request.
  // Otherwise an adapter left by the previous back end would pass for success.
  if (g_adapter) {
    wgpuAdapterRelease(g_adapter);
    g_adapter = nullptr;
  }
  const auto shared = std::make_shared<AdapterRequest>();
  const bool lacking = !system_has_backend(backend);
  // Levels follow log_webgpu_message: 1 is info, 2 warning, 3 error. On Linux a Direct3D 12
  // attempt thus logs its failure at 1 both here and in the callback, while a failing Vulkan
  // attempt logs 2 from the callback and 3 here.
  shared->failureLevel = lacking ? 1 : 2;
  const int32_t errorLevel = lacking ? 1 : 3;
  const AdapterRequest& request = *shared;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = on_adapter;
  // A second shared_ptr on the heap, owned by the callback. Passing the address of the local one
  // would leave a dangling pointer if the wait times out and this function returns first.
  callback.userdata1 = new std::shared_ptr<AdapterRequest>(shared);
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuInstanceRequestAdapter(g_instance, &options, callback);
  const WGPUWaitStatus status = wgpuInstanceWaitAny(g_instance, 1, &wait, kRequestTimeoutNs);

  // Four failures are told apart: the wait failed with or without the callback having run, or the
  // wait succeeded but left no adapter, again with or without an answer. The status and message
  // fields mean something only when ran is true.
  if (status != WGPUWaitStatus_Success && request.ran) {
    Log.log(errorLevel, "Failed to create adapter: wait status {}, request status {}, message: {}",
            wait_status_name(status), request_adapter_status_name(request.status), request.message);
  } else if (status != WGPUWaitStatus_Success) {
    Log.log(errorLevel, "Failed to create adapter: wait status {}, request callback did not complete",
            wait_status_name(status));
  } else if (!g_adapter && request.ran) {
    Log.log(errorLevel, "Failed to create adapter: request status {}, message: {}",
            request_adapter_status_name(request.status), request.message);
  } else if (!g_adapter) {
    Log.log(errorLevel, "Failed to create adapter: request callback did not complete");
  }
  return status == WGPUWaitStatus_Success && g_adapter;
}

// Fills g_adapterInfo; false when a CPU adapter is not acceptable here.
bool accept_adapter(KestrelBackend backend, bool allowCpuAdapter) {
  // The strings inside the info belong to the WebGPU library and must be freed by it. Resetting
  // the struct straight afterwards keeps a later free, here or in shutdown, from touching the same
  // strings twice.
  wgpuAdapterInfoFreeMembers(g_adapterInfo);
  g_adapterInfo = WGPU_ADAPTER_INFO_INIT;
  wgpuAdapterGetInfo(g_adapter, &g_adapterInfo);
  const std::string device = or_unknown(g_adapterInfo.device);
  // The null back end is exempt from the CPU check, since it is chosen on purpose and drives no
  // hardware. It is also left out of g_adaptersFound.accepted, so that flag speaks of real back
  // ends only.
  const bool null = backend_type(backend) == WGPUBackendType_Null;
  if (g_adapterInfo.adapterType == WGPUAdapterType_CPU && !null && !allowCpuAdapter) {
    Log.warn("Ignoring CPU adapter: {}", device);
    g_adaptersFound.cpuRefused = true;
    wgpuAdapterRelease(g_adapter);
    g_adapter = nullptr;
    return false;
  }
  if (!null) g_adaptersFound.accepted = true;
  // Taken from what the adapter reports, not from what was asked for. choose_present_mode reads it
  // later, so an adapter must be accepted before a present mode is chosen.
  g_backendType = g_adapterInfo.backendType;
  Log.info("Graphics adapter information\n  API: {}\n  Device: {} ({})\n  Driver: {}",
           backend_type_name(g_backendType), device, adapter_type_name(g_adapterInfo.adapterType),
           or_unknown(g_adapterInfo.description));
  return true;
}

// Zero means the adapter reported nothing. Requesting a literal zero would be a real value, while
// the undefined marker asks for the default limit: 16384 stays 16384, 0 becomes undefined.
uint32_t defined_or_undefined(uint32_t adapterValue) {
  return adapterValue == 0 ? WGPU_LIMIT_U32_UNDEFINED : adapterValue;
}

// Fills both structs and links them: limits keeps a pointer to compat, so the caller must keep the
// two alive, and compat in place, until the device request has finished.
void required_limits(const WGPULimits& adapter, WGPULimits& limits,
                     WGPUCompatibilityModeLimits& compat) {
  limits = WGPU_LIMITS_INIT;
  limits.maxTextureDimension1D = defined_or_undefined(adapter.maxTextureDimension1D);
  limits.maxTextureDimension2D = defined_or_undefined(adapter.maxTextureDimension2D);
  limits.maxTextureDimension3D = defined_or_undefined(adapter.maxTextureDimension3D);
  limits.maxTextureArrayLayers = defined_or_undefined(adapter.maxTextureArrayLayers);
  limits.maxStorageBuffersPerShaderStage = 2;
  // For alignments the smaller number is the stronger demand, so asking for less than the adapter
  // offers would fail. The larger of the two wins: an adapter value of 32 gives 64 here, and 256
  // stays 256.
  limits.minUniformBufferOffsetAlignment = std::max(adapter.minUniformBufferOffsetAlignment, 64u);
  limits.minStorageBufferOffsetAlignment = std::max(adapter.minStorageBufferOffsetAlignment, 16u);
  // This Dawn build caps immediate data below the 64 bytes asked for; asking
  // for more than the adapter offers would fail the whole device.
  limits.maxImmediateSize = adapter.maxImmediateSize == 0 ? 64 : std::min(adapter.maxImmediateSize, 64u);
  if (limits.maxImmediateSize < 64) {
    Log.warn("Adapter offers {} bytes of immediate data, fewer than 64", limits.maxImmediateSize);
  }
  // Filled by position, so the values must stay in the order of the struct's members. The two
  // undefined entries leave those limits at their defaults.
  compat = {{nullptr, WGPUSType_CompatibilityModeLimits}, 2, WGPU_LIMIT_U32_UNDEFINED, 2,
            WGPU_LIMIT_U32_UNDEFINED};
  limits.nextInChain = &compat.chain;
  Log.info(
      "Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n  "
      "maxTextureDimension3D: {}\n  maxTextureArrayLayers: {}\n  "
      "maxStorageBuffersPerShaderStage: {}\n  minUniformBufferOffsetAlignment: {}\n  "
      "minStorageBufferOffsetAlignment: {}\n  maxImmediateSize: {}",
      limits.maxTextureDimension1D, limits.maxTextureDimension2D, limits.maxTextureDimension3D,
      limits.maxTextureArrayLayers, limits.maxStorageBuffersPerShaderStage,
      limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment,
      limits.maxImmediateSize);
}

// Builds the list of features to request and sets the matching flags in g_features in one pass, so
// a flag is true only for a feature that is also in the request. Starting from an empty g_features
// keeps flags of a previously tried adapter from surviving.
std::vector<WGPUFeatureName> required_features() {
  g_features = {};
  WGPUSupportedFeatures supported = WGPU_SUPPORTED_FEATURES_INIT;
  wgpuAdapterGetFeatures(g_adapter, &supported);
  std::vector<WGPUFeatureName> wanted;
  std::string names;
  for (size_t i = 0; i < supported.featureCount; ++i) {
    const WGPUFeatureName feature = supported.features[i];
    bool* flag = nullptr;
    switch (feature) {
      case WGPUFeatureName_CoreFeaturesAndLimits: flag = &g_features.coreFeaturesAndLimits; break;
      case WGPUFeatureName_DualSourceBlending: flag = &g_features.dualSourceBlending; break;
      case WGPUFeatureName_TextureCompressionBC: flag = &g_features.textureCompressionBC; break;
      case WGPUFeatureName_TextureCompressionASTC: flag = &g_features.textureCompressionASTC; break;
      case WGPUFeatureName_BufferMapExtendedUsages: flag = &g_features.bufferMapExtendedUsages; break;
      // Required: offers_device_synchronization refused adapters without it.
      case WGPUFeatureName_ImplicitDeviceSynchronization:
        // This feature has no flag because nothing needs to ask about it later. The continue goes
        // on with the loop, past the flag handling below the switch.
        wanted.push_back(feature);
        names += fmt::format("\n  {}", feature_name(feature));
        continue;
      // This Dawn revision has no texture-component-swizzle feature: that flag stays false.
      default: break;
    }
    // A feature not named in the switch is left out of the request, even though the adapter offers
    // it.
    if (!flag) continue;
    *flag = true;
    wanted.push_back(feature);
    names += fmt::format("\n  {}", feature_name(feature));
  }
  // The array belongs to the library and is gone after this call; wanted holds copies of the enum
  // values, so the result stays valid.
  wgpuSupportedFeaturesFreeMembers(supported);
  Log.info("Enabling features: {}", names);
  return wanted;
}

bool adapter_synchronizes_devices() {
  WGPUSupportedFeatures supported = WGPU_SUPPORTED_FEATURES_INIT;
  wgpuAdapterGetFeatures(g_adapter, &supported);
  const bool offered = offers_device_synchronization(supported, or_unknown(g_adapterInfo.device));
  wgpuSupportedFeaturesFreeMembers(supported);
  return offered;
}

// Checks the adapter, then works out limits and features, then blocks until on_device has stored
// the device. Everything the descriptor points to is a local or static of this function and so
// outlives the wait.
bool request_device() {
  if (!adapter_synchronizes_devices()) return false;
  WGPULimits adapterLimits = WGPU_LIMITS_INIT;
  wgpuAdapterGetLimits(g_adapter, &adapterLimits);
  WGPULimits limits;
  WGPUCompatibilityModeLimits compat;
  required_limits(adapterLimits, limits, compat);
  // The environment setting caps only the size reported to the rest of the program. The device
  // itself is still requested with the adapter's own 2D limit, passed on through required_limits.
  g_maxTextureSize = max_texture_size_for(adapterLimits.maxTextureDimension2D,
                                          std::getenv("KESTREL_MAX_TEXTURE_DIM"));
  const std::vector<WGPUFeatureName> features = required_features();

  static const char* const kEnabled[] = {
      "use_dxc", "skip_validation", "disable_robustness", "use_user_defined_labels_in_backend",
      "disable_symbol_renaming", "enable_immediate_error_handling",
      "gl_allow_context_on_multi_threads",
      // Fresh memory is already zero, and frames copy only the staging
      // ranges they wrote: clearing 460 MiB page by page held back the first frame.
      "disable_lazy_clear_for_mapped_at_creation_buffer"};
  static const char* const kDisabled[] = {"timestamp_quantization", "use_spirv_reconvergence_mode"};
  WGPUDawnCacheDeviceDescriptor cache = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
  cache.loadDataFunction = cache_load;
  cache.storeDataFunction = cache_store;
  WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
  // The chain runs from the device descriptor to the toggles and on to the cache callbacks.
  // Dropping either link would silently create a device without the options behind it.
  toggles.chain.next = &cache.chain;
  toggles.enabledToggleCount = std::size(kEnabled);
  toggles.enabledToggles = kEnabled;
  toggles.disabledToggleCount = std::size(kDisabled);
  toggles.disabledToggles = kDisabled;

  WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
  desc.nextInChain = &toggles.chain;
  desc.requiredFeatureCount = features.size();
  desc.requiredFeatures = features.data();
  desc.requiredLimits = &limits;
  // Raised before the request because the callbacks registered just below carry the number, and
  // they may fire while the device is still being created. From here on, reports from any earlier
  // device count as late.
  const uint64_t generation = ++g_deviceGeneration;
  // Spontaneous means the loss may be reported at any moment and on any thread, which is why the
  // state handle_device_lost touches is atomic or behind a mutex.
  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  desc.deviceLostCallbackInfo.callback = on_device_lost;
  desc.deviceLostCallbackInfo.userdata1 = generation_token(generation);
  desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  desc.uncapturedErrorCallbackInfo.userdata1 = generation_token(generation);

  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = on_device;
  WGPUFutureWaitInfo wait = WGPU_FUTURE_WAIT_INFO_INIT;
  wait.future = wgpuAdapterRequestDevice(g_adapter, &desc, callback);
  const WGPUWaitStatus status = wgpuInstanceWaitAny(g_instance, 1, &wait, kRequestTimeoutNs);
  if (status != WGPUWaitStatus_Success) {
    Log.error("Failed to create device: {}", wait_status_name(status));
    return false;
  }
  if (!g_device) return false;  // the callback has logged why
  WGPULoggingCallbackInfo logging = WGPU_LOGGING_CALLBACK_INFO_INIT;
  logging.callback = on_log;
  wgpuDeviceSetLoggingCallback(g_device, logging);
  return true;
}

bool read_surface_capabilities() {
  // Frees the arrays of the previous query before the struct is overwritten, and resets it so that
  // a failed query leaves empty lists rather than freed pointers. shutdown uses the same pairing.
  wgpuSurfaceCapabilitiesFreeMembers(g_surfaceCapabilities);
  g_surfaceCapabilities = WGPU_SURFACE_CAPABILITIES_INIT;
  const WGPUStatus status = wgpuSurfaceGetCapabilities(g_surface, g_adapter, &g_surfaceCapabilities);
  if (status != WGPUStatus_Success) {
    Log.error("Failed to get surface capabilities: {}", status_name(status));
    return false;
  }
  if (g_surfaceCapabilities.formatCount == 0) {
    Log.error("Surface has no formats");
    return false;
  }
  if (g_surfaceCapabilities.presentModeCount == 0) {
    Log.error("Surface has no present modes");
    return false;
  }
  return true;
}

// Releases a handle if there is one and nulls it, so calling it again does nothing. The release
// function is a template argument because each WebGPU handle type has its own.
template <typename T, void (*Release)(T)>
void drop(T& handle) {
  if (handle) Release(handle);
  handle = nullptr;
}

}  // namespace

// Handles the three forms of a WebGPU string: no data, null-terminated when the length is
// WGPU_STRLEN, and an explicit length that need not be terminated. The view borrows the
// characters, so text kept beyond a callback must be copied, as on_adapter does.
std::string_view to_view(WGPUStringView s) {
  if (!s.data) return {};
  return s.length == WGPU_STRLEN ? std::string_view(s.data) : std::string_view(s.data, s.length);
}

WGPUBackendType backend_type(KestrelBackend backend) {
  switch (backend) {
    case KestrelBackend_D3D11: return WGPUBackendType_D3D11;
    case KestrelBackend_D3D12: return WGPUBackendType_D3D12;
    case KestrelBackend_Metal: return WGPUBackendType_Metal;
    case KestrelBackend_Vulkan: return WGPUBackendType_Vulkan;
    case KestrelBackend_OpenGL: return WGPUBackendType_OpenGL;
    case KestrelBackend_OpenGLES: return WGPUBackendType_OpenGLES;
    case KestrelBackend_WebGPU: return WGPUBackendType_WebGPU;
    // Any value not listed becomes the null back end, which accept_adapter then treats by its own
    // rules.
    default: return WGPUBackendType_Null;
  }
}

// With an adapter limit of 16384, "4096" gives 4096, while "128" is below the floor of 256 and
// "99999" above the adapter, so both leave 16384. An adapter value of 0 counts as 8192.
uint32_t max_texture_size_for(uint32_t adapterMax2D, const char* env) {
  uint32_t size = adapterMax2D == 0 ? 8192 : adapterMax2D;
  if (!env || !*env) return size;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(env, &end, 10);
  // strtoull accepts leading blanks and signs and would turn "-1" into a huge number, hence the
  // check on the first character. The end test rejects trailing text such as "4096px", and errno
  // catches overflow.
  const bool decimal = *end == '\0' && errno == 0 && env[0] >= '0' && env[0] <= '9';
  if (decimal && value >= 256 && value < size) size = static_cast<uint32_t>(value);
  return size;
}

void log_webgpu_message(WGPULoggingType type, std::string_view message) {
  int32_t level = 4;
  switch (type) {
    case WGPULoggingType_Verbose: level = 0; break;
    case WGPULoggingType_Info: level = 1; break;
    case WGPULoggingType_Warning: level = 2; break;
    case WGPULoggingType_Error: level = 3; break;
    default: break;
  }
  Log.log(level, "WebGPU message: {}", message);
}

// An error is fatal only for the current device, once bring-up has finished and before the program
// is ending. While initialize_webgpu is still running it is just logged, which leaves room to try
// another back end.
void handle_uncaptured_error(uint64_t deviceGeneration, WGPUErrorType type, std::string_view message) {
  if (deviceGeneration != g_deviceGeneration) {
    Log.warn("WebGPU error {} of an earlier device: {}", static_cast<uint32_t>(type), message);
    return;
  }
  if (g_deviceReady && !g_ending) Log.fatal("WebGPU error {}: {}", static_cast<uint32_t>(type), message);
  Log.warn("WebGPU error {}: {}", static_cast<uint32_t>(type), message);
}

void handle_device_lost(uint64_t deviceGeneration, WGPUDeviceLostReason reason, std::string_view message) {
  if (deviceGeneration != g_deviceGeneration) {
    Log.warn("An earlier device was lost: {}", message);
    return;
  }
  // Gone either way: its surface must not be released (release_surface).
  if (reason != WGPUDeviceLostReason_FailedCreation) g_deviceLost = true;
  // Destroyed is the normal end of a device this program let go of.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) {
    Log.debug("Device destroyed: {}", message);
    return;
  }
  // A loss that names the surface is not fatal here, since it may only mean the display has gone
  // away. It is stored for check_surface_loss, which can pump events and find out.
  if (g_deviceReady && !g_ending) {
    if (!names_lost_surface(message)) Log.fatal("Device lost: {}", message);
    const std::lock_guard lock(surface_loss().mutex);
    surface_loss().message = std::string(message);
    surface_loss().happened = true;
  }
  Log.warn("Device lost: {}", message);
}

// Meant for the main thread, since SDL pumps events there. g_ending is tested again after the pump
// because handling those events may have begun the shutdown, in which case the loss is no error.
void check_surface_loss() {
  if (!surface_loss().happened || g_ending) return;
  // A display that went away ends the host in this pump (its connection handler).
  SDL_PumpEvents();
  if (g_ending) return;
  std::string message;
  {
    const std::lock_guard lock(surface_loss().mutex);
    message = surface_loss().message;
  }
  Log.fatal("Device lost: {}", message);
}

bool offers_device_synchronization(const WGPUSupportedFeatures& features, std::string_view adapterName) {
  for (size_t i = 0; i < features.featureCount; ++i) {
    if (features.features[i] == WGPUFeatureName_ImplicitDeviceSynchronization) return true;
  }
  Log.error(
      "Adapter {} does not offer implicit device synchronisation, which the recorder, the main thread and "
      "the render worker need to share one device; trying the next back end",
      adapterName);
  return false;
}

// Each step needs the one before: instance, surface, an adapter that can present to it, device,
// queue, then the surface's formats and modes. A false return leaves what was already created in
// place; the next attempt reuses the instance and replaces the rest.
bool initialize_webgpu(KestrelBackend backend, bool allowCpuAdapter) {
  const int64_t start = gfx::steady_now_ns();
  if (!create_instance()) return false;
  Log.info("Attempting to initialize {}", backend_type_name(backend_type(backend)));
  if (!create_surface()) return false;
  if (!request_adapter(backend)) return false;
  if (!accept_adapter(backend, allowCpuAdapter)) return false;
  const int64_t adapterReady = gfx::steady_now_ns();
  if (!request_device()) return false;
  const int64_t deviceReady = gfx::steady_now_ns();
  drop<WGPUQueue, wgpuQueueRelease>(g_queue);
  g_queue = wgpuDeviceGetQueue(g_device);
  if (!read_surface_capabilities()) return false;

  const KestrelConfig& config = library_config();
  WGPUSurfaceConfiguration& surface = g_graphicsConfig.surfaceConfiguration;
  surface.format = choose_surface_format(g_surfaceCapabilities);
  // Must come before choose_present_mode, which reads g_vsync rather than taking it as an
  // argument.
  g_vsync = config.vsync;
  surface.presentMode = choose_present_mode(g_surfaceCapabilities);
  Log.info("Using surface format {}, present mode {}", texture_format_name(surface.format),
           present_mode_name(surface.presentMode));

  const KestrelWindowSize size = window::get_window_size();
  surface.usage = WGPUTextureUsage_RenderAttachment;
  surface.width = size.nativeFbWidth;
  surface.height = size.nativeFbHeight;
  surface.viewFormatCount = 0;
  surface.viewFormats = nullptr;
  surface.alphaMode = WGPUCompositeAlphaMode_Auto;
  g_graphicsConfig.depthFormat = WGPUTextureFormat_Depth32Float;
  // Zero in the configuration means unset: no multisampling, and an anisotropy of 16.
  g_graphicsConfig.msaaSamples = config.msaaSamples == 0 ? 1 : config.msaaSamples;
  g_graphicsConfig.textureAnisotropy = config.maxAnisotropy == 0 ? 16 : config.maxAnisotropy;
  g_graphicsConfig.sceneNormals = false;

  gfx::profiler_init();
  create_xfb_copy_pipelines();
  create_present_resample_pipeline();
  create_post_process_pipelines();
  // Forced, because the surface width and height were just written above and a plain comparison
  // would find the surface unchanged and could skip configuring it.
  resize_render_targets(size.fbWidth, size.fbHeight, size.nativeFbWidth, size.nativeFbHeight, true);
  // Set last. Until now WebGPU errors and a lost device were only logged; from here they can end
  // the program.
  g_deviceReady = true;
  const int64_t end = gfx::steady_now_ns();
  Log.info("Device ready in {:.1f} ms: instance, surface and adapter {:.1f} ms, device {:.1f} ms, presentation {:.1f} ms",
           (end - start) / 1e6, (adapterReady - start) / 1e6, (deviceReady - adapterReady) / 1e6,
           (end - deviceReady) / 1e6);
  return true;
}

// Undoes the bring-up in reverse. Readiness goes first, so errors raised by the teardown are
// logged and not fatal, and the render worker is synchronised before anything it may be using is
// released.
void shutdown() {
  g_deviceReady = false;
  gfx::sync_render_worker();
  gfx::profiler_shutdown();
  release_present_pipelines();
  release_screenshot();
  g_renderTexture.release();
  g_resolveTexture.release();
  g_depthTexture.release();
  g_sceneNormals.release();
  g_graphicsConfig.sceneNormals = false;
  drop<WGPUQueue, wgpuQueueRelease>(g_queue);
  // Goes before the device: releasing the device reports it as destroyed, which sets g_deviceLost,
  // and drop_surface would then abandon the surface instead of releasing it.
  release_surface();
  drop<WGPUDevice, wgpuDeviceRelease>(g_device);
  ++g_deviceGeneration;  // what that device still reports is late
  drop<WGPUAdapter, wgpuAdapterRelease>(g_adapter);
  wgpuAdapterInfoFreeMembers(g_adapterInfo);
  g_adapterInfo = WGPU_ADAPTER_INFO_INIT;
  wgpuSurfaceCapabilitiesFreeMembers(g_surfaceCapabilities);
  g_surfaceCapabilities = WGPU_SURFACE_CAPABILITIES_INIT;
  drop<WGPUInstance, wgpuInstanceRelease>(g_instance);
  // Closed after the handles are dropped, because a living device can still call cache_load and
  // cache_store.
  close_dawn_cache();
}

}  // namespace kestrel::gpu

// Zero until a device has been requested for the first time.
uint32_t kestrel_get_max_texture_size() { return kestrel::gpu::g_maxTextureSize.load(); }
