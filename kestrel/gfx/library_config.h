#pragma once
// Records that cross the library's flat interface (events, start-up's answer,
// post-process settings) and the display state its setters keep (EFB size,
// render scale, resample mode, post-process settings). Main thread unless noted.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include <cstddef>
#include <cstdint>

#include "kestrel/config.h"

// Post-processing of the final pass; the defaults apply before any setting.
struct PostProcessSettings {
  uint32_t antiAlias = 0;  // 1: FXAA
  float sharpness = 0.0f;
  float brightness = 0.0f;
  float contrast = 1.0f;
  float gamma = 1.0f;
  float saturation = 1.0f;
  uint32_t colorBlindMode = 0;  // 1 protan, 2 deutan, 3 tritan
  float colorBlindStrength = 1.0f;
};

struct KestrelInfo {
  KestrelBackend backend;
  const char* configPath;
  const char* cachePath;
  SDL_Window* window;
  KestrelWindowSize windowSize;
  // The only adapters found were software (CPU) ones, refused for want of
  // allowSoftwareAdapter: the host can say how to allow them.
  bool softwareAdapterRefused;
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

// First of the two SDL user events reserved at start-up: +0 deferred resize,
// +1 swap-chain reconfigure.
uint32_t user_event_base();
void set_user_event_base(uint32_t base);

struct EfbSize {
  uint32_t width, height;
};
// EFB size of the stored render mode; 640 x 480 while none is stored.
EfbSize get_efb_size();

// Stores the EFB size of a console render-mode record (u16 framebuffer width
// at bytes 4-5, u16 EFB height at bytes 6-7, host order), or forgets it for null.
void set_render_mode_value(const void* renderMode);

// Render-target size as a multiple of the EFB size; 0 follows the window. Any thread reads.
float render_scale();
void set_render_scale_value(float scale);

// Present resample mode: 0 bilinear, 1 area, 2 bicubic. Any thread reads.
enum ResampleMode : uint32_t {
  ResampleMode_Bilinear = 0,
  ResampleMode_Area = 1,
  ResampleMode_Bicubic = 2,
};
uint32_t resample_mode();
void set_resample_mode_value(uint32_t mode);
// Read by GX pipeline configuration.
bool alpha_to_coverage();
void set_alpha_to_coverage_value(bool enabled);

// The post-process settings under their mutex; any thread.
void set_post_process_value(const PostProcessSettings& settings);

}  // namespace kestrel

namespace kestrel::gpu {
// A copy of the current post-process settings; any thread.
PostProcessSettings snapshot_post_process();

}  // namespace kestrel::gpu
