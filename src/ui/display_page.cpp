// The Display page: window mode, widescreen and HUD, camera, image quality,
// post-processing, frame rate and where screenshots go.
#include <SDL3/SDL_video.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/menu_callbacks.h"
#include "app/settings.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library.h"
#include "ui/menu_pages.h"
#include "ui/menu_state.h"
#include "ui/screenshots.h"

namespace ui {

// The scale column packs two settings into one number. Above zero it is a multiple of 480 lines
// (4.5 gives 2160p), zero follows the window, and below zero it is a supersampling factor with the
// sign flipped (-3 is ssaa 3). currentResolutionPreset decodes this and chooseResolutionPreset
// encodes it, so a change to the scheme has to reach both.
const ResolutionPreset kResolutionPresets[kResolutionPresetCount] = {
    {"Match window", 0},
    {"Window x2 (supersampling)", -2},
    {"Window x3 (supersampling)", -3},
    {"Window x4 (supersampling)", -4},
    {"960p (2x)", 2},
    {"1440p (3x)", 3},
    {"1920p (4x)", 4},
    {"2160p (4.5x)", 4.5f},
    {"2880p (6x)", 6},
    {"3840p (8x)", 8},
    {"4320p (9x)", 9},
};

// Finds the table row for the stored pair of settings, or -1 when they hold a custom value that no
// row has.
int currentResolutionPreset(float resolutionScale, uint32_t ssaa) {
  float scale = resolutionScale;
  // A positive scale wins and ssaa is then ignored. The negated test also sends NaN down the ssaa
  // path, where 0 and 1 both mean plain window size.
  if (!(resolutionScale > 0)) scale = ssaa < 2 ? 0.0f : -static_cast<float>(ssaa);
  // The tolerance absorbs rounding in a stored scale. Rows lie at least 0.5 apart, so two can
  // never match at once.
  for (int i = 0; i < kResolutionPresetCount; ++i)
    if (std::fabs(kResolutionPresets[i].scale - scale) <= 0.01f) return i;
  return -1;
}

std::string resolutionPreview(float resolutionScale, uint32_t ssaa) {
  const int preset = currentResolutionPreset(resolutionScale, ssaa);
  if (preset >= 0) return kResolutionPresets[preset].name;
  char text[64];
  // A custom scale is described by its line count: 2.5 becomes "1200p (2.5x)".
  std::snprintf(text, sizeof text, "%.0fp (%.2gx)", resolutionScale * 480.0, static_cast<double>(resolutionScale));
  return text;
}

// A limit of 0 counts as unknown and hides nothing, and window-relative rows are offered whatever
// the limit. Otherwise the height decides: with a limit of 4096 the 8x row (3840) stays and the 9x
// row (4320) goes. The preset index is not checked here.
bool resolutionPresetOffered(int preset, uint32_t maxTextureSize) {
  const float scale = kResolutionPresets[preset].scale;
  return maxTextureSize == 0 || scale <= 0 || scale * 480.0f <= static_cast<float>(maxTextureSize);
}

// Starting from 0 keeps the negative supersampling rows from ever winning. A limit of 4096 gives
// 8, and one below 960 gives 0.
float largestOfferedResolutionScale(uint32_t maxTextureSize) {
  float largest = 0;
  for (int i = 0; i < kResolutionPresetCount; ++i)
    if (resolutionPresetOffered(i, maxTextureSize)) largest = std::max(largest, kResolutionPresets[i].scale);
  return largest;
}

// Writes both settings each time, so that a value left from the previous choice cannot combine
// with the new one: -3 stores scale 0 with ssaa 3, and 4.5 stores scale 4.5 with ssaa 1. It only
// stores; applying is left to the caller.
void chooseResolutionPreset(int preset) {
  Settings& s = settings();
  const float scale = kResolutionPresets[preset].scale;
  settingStore(s.resolution_scale, std::max(scale, 0.0f));
  settingStore(s.ssaa, scale < 0 ? static_cast<uint32_t>(-scale) : 1u);
}

std::string interpolationLine(uint32_t frameInterpolation, int refreshHz, bool vsync) {
  int n = static_cast<int>(frameInterpolation);
  // 1 is Auto: as many pictures as fit the refresh rate at 59.94 game frames a second. The 0.05 of
  // slack lets a display reported as 119 Hz (1.985) still count as 2, while 60 Hz stays at 1. An
  // unknown rate of 0 gives 0 and so the "stays off" text.
  if (n == 1) n = static_cast<int>(std::floor(refreshHz / 59.94 + 0.05));
  char text[160];
  if (n < 2) {
    std::snprintf(text, sizeof text, "Display %d Hz: Auto stays off below 120 Hz.", refreshHz);
  } else {
    // Auto can come out above 4, for example 6 on a 360 Hz display, so the count is capped here.
    const int k = std::min(n, 4);
    // The added delay is (k - 1) / k of a 16.683 ms game frame: 8.3 ms for two pictures, 12.5 ms
    // for four.
    std::snprintf(text, sizeof text, "Display %d Hz: %d pictures per game frame, 3D +%.1f ms.%s", refreshHz, k,
                  (k - 1) * 16.683 / k, vsync ? " Best with VSync off on a VRR display." : "");
  }
  return text;
}

namespace {

// Rounds to whole hertz, so 59.94 reads as 60. Returns 0 when there is no window yet or SDL knows
// no current mode.
int displayRefreshHz() {
  SDL_Window* window = kestrel_get_sdl_window();
  if (window == nullptr) return 0;
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  return mode != nullptr ? static_cast<int>(std::lround(mode->refresh_rate)) : 0;
}

// The result is used as the slider's format string, which is why labels passed in must write a
// percent sign twice. At 100 the label has no %d and so replaces the number altogether.
const char* percentFormat(int value, const char* atHundred) { return value == 100 ? atHundred : "%d%%"; }

bool drawResolutionCombo() {
  Settings& s = settings();
  const int current = currentResolutionPreset(s.resolution_scale, s.ssaa);
  const uint32_t maxTexture = kestrel_get_max_texture_size();
  bool changed = false;
  // ImGui wants EndCombo only after a combo that really opened, so it stays inside this branch.
  if (beginMenuCombo("Internal resolution", resolutionPreview(s.resolution_scale, s.ssaa).c_str())) {
    for (int i = 0; i < kResolutionPresetCount; ++i) {
      // Rows the GPU cannot hold are skipped, not renumbered, so i remains the table index that
      // chooseResolutionPreset expects.
      if (!resolutionPresetOffered(i, maxTexture)) continue;
      if (ImGui::Selectable(kResolutionPresets[i].name, i == current)) {
        // Store first, then apply: the apply call is given no arguments, so the choice must
        // already be in the settings.
        chooseResolutionPreset(i);
        callApplyDisplaySettings();
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  const KestrelWindowSize size = kestrel_get_window_size();
  char line[128];
  std::snprintf(line, sizeof line, "Renders at %ux%u for a %ux%u window (GPU limit %u px)", size.fbWidth,
                size.fbHeight, size.nativeFbWidth, size.nativeFbHeight, maxTexture);
  drawWrappedDisabled(line);
  return changed;
}

bool drawWidescreenRows() {
  Settings& s = settings();
  drawSectionHeading("Widescreen");
  bool changed = false;
  if (settingCheckbox("Widescreen (Hor+)", s.widescreen)) {
    callApplyDisplaySettings();
    changed = true;
  }
  // Disabled blocks nest. This one greys out the rows down to the HUD choice while widescreen is
  // off, and the inner one adds the condition that menus are stretched. Each Begin needs its End
  // on every path.
  ImGui::BeginDisabled(!s.widescreen);
  changed |= settingCheckbox("Stretch menus to fill the screen", s.stretch_menus);
  changed |= settingCheckbox("Hide TV overscan edges", s.crop_overscan);
  itemTooltip("The game draws only the part of its picture a TV showed: menus leave a black band\nat the bottom and "
              "transitions leave the old picture there. On: the window shows\njust the TV's part. Off: the whole "
              "frame.",
              true);
  ImGui::BeginDisabled(!s.stretch_menus);
  static const char* const kAspects[] = {"16:9 (bars on wider screens)", "21:9", "None (fill any screen)"};
  static constexpr float kAspectValues[] = {16.0f / 9.0f, 64.0f / 27.0f, 0.0f};
  // Turns the stored ratio into a list index: zero or less is "None", above 2 is 21:9 (64/27 is
  // about 2.37), and the rest is 16:9 (about 1.78). A threshold between the two ratios avoids
  // comparing floats for equality.
  int aspect = s.menu_max_aspect <= 0 ? 2 : s.menu_max_aspect > 2 ? 1 : 0;
  if (menuCombo("Menu stretch limit", aspect, kAspects, 3)) {
    settingStore(s.menu_max_aspect, kAspectValues[aspect]);
    changed = true;
  }
  ImGui::EndDisabled();
  itemTooltip("On ultrawide screens the stretched 4:3 menus stop at this shape and get black\nbars at the sides (3D "
              "menu scenes show more instead). No effect at 16:9.",
              true);
  static const char* const kHuds[] = {"4:3 centered", "Stretched to fill", "At the screen edges"};
  // Any other stored value shows as the first entry. The index is cast straight to HudMode below,
  // so the order of kHuds must follow the enum's values.
  int hud = s.hud == kHudStretched || s.hud == kHudEdges ? s.hud : 0;
  if (menuCombo("In-game HUD", hud, kHuds, 3) && hud != s.hud) {
    settingStore(s.hud, static_cast<HudMode>(hud));
    changed = true;
  }
  itemTooltip("At the screen edges: the panels on the left and right of the 4:3 picture move to the\ncorners of the "
              "wide screen; centre items, labels on the course and full-screen\npictures stay where the game puts "
              "them.");
  ImGui::EndDisabled();
  return changed;
}

bool drawHudAndCameraRows() {
  Settings& s = settings();
  // The size has no effect on the stretched HUD, so the slider is greyed out but keeps its value.
  ImGui::BeginDisabled(s.hud == kHudStretched);
  bool changed = settingSlider("HUD size", s.hud_scale, 50, 100, percentFormat(s.hud_scale, "100%% (original)"));
  ImGui::EndDisabled();
  itemTooltip("Shrinks the in-match HUD panels toward their corners. Not with the stretched HUD.", true);
  changed |= settingCheckbox("Hide the HUD (photo mode, F9)", s.hide_hud);
  itemTooltip("No in-match HUD, for screenshots (F12). F9 toggles it during play.");
  ImGui::BeginDisabled(!s.widescreen);
  changed |= settingCheckbox("Widen the game's view (no pop-in at the sides)", s.wide_camera);
  ImGui::EndDisabled();
  itemTooltip("The game's own camera covers the whole wide screen, so trees and objects at the\nsides are drawn "
              "instead of appearing late. Off = the original 4:3 culling.");
  changed |= settingSlider("Field of view (in a match)", s.fov, 80, 130,
                           percentFormat(static_cast<int>(s.fov), "100%% (original)"));
  itemTooltip("Wider or narrower view of the course. The game's own camera changes, so nothing\npops in at the "
              "edges. Menus are unaffected, and the shot itself does not change.");
  return changed;
}

bool drawImageQualityRows() {
  Settings& s = settings();
  drawSectionHeading("Image quality");
  bool changed = drawResolutionCombo();
  static const char* const kFilters[] = {"Auto", "Bilinear", "Area (best for supersampling)", "Bicubic"};
  // The index and the enum value are the same number, so kFilters must stay in the order of
  // DownscaleFilter.
  int filter = s.downscale_filter;
  if (settingCombo("Scaling filter", filter, kFilters, 4)) {
    settingStore(s.downscale_filter, static_cast<DownscaleFilter>(filter));
    changed = true;
  }
  static const char* const kMsaa[] = {"Off", "2x", "4x", "8x"};
  // The setting holds the sample count, the list its exponent: 2, 4 and 8 map to 1, 2 and 3, and 1
  // << index maps back. "Off" is therefore stored as 1, not 0, and an unexpected count shows as
  // "Off".
  int msaa = s.msaa == 2 ? 1 : s.msaa == 4 ? 2 : s.msaa == 8 ? 3 : 0;
  if (menuCombo("Anti-aliasing (MSAA)", msaa, kMsaa, 4, kNextStartNote) && (1u << msaa) != s.msaa) {
    settingStore(s.msaa, 1u << msaa);
    changed = true;
  }
  drawNextStartNote();
  changed |= settingCheckbox("Smooth foliage edges", s.foliage_aa);
  itemTooltip("Tree leaves and other cut-out textures get anti-aliased edges through MSAA\n(needs anti-aliasing on). "
              "Off = the original hard edges. Applies immediately.");
  changed |= settingSlider("Anisotropic filtering", s.anisotropy, 1, 16, "%d", kNextStartNote);
  drawNextStartNote();
  ImGui::BeginDisabled(s.anisotropy < 2);
  changed |= settingCheckbox("Anisotropic filtering on all 3D textures", s.force_anisotropy);
  ImGui::EndDisabled();
  itemTooltip("Sharper fairways and greens in the distance. Off = only the textures the game\nitself marks for "
              "anisotropic filtering get it. HUD and text are never affected.",
              true);
  // The slider moves in whole quarter steps, so -6 to 4 stands for a bias of -1.50 to +1.00, and a
  // stored -0.75 sits at -3.
  int quarters = static_cast<int>(std::lround(s.lod_bias * 4));
  // The slider's own integer would show quarters, so the bias is formatted beforehand and passed
  // as finished text.
  char biasText[32];
  if (quarters == 0) std::snprintf(biasText, sizeof biasText, "0 (original)");
  else std::snprintf(biasText, sizeof biasText, "%+.2f", static_cast<double>(s.lod_bias));
  // Multiples of 0.25 are exact in a float, so comparing with != is reliable here.
  if (menuSlider("Texture mip bias", quarters, -6, 4, biasText) &&
      quarters * 0.25f != s.lod_bias) {
    settingStore(s.lod_bias, quarters * 0.25f);
    changed = true;
  }
  itemTooltip("Negative = sharper distant textures (can shimmer), positive = softer.\nMipmapped 3D textures only; "
              "applies immediately.");
  changed |= settingCheckbox("Smooth shader compilation", s.shader_compile);
  itemTooltip("The first time a new effect or object needs a shader (after an update, or the first visit\nof a "
              "course), it is built in the background and appears a few frames late, instead of\nthe game pausing "
              "until it is ready. Shaders are kept between sessions. Applies immediately.");
  changed |= settingCheckbox("Full-resolution screen effects", s.hq_effects);
  itemTooltip("The game's screen-capture effects (such as the glass-shatter camera change) use the\nfull picture "
              "instead of the original half-resolution copy. Applies immediately.");
  changed |= settingCheckbox("Load texture packs (Textures folder)", s.texture_packs);
  drawNextStartNote();
  changed |= settingCheckbox("Dump textures (for pack makers)", s.dump_textures);
  drawNextStartNote();
  return changed;
}

bool drawPostProcessingRows() {
  Settings& s = settings();
  drawSectionHeading("Post-processing");
  bool changed = false;
  static const char* const kPostAa[] = {"Off", "FXAA"};
  // Anything but 1 shows as "Off", since the list has just these two entries.
  int postAa = s.post_aa == 1 ? 1 : 0;
  if (menuCombo("Post anti-aliasing", postAa, kPostAa, 2) && postAa != s.post_aa) {
    settingStore(s.post_aa, postAa);
    changed = true;
  }
  changed |= settingSlider("Sharpening", s.sharpen, 0, 100, s.sharpen == 0 ? "Off" : "%d%%");
  changed |= settingSlider("Brightness", s.brightness, -25, 25, "%+d%%");
  changed |= settingSlider("Contrast", s.contrast, 50, 150, "%d%%");
  changed |= settingSlider("Gamma", s.gamma, 50, 200, "%d%%");
  changed |= settingSlider("Saturation", s.saturation, 0, 200, "%d%%");
  // Returns the four colour sliders to neutral: brightness is an offset around 0, the others are
  // percentages of the original. Sharpening, anti-aliasing and the colour-blind filter are left
  // alone.
  if (ImGui::Button("Reset colour")) {
    settingStore(s.brightness, 0);
    settingStore(s.contrast, 100);
    settingStore(s.gamma, 100);
    settingStore(s.saturation, 100);
    changed = true;
  }
  static const char* const kFilters[] = {"Off", "Protanopia (red)", "Deuteranopia (green)", "Tritanopia (blue)"};
  // Cast back to ColorblindMode by index, so the entries must keep the enum's order.
  int colorblind = s.colorblind;
  if (settingCombo("Colour-blind filter", colorblind, kFilters, 4)) {
    settingStore(s.colorblind, static_cast<ColorblindMode>(colorblind));
    changed = true;
  }
  ImGui::BeginDisabled(s.colorblind == kColorblindOff);
  changed |= settingSlider("Filter strength", s.colorblind_strength, 0, 100, "%d%%");
  ImGui::EndDisabled();
  // The rows above only store. One call here applies them together, however many changed in this
  // draw.
  if (changed) callApplyPostProcessing();
  return changed;
}

bool drawFrameRateRows() {
  Settings& s = settings();
  drawSectionHeading("Frame rate");
  bool changed = settingCheckbox("VSync", s.vsync);
  drawNextStartNote();
  static const char* const kModes[] = {"Off", "Auto (match the display)", "2x (120 fps)", "3x (180 fps)",
                                       "4x (240 fps)"};
  // The index equals the setting: 0 off, 1 Auto, 2 to 4 the multiplier. Larger stored values show
  // as 4x, and the clamp runs on the unsigned value so that a huge one cannot turn negative in the
  // cast.
  int mode = static_cast<int>(std::min<uint32_t>(s.frame_interpolation, 4));
  if (menuCombo("Frame interpolation (experimental)", mode, kModes, 5) &&
      static_cast<uint32_t>(mode) != s.frame_interpolation) {
    settingStore(s.frame_interpolation, static_cast<uint32_t>(mode));
    changed = true;
  }
  itemTooltip("In a round, each game frame is shown 2-4 times, with the camera (and moving objects)\nplaced between "
              "the previous frame and this one: smoother on a 120/180/240 Hz or VRR\ndisplay. The game still runs "
              "at 60. The 3D is shown up to one frame later; the HUD is not.\nKnown limits: course labels, the ball "
              "trail and swaying leaves move at 60.");
  ImGui::BeginDisabled(s.frame_interpolation == 0);
  changed |= settingCheckbox("Interpolate moving objects", s.interp_objects);
  itemTooltip("Off: only the camera is interpolated (moving objects such as the ball then step at 60).", true);
  // Left out when interpolation is off. The refresh rate is asked for at each draw, so the line
  // follows the window to another display.
  if (s.frame_interpolation != 0)
    drawWrappedDisabled(interpolationLine(s.frame_interpolation, displayRefreshHz(), s.vsync).c_str());
  ImGui::EndDisabled();
  changed |= settingCheckbox("Show FPS counter", s.show_fps);
  return changed;
}

}  // namespace

// Draws the whole page and returns true when a row changed a setting during this draw. The
// sections are joined with |= because a short-circuiting || would stop drawing those after the
// first change.
bool drawDisplayPage() {
  Settings& s = settings();
  bool changed = false;
  if (settingCheckbox("Fullscreen (Alt+Enter / F11)", s.fullscreen)) {
    // The callback is optional; without it the change is still reported to the caller.
    if (menuState().callbacks.setFullscreen != nullptr) menuState().callbacks.setFullscreen(s.fullscreen);
    changed = true;
  }
  changed |= drawWidescreenRows();
  changed |= drawHudAndCameraRows();
  changed |= drawImageQualityRows();
  changed |= drawPostProcessingRows();
  changed |= drawFrameRateRows();
  drawSectionHeading("Screenshots");
  drawWrappedDisabled("F12 saves the game image at its rendered resolution (without this menu) to:");
  // The path goes through "%s" so that a percent sign in a folder name is not read as a format.
  ImGui::TextWrapped("%s", screenshotFolder().string().c_str());
  return changed;
}

}  // namespace ui
