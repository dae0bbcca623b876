#pragma once
// The WebGPU side of the graphics core: one instance for the process, the
// adapter, device and queue of the successful bring-up, the surface on the SDL
// window, the swap-chain configuration and the render targets every frame is
// drawn into. Module "kestrel::gpu". Main thread unless noted.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "kestrel/gfx/library_config.h"
#include "webgpu/webgpu.h"

struct SDL_Window;

namespace kestrel::gpu {

// Every WebGPU object carries a label; labels here are NUL-terminated.
inline WGPUStringView label(const char* text) { return {text, WGPU_STRLEN}; }

struct AdapterFeatures {
  bool coreFeaturesAndLimits = false;
  bool dualSourceBlending = false;
  bool textureCompressionBC = false;
  bool textureCompressionASTC = false;
  bool textureComponentSwizzle = false;
  // Map usages beside the GPU's own: lets the shared buffers skip their clear.
  bool bufferMapExtendedUsages = false;
};

struct GraphicsConfig {
  WGPUSurfaceConfiguration surfaceConfiguration = WGPU_SURFACE_CONFIGURATION_INIT;
  WGPUTextureFormat depthFormat = WGPUTextureFormat_Depth32Float;
  uint32_t msaaSamples = 1;
  uint16_t textureAnisotropy = 16;
  bool sceneNormals = false;
};

// One render target. Owns its references, so it moves but is never copied (a
// copy would release them twice); release() returns it to the empty state.
struct TextureWithSampler {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  WGPUExtent3D size = {0, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUSampler sampler = nullptr;

  TextureWithSampler() = default;
  TextureWithSampler(const TextureWithSampler&) = delete;
  TextureWithSampler& operator=(const TextureWithSampler&) = delete;
  TextureWithSampler(TextureWithSampler&& other) noexcept;
  // Releases what this target held, then takes the other's references.
  TextureWithSampler& operator=(TextureWithSampler&& other) noexcept;

  void release();
  // Another holder of the same objects (each reference added).
  TextureWithSampler share() const;
};

// Process-wide state. Handles are owned references, released on replacement.
extern WGPUInstance g_instance;
extern WGPUAdapter g_adapter;
extern WGPUDevice g_device;
extern WGPUQueue g_queue;
// Set and released on the main thread with the render worker drained; the
// render worker's present also drops it when it finds it lost, and the main
// thread looks at it at each frame start.
extern std::atomic<WGPUSurface> g_surface;
extern WGPUAdapterInfo g_adapterInfo;
extern WGPUBackendType g_backendType;
extern WGPUSurfaceCapabilities g_surfaceCapabilities;
extern AdapterFeatures g_features;
extern std::atomic<uint32_t> g_maxTextureSize;  // any thread
extern std::atomic<bool> g_vsync;               // any thread
extern std::atomic<bool> g_deviceReady;         // any thread (error callbacks)
extern std::atomic<bool> g_deviceLost;          // the current device was lost; any thread
// The host is ending (a quit or a lost display): losses and errors only warn.
extern std::atomic<bool> g_ending;
// Nothing more will come back from the device: waits for frame resources give up.
inline bool frames_abandoned() { return g_deviceLost || g_ending; }
// Tells the current device's callbacks from late ones of an earlier device:
// each device request takes the next number, and shutdown another.
extern std::atomic<uint64_t> g_deviceGeneration;
extern GraphicsConfig g_graphicsConfig;
extern TextureWithSampler g_renderTexture;
extern TextureWithSampler g_resolveTexture;
extern TextureWithSampler g_depthTexture;
extern TextureWithSampler g_sceneNormals;

// The adapters the bring-ups since the back-end walk began were given, the
// Null back end's aside.
struct AdaptersFound {
  bool cpuRefused = false;  // a CPU adapter, refused without allowCpuAdapter
  bool accepted = false;    // one taken, whatever became of the bring-up after
};
extern AdaptersFound g_adaptersFound;

// Bring-up for one back end; false leaves the instance for the next attempt.
bool initialize_webgpu(KestrelBackend backend, bool allowCpuAdapter);
WGPUBackendType backend_type(KestrelBackend backend);
// Releases everything, the instance included; device loss during it only warns.
void shutdown();

// Largest 2-D texture size: the adapter's (8192 when it reports 0), lowered by a
// KESTREL_MAX_TEXTURE_DIM value of at least 256 (`env` may be null).
uint32_t max_texture_size_for(uint32_t adapterMax2D, const char* env);

// The handlers of WebGPU's own messages, uncaptured errors and device loss.
// Errors and losses of the current device (its generation) are fatal while
// g_deviceReady is set and the host is not ending; a device destroyed on
// purpose is no loss, and reports about an earlier device are only logged. A
// loss that names a lost surface is most often the display going away, which
// the main thread's event pump turns into the host's clean exit: that loss is
// kept for check_surface_loss instead. Any thread.
void log_webgpu_message(WGPULoggingType type, std::string_view message);
void handle_uncaptured_error(uint64_t deviceGeneration, WGPUErrorType type, std::string_view message);
void handle_device_lost(uint64_t deviceGeneration, WGPUDeviceLostReason reason, std::string_view message);
// Main thread, at frame start: a device lost with its surface is fatal once
// one more event pump found the display still there.
void check_surface_loss();

// The recorder, the main thread and the render worker all call into the
// device: an adapter must offer Dawn's implicit device synchronisation.
// False, with an error naming the adapter, when the features lack it.
bool offers_device_synchronization(const WGPUSupportedFeatures& features, std::string_view adapterName);

bool create_surface();
// A surface on `window` (X11 or Wayland); null for other video drivers.
WGPUSurface create_surface_from_window(WGPUInstance instance, SDL_Window* window);
WGPUTextureFormat choose_surface_format(const WGPUSurfaceCapabilities& caps);
// Reads g_vsync and g_backendType.
WGPUPresentMode choose_present_mode(const WGPUSurfaceCapabilities& caps);
void create_render_targets(uint32_t renderWidth, uint32_t renderHeight, uint32_t surfaceWidth,
                           uint32_t surfaceHeight, bool force);
void resize_render_targets(uint32_t renderWidth, uint32_t renderHeight, uint32_t surfaceWidth,
                           uint32_t surfaceHeight, bool force);
bool reconfigure_surface(bool recreate);
void release_surface();
bool ensure_scene_normals();
// g_resolveTexture with multisampling, else g_renderTexture.
TextureWithSampler& frame_texture();

TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled);
TextureWithSampler create_depth_texture(uint32_t width, uint32_t height);
TextureWithSampler create_scene_normals(uint32_t width, uint32_t height);
// A 2-D single-level texture with a view (`viewName` null: the default view)
// and, when `samplerName` is given, a clamping linear sampler.
TextureWithSampler create_target(const char* name, const char* viewName, const char* samplerName,
                                 WGPUTextureFormat format, WGPUTextureUsage usage, uint32_t samples, uint32_t width,
                                 uint32_t height);

// A view of a std::string_view-like WebGPU string ("" for null data).
std::string_view to_view(WGPUStringView s);

}  // namespace kestrel::gpu

extern "C" {
uint32_t kestrel_get_max_texture_size();
void kestrel_set_vsync(bool enabled);
}
