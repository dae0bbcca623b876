#pragma once
// The main loop's per-iteration services (hotkeys and fast-forward, pad input
// for the game and the menu, the render target and its presentation settings)
// and the appliers the menu calls through MenuCallbacks. Main thread.
#include <SDL3/SDL_events.h>

#include <cstdint>

#include "app/menu_callbacks.h"
#include "hle/pad_service.h"
#include "kestrel/gfx/library_config.h"
#include "kestrel/input/pad.h"

// Set by requestQuit; the main loop ends before its next iteration.
bool quitRequested();

// A key pressed (repeats excluded), from the event pump. The hotkeys act on
// these press edges, so a tap that begins and ends within one pass of the
// loop still counts: Esc and F1 toggle the menu and F11 and Alt+Enter the
// full screen at once; a Tab press reaches the next pollHotkeys.
void takeHotkeyPress(const SDL_KeyboardEvent& key);
void pollHotkeys();
void pollInput();
void updateRenderTarget();
void applyRenderSettings(const KestrelWindowSize& size);

void setFullscreen(bool on);
void applyDisplaySettings();
void applyPostProcessing();
void requestQuit();
void restartGame();
// The record handed to the menu; setAudioVolume and changeDisc come from the
// audio output and the first start.
MenuCallbacks menuCallbacks();

// The pure rules beneath the services.

// Render scale: `scale` when above 0, else ssaa x the window's pixel height in
// multiples of the 480-line picture (when ssaa >= 2 and a height is known).
float effectiveResolutionScale(float scale, uint32_t ssaa, uint32_t windowPixelHeight);
// That scale within what can be drawn and shown here: a set scale at most the
// largest the Display page offers on the device, supersampling at most the
// device's largest texture in lines (maxTextureSize 0: unknown, no limit).
float cappedRenderScale(float scale, bool supersampling, uint32_t maxTextureSize);
// Present resampler (0 bilinear, 1 area, 2 bicubic) for the downscale_filter
// setting; auto compares the render target with the window.
uint32_t chooseResampler(int32_t downscaleFilter, const KestrelWindowSize& size);
// Width over height of the game's 3D view.
float viewAspect(bool widescreen, uint32_t fbWidth, uint32_t fbHeight, float cropAspect);
// What the game reads from one port: the first twelve bytes, with buttons and
// analog values released while the menu holds game input (err kept).
hle::PADStatus gamePadStatus(const HostPadStatus& host, bool menuHolds);

// Fast-forward from its button: hold mode follows the button (and the menu
// cancels it), toggle mode flips on each press and survives the menu.
class FastForward {
 public:
  // The speed factor for this iteration. `tapped`: the button was pressed
  // since the last update, even if it is already let go.
  uint32_t update(bool buttonDown, bool tapped, bool toggleMode, bool menuOpen, uint32_t speedSetting);

 private:
  bool wasDown_ = false;
  bool active_ = false;
};
