#pragma once
// Records that cross the library's flat interface (events, the EFB size, the
// render scale). Main thread unless noted.
#include <SDL3/SDL_events.h>

#include <cstddef>
#include <cstdint>

#include "kestrel/config.h"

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

// Render-target size as a multiple of the EFB size; 0 follows the window. Any thread reads.
float render_scale();
void set_render_scale_value(float scale);

}  // namespace kestrel
