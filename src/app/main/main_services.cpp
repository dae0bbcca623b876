/*
 * Supplies what the main loop calls around each frame: hotkeys, gamepad input, the render target,
 * display settings, and quitting or restarting. Key events leave marks in shared state that
 * pollHotkeys turns into a game speed, while pollInput feeds the pads first to the menu and then
 * to the game. The render functions remember what they applied last, so they can run on each pass
 * and still call the library only on a change. Delays set by switches are measured from one
 * process start time.
 */
#include "app/main/main_services.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdlib>

#include "app/audio_output.h"
#include "app/main/first_start.h"
#include "app/main/switches.h"
#include "app/settings.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gx/gx_api.h"
#include "online/update_install.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/time_base.h"
#include "ui/active_gamepad.h"
#include "ui/menu.h"
#include "ui/menu_pages.h"
#include "ui/virtual_pad.h"

namespace {

// A value that neither the foliage flag nor a resampler index takes, so the first
// applyRenderSettings applies and logs both.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

// Edge and hold state of the hotkeys and the gamepad buttons that act like them.
struct HotkeyState {
  bool fastForwardTapped = false;  // a Tab press since the last pollHotkeys
  bool backWasDown = false;
  bool padFastForward = false;  // right-stick click held on any gamepad
  FastForward fastForward;
};
HotkeyState g_hotkeys;

// What updateRenderTarget and applyRenderSettings applied or logged last.
struct RenderTargetState {
  uint32_t windowHeight = 0;
  uint32_t loggedWidth = 0, loggedHeight = 0;
  uint32_t foliage = kUnset, resampler = kUnset;
  float loggedCap = -1;  // the requested scale whose cap was logged last
};
RenderTargetState g_render;

bool g_quitRequested = false;

// Indexed by the result of chooseResampler, so the order must match its return values.
const char* const kResamplerNames[] = {"bilinear", "area", "bicubic"};

bool postProcessingDelayed() {
  const std::optional<int64_t>& postAt = postProcessingAt();
  return postAt && !delaySinceStartReached(*postAt);
}

bool foliageAntiAliasing() {
  // Read on the first call only; a later change of the setting is not seen here. Without
  // multisampling the answer is false whatever the switches say.
  static const uint32_t msaa = settings().msaa;
  if (msaa <= 1) return false;
  static const std::optional<int64_t> at = switchSecondsNs("PSQT_FOLIAGE_AA_AT");
  // A timed switch takes precedence over the forced value, and that over the setting.
  if (at) return delaySinceStartReached(*at);
  static const char* const forced = std::getenv("PSQT_FOLIAGE_AA");
  if (forced) return forced[0] == '1';
  return settings().foliage_aa;
}

// Asks the library for the settings' render scale, capped (and the cap
// logged once per request) so that the target stays within what the device
// and the Display page offer.
void applyRenderScale(uint32_t windowPixelHeight) {
  const Settings& set = settings();
  const float requested = effectiveResolutionScale(set.resolution_scale, set.ssaa, windowPixelHeight);
  // No explicit scale is set, so the scale follows the window height and the cap is the texture
  // size instead of the largest offered preset.
  const bool supersampling = !(set.resolution_scale > 0);
  const float scale = cappedRenderScale(requested, supersampling, kestrel_get_max_texture_size());
  RenderTargetState& s = g_render;
  // Comparing with the last logged request keeps repeated calls, such as those during a window
  // resize, from logging the same cap again.
  if (scale != requested && requested != s.loggedCap) {
    s.loggedCap = requested;
    logMessage(kLogWarn, "render target: scale %.2f asks for %.0f lines; capped at %.0f, the most %s", requested,
               requested * 480.0f, scale * 480.0f,
               supersampling ? "this device's textures hold" : "the Display page offers on this device");
  }
  kestrel_set_render_scale(scale);
}

}  // namespace

// Taken during static initialisation; the switch delays and the time to the first frame count from
// here.
const int64_t processStartTime = guest::steadyNowNs();

std::optional<int64_t> switchSecondsNs(const char* name) {
  const std::optional<int64_t> seconds = integerSwitch(name, 0, kMaxSwitchSeconds).value;
  if (!seconds) return std::nullopt;
  return *seconds * 1'000'000'000;
}

const std::optional<int64_t>& postProcessingAt() {
  static const std::optional<int64_t> at = switchSecondsNs("PSQT_POST_AT");
  return at;
}

bool delaySinceStartReached(int64_t delayNs) { return guest::steadyNowNs() - processStartTime >= delayNs; }

// Returns the speed for this pass, 1 meaning normal. The tap flag catches a press released again
// before the poll, which the button state alone would miss; tap and state together still count as
// one press. In hold mode a tap lasts for one call. In toggle mode active_ survives the menu: with
// a setting of 4, opening the menu gives 1 and closing it gives 4 again.
uint32_t FastForward::update(bool buttonDown, bool tapped, bool toggleMode, bool menuOpen, uint32_t speedSetting) {
  const bool pressed = tapped || (buttonDown && !wasDown_);
  // Updated in both modes, so switching to toggle mode with the button held does not look like a
  // new press.
  wasDown_ = buttonDown;
  if (!toggleMode) active_ = (buttonDown || tapped) && !menuOpen;
  else if (pressed) active_ = !active_;
  return active_ && !menuOpen ? speedSetting : 1;
}

// Turns a supersampling factor into a scale of the 480-line picture: factor 2 in a window 1080
// pixels high gives 2 * 1080 / 480 = 4.5. An explicit scale, a factor below 2 or a height of 0
// returns the scale unchanged.
float effectiveResolutionScale(float scale, uint32_t ssaa, uint32_t windowPixelHeight) {
  if (scale > 0 || ssaa < 2 || windowPixelHeight == 0) return scale;
  return static_cast<float>(ssaa) * static_cast<float>(windowPixelHeight) / 480.0f;
}

float cappedRenderScale(float scale, bool supersampling, uint32_t maxTextureSize) {
  // The offered presets already fit the texture size.
  if (!supersampling) return std::min(scale, ui::largestOfferedResolutionScale(maxTextureSize));
  // Factor 4 at 2160 lines asks for 18, or 8640 lines; a texture limit of 8192 lowers that to
  // about 17.07. A limit of 0 means no cap.
  return maxTextureSize == 0 ? scale : std::min(scale, static_cast<float>(maxTextureSize) / 480.0f);
}

uint32_t chooseResampler(int32_t downscaleFilter, const KestrelWindowSize& size) {
  switch (downscaleFilter) {
    case kDownscaleBilinear: return 0;
    case kDownscaleArea: return 1;
    case kDownscaleBicubic: return 2;
    default: break;
  }
  // Shrinking in either direction picks area, while bicubic needs growth in both. A 1920x1440
  // target in a 1280x960 window gives 1, 640x480 in 1920x1080 gives 2, and equal sizes give 0.
  if (size.nativeFbHeight < size.fbHeight || size.nativeFbWidth < size.fbWidth) return 1;
  if (size.fbWidth < size.nativeFbWidth && size.fbHeight < size.nativeFbHeight) return 2;
  return 0;
}

// The crop counts only in widescreen: 1920x1080 gives 1.78 times cropAspect. A zero dimension
// falls back to 4:3, which avoids dividing by zero.
float viewAspect(bool widescreen, uint32_t fbWidth, uint32_t fbHeight, float cropAspect) {
  if (!widescreen) return 4.0f / 3.0f;
  const float aspect = fbWidth && fbHeight ? static_cast<float>(fbWidth) / static_cast<float>(fbHeight) : 4.0f / 3.0f;
  return aspect * cropAspect;
}

hle::PADStatus gamePadStatus(const HostPadStatus& host, bool menuHolds) {
  hle::PADStatus status{};
  // Copied even while the menu holds the input, so the game still gets the port's error state,
  // with neutral sticks and buttons.
  status.err = host.err;
  if (menuHolds) return status;
  status.button = host.button;
  status.stickX = host.stickX;
  status.stickY = host.stickY;
  status.substickX = host.substickX;
  status.substickY = host.substickY;
  status.triggerL = host.triggerL;
  status.triggerR = host.triggerR;
  status.analogA = host.analogA;
  status.analogB = host.analogB;
  return status;
}

bool quitRequested() { return g_quitRequested; }
void requestQuit() { g_quitRequested = true; }

// Expects presses without repeats, as takeLoopEvents passes them; a repeat of Escape or F11 would
// toggle back and forth.
void takeHotkeyPress(const SDL_KeyboardEvent& key) {
  const bool* keys = SDL_GetKeyboardState(nullptr);
  const bool alt = (key.mod & SDL_KMOD_ALT) != 0;
  switch (key.scancode) {
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_F1:
      if (!ui::menuCapturesEscape()) ui::toggleMenu();
      break;
    case SDL_SCANCODE_RETURN:
      if (alt) setFullscreen(!kestrel_is_fullscreen());
      break;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:  // Alt+Enter the other way round
      // Covers Enter being held before Alt goes down, when the Enter press itself carried no Alt
      // modifier.
      if (keys != nullptr && keys[SDL_SCANCODE_RETURN]) setFullscreen(!kestrel_is_fullscreen());
      break;
    case SDL_SCANCODE_F11: setFullscreen(!kestrel_is_fullscreen()); break;
    case SDL_SCANCODE_TAB:
      // Only marks the tap; pollHotkeys acts on it later in the same pass.
      if (!ui::menuCapturesKeys()) g_hotkeys.fastForwardTapped = true;
      break;
    default: break;
  }
}

void pollHotkeys() {
  const bool* keys = SDL_GetKeyboardState(nullptr);
  HotkeyState& s = g_hotkeys;
  const bool tab = keys != nullptr && keys[SDL_SCANCODE_TAB] && !ui::menuCapturesKeys();
  const Settings& set = settings();
  // The gamepad's state was gathered by pollInput, which the loop runs after this, so a
  // right-stick click takes effect one pass later.
  fastForwardSpeed.exchange(s.fastForward.update(tab || s.padFastForward, s.fastForwardTapped, set.fast_forward_toggle,
                                                 ui::isMenuOpen(), set.fast_forward));
  // Cleared once used, or a single tap would count on each following pass.
  s.fastForwardTapped = false;
}

namespace {

// The Back button toggles the menu on its press edge across all gamepads; a
// held right-stick click is the gamepad's fast-forward button.
void pollGamepadHotkeys() {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  bool back = false, fastForward = false;
  for (int i = 0; ids && i < count; ++i) {
    SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);
    // SDL returns null for a gamepad that is not open.
    if (!pad) continue;
    back = back || SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_BACK);
    fastForward = fastForward || SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  }
  SDL_free(ids);
  HotkeyState& s = g_hotkeys;
  // Back is combined over all gamepads, so pressing it on a second one while the first still holds
  // it makes no new edge.
  if (back && !s.backWasDown && !ui::menuCapturesKeys()) ui::toggleMenu();
  // Updated even while the menu captures keys, so a Back press held through the capture does not
  // toggle the menu when it ends.
  s.backWasDown = back;
  s.padFastForward = fastForward;
}

}  // namespace

void pollInput() {
  runVpadPlan();
  ui::updateActiveGamepad();
  HostPadStatus host[kPadPorts];
  kestrel::pad::PADRead(host);

  uint16_t buttons[kPadPorts] = {};
  int8_t stickX[kPadPorts] = {}, stickY[kPadPorts] = {};
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    // A port with an error feeds the menu zeros, not whatever its status holds.
    if (host[port].err != 0) continue;
    buttons[port] = host[port].button;
    stickX[port] = host[port].stickX;
    stickY[port] = host[port].stickY;
  }
  pollGamepadHotkeys();
  ui::feedMenuPadInput(buttons, stickX, stickY);

  // Asked after the gamepad hotkeys and the menu have had the input, so a menu opened by this very
  // press is already taken into account.
  const bool hold = ui::menuHoldsGameInput();
  hle::PADStatus game[kPadPorts];
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    game[port] = gamePadStatus(host[port], hold);
    int32_t command = 0;
    // Rumble requests are passed on even while the menu holds the input.
    if (hle::takeRumble(port, command)) kestrel::pad::PADControlMotor(static_cast<int32_t>(port), command);
  }
  hle::publishPadStatus(game);
}

void updateRenderTarget() {
  KestrelWindowSize size = kestrel_get_window_size();
  const bool widescreen = settings().widescreen;
  const float aspect = viewAspect(widescreen, size.fbWidth, size.fbHeight, overscanCropAspect());
  const CropRect crop = overscanCropRect();
  kestrel_set_crop_rect(crop.x0, crop.y0, crop.x1, crop.y1);
  gameViewAspect.exchange(aspect);

  RenderTargetState& s = g_render;
  // Only supersampling depends on the window height, so an explicit scale is left alone here. The
  // stored height starts at 0, which makes the first real height count as a change.
  if (size.nativeFbHeight != s.windowHeight) {
    s.windowHeight = size.nativeFbHeight;
    const Settings& set = settings();
    if (set.resolution_scale <= 0 && set.ssaa >= 2) {
      applyRenderScale(size.nativeFbHeight);
      // The new scale can change the target size, and the resampler choice and the log line below
      // need the current one.
      size = kestrel_get_window_size();
    }
  }
  applyRenderSettings(size);
  if (size.fbWidth != s.loggedWidth || size.fbHeight != s.loggedHeight) {
    s.loggedWidth = size.fbWidth;
    s.loggedHeight = size.fbHeight;
    logMessage(kLogInfo, "render target %ux%u (window %ux%u)", size.fbWidth, size.fbHeight, size.nativeFbWidth,
               size.nativeFbHeight);
  }
}

void applyRenderSettings(const KestrelWindowSize& size) {
  uint32_t resampler = chooseResampler(settings().downscale_filter, size);
  // While the post-processing delay runs, the resampler stays bilinear as well. The loop calls
  // this on each pass, so the chosen one follows once the delay is over.
  if (postProcessingDelayed()) resampler = 0;
  const uint32_t foliage = foliageAntiAliasing() ? 1 : 0;
  RenderTargetState& s = g_render;
  if (foliage != s.foliage) {
    s.foliage = foliage;
    kestrel_set_alpha_to_coverage(foliage != 0);
    logMessage(kLogInfo, "foliage anti-aliasing (alpha to coverage): %s", foliage ? "on" : "off");
  }
  if (resampler != s.resampler) {
    s.resampler = resampler;
    kestrel_set_resample_mode(resampler);
    logMessage(kLogInfo, "present resampler: %s", kResamplerNames[resampler]);
  }
}

void setFullscreen(bool on) {
  kestrel_set_fullscreen(on);
  // Stores what was asked for and saves it at once, so the hotkeys and the menu both leave the
  // choice in the settings.
  settings().fullscreen = on;
  saveSettings();
}

void applyDisplaySettings() {
  const Settings& set = settings();
  GXKestrelSetViewportMode(set.widescreen ? kestrel::gx::Stretch : kestrel::gx::Fit);
  // Sets the scale without waiting for a change of window height, which updateRenderTarget alone
  // would need.
  applyRenderScale(kestrel_get_window_size().nativeFbHeight);
  applyPostProcessing();
}

// Before the switch's delay is over this sends the neutral settings; the loop calls it again once
// the delay is reached. The settings hold percentages, so a brightness of 110 is passed as 1.10.
void applyPostProcessing() {
  PostProcessSettings post;  // the neutral settings
  if (!postProcessingDelayed()) {
    const Settings& set = settings();
    // Values other than 1 turn the filter off.
    post.antiAlias = set.post_aa == 1 ? 1 : 0;
    post.sharpness = static_cast<float>(set.sharpen) / 100.0f;
    post.brightness = static_cast<float>(set.brightness) / 100.0f;
    post.contrast = static_cast<float>(set.contrast) / 100.0f;
    post.gamma = static_cast<float>(set.gamma) / 100.0f;
    post.saturation = static_cast<float>(set.saturation) / 100.0f;
    post.colorBlindMode = static_cast<uint32_t>(set.colorblind);
    post.colorBlindStrength = static_cast<float>(set.colorblind_strength) / 100.0f;
  }
  kestrel_set_post_process(&post);
  logMessage(kLogInfo,
             "post-processing: aa %u, sharpen %.2f, brightness %.2f, contrast %.2f, gamma %.2f, saturation %.2f, "
             "colour-blind %u (%.2f)",
             post.antiAlias, post.sharpness, post.brightness, post.contrast, post.gamma, post.saturation,
             post.colorBlindMode, post.colorBlindStrength);
}

void restartGame() {
  if (update::restartProgram()) {
    // Quits only when the new process could be started; otherwise the running game goes on.
    requestQuit();
  } else {
    logMessage(kLogError, "could not start the game again");
  }
}

MenuCallbacks menuCallbacks() {
  // Filled by position, so the order must match the members of MenuCallbacks.
  return {setFullscreen, applyDisplaySettings, applyPostProcessing, setAudioVolume, requestQuit, restartGame,
          changeDisc};
}
