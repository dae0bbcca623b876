// The surface on the SDL window, its format and present mode, and the render
// targets every frame is drawn into. Main thread.
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_video.h>

#include <cstring>
#include <utility>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/window.h"

namespace kestrel::gpu {

namespace {

// The window-system half of a surface descriptor: an X11 window or a Wayland
// surface, whichever video driver SDL runs on.
struct SurfaceSource {
  WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  WGPUSurfaceSourceWaylandSurface wayland = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
  WGPUChainedStruct* chain = nullptr;
};

// Picks the window handles by the video driver SDL reports, not by platform. A driver other than
// these two, or a missing display, window or surface handle, leaves chain null, which
// create_surface_from_window takes to mean that no surface can be made.
SurfaceSource surface_source_from_window(SDL_Window* window) {
  SurfaceSource source;
  const SDL_PropertiesID props = SDL_GetWindowProperties(window);
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) {
    source.xlib.display = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    source.xlib.window =
        uint64_t(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    if (source.xlib.display && source.xlib.window) source.chain = &source.xlib.chain;
  } else if (driver && std::strcmp(driver, "wayland") == 0) {
    source.wayland.display =
        SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
    source.wayland.surface =
        SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr);
    if (source.wayland.display && source.wayland.surface) source.chain = &source.wayland.chain;
  }
  return source;
}

// An empty list offers nothing, so choose_present_mode falls through to its default when no
// capabilities have been read yet.
bool offered(const WGPUPresentMode* modes, size_t count, WGPUPresentMode mode) {
  for (size_t i = 0; i < count; ++i) {
    if (modes[i] == mode) return true;
  }
  return false;
}

// Clamping keeps linear filtering at a border from blending in texels of the opposite edge when a
// target is scaled. The targets have a single mip level, so the mip filter and level range change
// nothing for them.
WGPUSampler create_target_sampler(const char* name) {
  WGPUSamplerDescriptor desc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.addressModeU = desc.addressModeV = desc.addressModeW = WGPUAddressMode_ClampToEdge;
  desc.magFilter = desc.minFilter = WGPUFilterMode_Linear;
  desc.mipmapFilter = WGPUMipmapFilterMode_Linear;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 1000.0f;
  desc.compare = WGPUCompareFunction_Undefined;
  desc.maxAnisotropy = 1;
  return wgpuDeviceCreateSampler(g_device, &desc);
}

// This Dawn build crashes detaching a swap chain whose device is gone: such a
// surface is dropped unreleased instead (once per lost device).
void drop_surface() {
  if (!g_surface) return;
  if (g_deviceLost) {
    Log.debug("Dropping the surface of a lost device without releasing it");
    g_surface = nullptr;
    return;
  }
  // Releasing, creating and configuring the surface are each bracketed by this pair. The access is
  // given back straight after the one WebGPU call, and a new call that touches the surface should
  // keep to the same pattern.
  SDL_Window* access = window::acquire_surface_access(window::get_sdl_window());
  wgpuSurfaceRelease(g_surface);
  window::release_surface_access(access);
  g_surface = nullptr;
}

}  // namespace

// Returns null for a missing instance or window as well as for an unsupported driver, so callers
// need only one check. The caller owns the surface returned.
WGPUSurface create_surface_from_window(WGPUInstance instance, SDL_Window* window) {
  if (!instance || !window) return nullptr;
  SurfaceSource source = surface_source_from_window(window);
  if (!source.chain) return nullptr;  // offscreen and dummy drivers have no surface
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = source.chain;
  desc.label = label("Surface");
  return wgpuInstanceCreateSurface(instance, &desc);
}

// The source is left exactly as release() would leave it, so each reference keeps a single owner.
// A width of 0 marks an empty target, and other functions here test for it.
TextureWithSampler::TextureWithSampler(TextureWithSampler&& other) noexcept
    : texture(std::exchange(other.texture, nullptr)),
      view(std::exchange(other.view, nullptr)),
      size(std::exchange(other.size, WGPUExtent3D{0, 1, 1})),
      format(std::exchange(other.format, WGPUTextureFormat_Undefined)),
      sampler(std::exchange(other.sampler, nullptr)) {}

// Our own handles are released before the new ones are taken, which is how assigning a fresh
// target to a global frees the old one. Without the self check, moving an object onto itself would
// release its handles and keep nothing.
TextureWithSampler& TextureWithSampler::operator=(TextureWithSampler&& other) noexcept {
  if (this != &other) {
    release();
    texture = std::exchange(other.texture, nullptr);
    view = std::exchange(other.view, nullptr);
    size = std::exchange(other.size, WGPUExtent3D{0, 1, 1});
    format = std::exchange(other.format, WGPUTextureFormat_Undefined);
    sampler = std::exchange(other.sampler, nullptr);
  }
  return *this;
}

// Every handle is checked and then nulled, so partly filled targets, such as those without a
// sampler, and repeated calls are fine.
void TextureWithSampler::release() {
  if (sampler) wgpuSamplerRelease(sampler);
  if (view) wgpuTextureViewRelease(view);
  if (texture) wgpuTextureRelease(texture);
  texture = nullptr;
  view = nullptr;
  size = {0, 1, 1};
  format = WGPUTextureFormat_Undefined;
  sampler = nullptr;
}

// Adds a reference for each handle, so the copy has to be released on its own. Both refer to the
// same texture: drawing into one shows in the other, and the copy keeps the old texture alive if a
// resize replaces the global target.
TextureWithSampler TextureWithSampler::share() const {
  TextureWithSampler copy;
  if (texture) wgpuTextureAddRef(texture);
  if (view) wgpuTextureViewAddRef(view);
  if (sampler) wgpuSamplerAddRef(sampler);
  copy.texture = texture;
  copy.view = view;
  copy.size = size;
  copy.format = format;
  copy.sampler = sampler;
  return copy;
}

// Shared by all targets in this file. A null viewName gives the texture a default view and a null
// samplerName leaves the sampler out; create_scene_normals uses both.
TextureWithSampler create_target(const char* name, const char* viewName, const char* samplerName,
                                 WGPUTextureFormat format, WGPUTextureUsage usage,
                                 uint32_t samples, uint32_t width, uint32_t height) {
  TextureWithSampler target;
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = samples;
  target.texture = wgpuDeviceCreateTexture(g_device, &desc);
  WGPUTextureViewDescriptor view = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  view.label = label(viewName ? viewName : name);
  view.dimension = WGPUTextureViewDimension_2D;
  target.view = wgpuTextureCreateView(target.texture, viewName ? &view : nullptr);
  target.size = desc.size;
  target.format = format;
  if (samplerName) target.sampler = create_target_sampler(samplerName);
  return target;
}


// The old surface is let go before the new one is made, so the two never exist on the window
// together. If creation fails, g_surface stays null and create_render_targets does nothing.
bool create_surface() {
  SDL_Window* window = window::get_sdl_window();
  if (!window) {
    Log.error("Failed to create surface: no window");
    return false;
  }
  drop_surface();
  SDL_Window* access = window::acquire_surface_access(window);
  g_surface = create_surface_from_window(g_instance, access);
  window::release_surface_access(access);
  if (!g_surface) {
    Log.error("Failed to create surface");
    return false;
  }
  return true;
}

// Takes the first 8-bit RGBA or BGRA entry in the surface's own order and turns an sRGB variant
// into its plain twin: a list of RGBA16Float, BGRA8UnormSrgb, RGBA8Unorm gives BGRA8Unorm. With
// neither kind present the first entry is used as it is, and an empty list gives undefined.
WGPUTextureFormat choose_surface_format(const WGPUSurfaceCapabilities& caps) {
  for (size_t i = 0; i < caps.formatCount; ++i) {
    WGPUTextureFormat format = caps.formats[i];
    if (format == WGPUTextureFormat_RGBA8UnormSrgb) format = WGPUTextureFormat_RGBA8Unorm;
    if (format == WGPUTextureFormat_BGRA8UnormSrgb) format = WGPUTextureFormat_BGRA8Unorm;
    if (format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_BGRA8Unorm) {
      return format;
    }
  }
  return caps.formatCount > 0 ? caps.formats[0] : WGPUTextureFormat_Undefined;
}

// Uses g_vsync and g_backendType, so both must be set beforehand. With vsync on, relaxed Fifo is
// preferred because a late frame is shown at once instead of waiting for another refresh.
WGPUPresentMode choose_present_mode(const WGPUSurfaceCapabilities& caps) {
  const WGPUPresentMode* modes = caps.presentModes;
  const size_t count = caps.presentModeCount;
  if (g_vsync) {
    return offered(modes, count, WGPUPresentMode_FifoRelaxed) ? WGPUPresentMode_FifoRelaxed
                                                              : WGPUPresentMode_Fifo;
  }
  // Off vsync, Mailbox is preferred as it replaces queued frames without tearing, except on Metal,
  // where Immediate is tried directly. Fifo is the last resort because WebGPU requires every
  // surface to support it.
  if (offered(modes, count, WGPUPresentMode_Mailbox) && g_backendType != WGPUBackendType_Metal) {
    return WGPUPresentMode_Mailbox;
  }
  if (offered(modes, count, WGPUPresentMode_Immediate)) return WGPUPresentMode_Immediate;
  return WGPUPresentMode_Fifo;
}

TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled) {
  const WGPUTextureFormat format = g_graphicsConfig.surfaceConfiguration.format;
  if (width == 0 || height == 0) {
    Log.fatal("Invalid render texture size! {}x{}, multisampled {}, format {}", width, height,
              multisampled, static_cast<uint32_t>(format));
  }
  // The format is the surface's own. With msaaSamples at 4, the multisampled variant has 4 samples
  // and the other 1; with msaaSamples at 1, both come out alike.
  return create_target("Render texture", "Render texture view", "Render sampler", format,
                       WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                           WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                       multisampled ? g_graphicsConfig.msaaSamples : 1, width, height);
}

// Uses the sample count of the multisampled render texture, since attachments of one render pass
// must agree on it. Changing one without the other makes the pass invalid.
TextureWithSampler create_depth_texture(uint32_t width, uint32_t height) {
  return create_target("Depth texture", "Depth texture view", "Depth sampler",
                       g_graphicsConfig.depthFormat,
                       WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                       g_graphicsConfig.msaaSamples, width, height);
}

// Always single-sampled, which is why ensure_scene_normals refuses when multisampling is on.
TextureWithSampler create_scene_normals(uint32_t width, uint32_t height) {
  return create_target("Scene normals", nullptr, nullptr, WGPUTextureFormat_RGB10A2Unorm,
                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 1, width,
                       height);
}

// Configures the surface and rebuilds the targets at two independent sizes: a 1280x720 render size
// can go with a 1920x1080 surface. A missing surface or device, or any zero dimension, leaves
// everything as it was.
void create_render_targets(uint32_t renderWidth, uint32_t renderHeight, uint32_t surfaceWidth,
                           uint32_t surfaceHeight, bool force) {
  if (!g_surface || !g_device) return;
  if (renderWidth == 0 || renderHeight == 0 || surfaceWidth == 0 || surfaceHeight == 0) return;
  WGPUSurfaceConfiguration& config = g_graphicsConfig.surfaceConfiguration;
  const bool sameSurface = config.width == surfaceWidth && config.height == surfaceHeight;
  const bool sameRender =
      g_renderTexture.size.width == renderWidth && g_renderTexture.size.height == renderHeight;
  if (sameSurface && sameRender && !force) return;

  config.width = surfaceWidth;
  config.height = surfaceHeight;
  // Set on each configure because the device may have been replaced since the last one.
  config.device = g_device;
  SDL_Window* access = window::acquire_surface_access(window::get_sdl_window());
  wgpuSurfaceConfigure(g_surface, &config);
  window::release_surface_access(access);

  // Each assignment releases the target it replaces, so the render worker must be idle by now.
  // This function does not wait for it; resize_render_targets and reconfigure_surface do so before
  // calling.
  g_renderTexture = create_render_texture(renderWidth, renderHeight, true);
  g_resolveTexture = create_render_texture(renderWidth, renderHeight, false);
  g_depthTexture = create_depth_texture(renderWidth, renderHeight);
  if (g_graphicsConfig.sceneNormals) {
    g_sceneNormals = create_scene_normals(renderWidth, renderHeight);
  }
}

void resize_render_targets(uint32_t renderWidth, uint32_t renderHeight, uint32_t surfaceWidth,
                           uint32_t surfaceHeight, bool force) {
  gfx::sync_render_worker();
  create_render_targets(renderWidth, renderHeight, surfaceWidth, surfaceHeight, force);
}

// Call with recreate set when the surface itself is no longer usable; otherwise an existing one is
// only configured again. The worker is synchronised first, because surface and targets may both be
// replaced below.
bool reconfigure_surface(bool recreate) {
  gfx::sync_render_worker();
  if (!g_instance || !g_device) return false;
  // A window that cannot be presented to gives up its surface and returns false. A later call,
  // once it is presentable, finds g_surface null and makes a new one.
  if (!window::is_presentable()) {
    release_surface();
    return false;
  }
  if ((!g_surface || recreate) && !create_surface()) return false;
  const WGPUSurfaceConfiguration& config = g_graphicsConfig.surfaceConfiguration;
  uint32_t renderW = config.width, renderH = config.height;
  uint32_t surfaceW = config.width, surfaceH = config.height;
  if (window::get_sdl_window()) {
    const KestrelWindowSize size = window::get_window_size();
    renderW = size.fbWidth;
    renderH = size.fbHeight;
    surfaceW = size.nativeFbWidth;
    surfaceH = size.nativeFbHeight;
  }
  // With a zero render size the targets are skipped but the result is still true, so true means
  // there is a surface, not that it has been configured. The forced call applies a changed present
  // mode even at the same size.
  if (renderW != 0 && renderH != 0) {
    create_render_targets(renderW, renderH, surfaceW, surfaceH, true);
  }
  return true;
}

void release_surface() {
  gfx::sync_render_worker();
  drop_surface();
}

// Creates the normals target on first demand and returns true from then on without more work. It
// needs the full feature set, a single sample and an existing render texture, whose size it
// copies.
bool ensure_scene_normals() {
  if (g_graphicsConfig.sceneNormals) return true;
  if (!g_features.coreFeaturesAndLimits || g_graphicsConfig.msaaSamples != 1) return false;
  if (!g_device || g_renderTexture.size.width == 0 || g_renderTexture.size.height == 0) {
    return false;
  }
  g_sceneNormals = create_scene_normals(g_renderTexture.size.width, g_renderTexture.size.height);
  // From now on create_render_targets rebuilds the normals with the other targets, so their sizes
  // stay equal. shutdown clears the flag again.
  g_graphicsConfig.sceneNormals = true;
  return true;
}

// With multisampling the finished frame is in the resolve texture, otherwise it is in the render
// texture itself. The reference names a global whose handles change on a resize; use share() to
// hold on to them.
TextureWithSampler& frame_texture() {
  return g_graphicsConfig.msaaSamples > 1 ? g_resolveTexture : g_renderTexture;
}

}  // namespace kestrel::gpu

// Only records the choice: the new mode reaches the screen at the next wgpuSurfaceConfigure.
// Called before any capabilities are read, it yields Fifo either way, and initialize_webgpu later
// replaces g_vsync with the configured value.
void kestrel_set_vsync(bool enabled) {
  using namespace kestrel::gpu;
  g_vsync = enabled;
  g_graphicsConfig.surfaceConfiguration.presentMode = choose_present_mode(g_surfaceCapabilities);
  kestrel::window::push_user_event(1);
}
