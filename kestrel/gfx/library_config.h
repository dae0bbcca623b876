#pragma once
// Records that cross the library's flat interface, and the library's copy of the
// host's configuration that the window and WebGPU code read. Main thread unless noted.
#include <SDL3/SDL_events.h>

#include <cstddef>
#include <cstdint>

enum KestrelBackend : int32_t {
  KestrelBackend_Default = 0,
  KestrelBackend_D3D11 = 1,
  KestrelBackend_D3D12 = 2,
  KestrelBackend_Metal = 3,
  KestrelBackend_Vulkan = 4,
  KestrelBackend_OpenGL = 5,
  KestrelBackend_OpenGLES = 6,
  KestrelBackend_WebGPU = 7,
  KestrelBackend_Null = 8,
};

struct KestrelWindowSize {
  uint32_t width, height;              // points
  uint32_t fbWidth, fbHeight;          // render targets
  uint32_t nativeFbWidth, nativeFbHeight;  // pixels
  float scale;                         // display scale
};

struct KestrelConfig {
  const char* appName;
  const char* configPath;
  const char* cachePath;
  const char* basePath;
  KestrelBackend desiredBackend;
  uint32_t msaaSamples;
  uint16_t maxAnisotropy;
  bool vsync;
  bool startFullscreen;
  bool allowJoystickBackgroundEvents;
  bool pauseOnFocusLost;
  bool dumpTextures;
  bool allowSoftwareAdapter;
  int32_t windowX, windowY;
  int32_t windowWidth, windowHeight;
  const uint8_t* iconData;
  uint32_t iconWidth, iconHeight;
  void (*logCallback)(uint32_t level, const char* module, const char* message, uint32_t length);
  int32_t logLevel;
  void (*imguiInitCallback)(const KestrelWindowSize* size);
  void* reserved;
};

enum KestrelEventType : uint32_t {
  KestrelEvent_None = 0,
  KestrelEvent_Exit = 1,
  KestrelEvent_SDLEvent = 2,
  KestrelEvent_WindowMoved = 3,
  KestrelEvent_WindowResized = 4,
  KestrelEvent_ControllerAdded = 5,
  KestrelEvent_ControllerRemoved = 6,
  KestrelEvent_Paused = 7,
  KestrelEvent_Unpaused = 8,
  KestrelEvent_DisplayScaleChanged = 9,
};

struct KestrelEvent {
  uint32_t type;
  union alignas(8) {
    uint8_t bytes[128];
    SDL_Event sdl;
    struct {
      int32_t x, y;
    } moved;
    KestrelWindowSize windowSize;
    uint32_t controller;  // joystick instance id
  } payload;
};
static_assert(sizeof(SDL_Event) == 128);

namespace kestrel {

// The library's configuration copy, filled by start-up (the window and the
// WebGPU bring-up read it). Start-up settles the defaults before either runs.
KestrelConfig& library_config();

// First of the two SDL user events reserved at start-up: +0 deferred resize,
// +1 swap-chain reconfigure.
uint32_t user_event_base();
void set_user_event_base(uint32_t base);

struct EfbSize {
  uint32_t width, height;
};
// EFB size of the stored render mode; 640 x 480 while none is stored.
EfbSize get_efb_size();

// Render-target size as a multiple of the EFB size; 0 follows the window. Any thread reads.
float render_scale();
void set_render_scale_value(float scale);

}  // namespace kestrel
