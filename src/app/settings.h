#pragma once
// The player's settings: one record, filled from settings.ini at start-up and
// written back whole by saveSettings. Field names are the file's keys.
//
// Threads: only the main thread writes the record and touches its strings and
// settingsPath. The game thread (bridge, game hooks) and input code read single
// scalar fields while the game runs: they read through settingLoad, and main
// thread writes made while those threads run go through settingStore.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

enum HudMode : int32_t { kHudCentered = 0, kHudStretched = 1, kHudEdges = 2 };
enum DownscaleFilter : int32_t {
  kDownscaleAuto = 0,
  kDownscaleBilinear = 1,
  kDownscaleArea = 2,
  kDownscaleBicubic = 3,
};
enum ColorblindMode : int32_t {
  kColorblindOff = 0,
  kColorblindProtan = 1,
  kColorblindDeutan = 2,
  kColorblindTritan = 3,
};
enum ButtonGlyphs : int32_t {
  kGlyphsAuto = 0,
  kGlyphsXbox = 1,
  kGlyphsPlaystation = 2,
  kGlyphsNintendo = 3,
  kGlyphsGamecube = 4,
  kGlyphsKeyboard = 5,
};

// The initial values are the defaults.
struct Settings {
  // [game]
  std::string disc;      // UTF-8 path of the disc image
  std::string disc_for;  // UTF-8 folder the disc was chosen for
  bool skip_logos = true;
  bool unlock_all = false;
  bool perfect_impact = false;
  bool infinite_power_shots = false;
  bool no_wind = false;
  bool z_to_hole = false;
  bool one_stroke = false;
  bool fairway_lie = false;
  bool infinite_mulligans = false;
  bool max_coins = false;
  uint32_t fast_forward = 3;
  bool fast_forward_toggle = false;
  bool update_check = true;
  // [display]
  bool widescreen = true;
  HudMode hud = kHudEdges;
  int32_t hud_scale = 100;
  bool hide_hud = false;
  bool stretch_menus = true;
  bool crop_overscan = true;
  bool wide_camera = true;
  uint32_t fov = 100;  // percent of the game's own
  float menu_max_aspect = 16.0f / 9.0f;
  bool shader_compile = true;  // true "smooth", false "exact"
  bool hq_effects = false;
  bool fullscreen = false;
  bool vsync = false;
  uint32_t frame_interpolation = 0;  // 0 off, 1 auto, 2..4 presents per frame
  bool interp_objects = true;
  uint32_t msaa = 4;
  bool foliage_aa = true;
  uint32_t anisotropy = 16;
  bool force_anisotropy = true;
  float lod_bias = 0.0f;
  float resolution_scale = 0.0f;
  uint32_t ssaa = 1;
  DownscaleFilter downscale_filter = kDownscaleAuto;
  int32_t post_aa = 0;  // 1 FXAA
  int32_t sharpen = 0;
  int32_t brightness = 0;
  int32_t contrast = 100;
  int32_t gamma = 100;
  int32_t saturation = 100;
  ColorblindMode colorblind = kColorblindOff;
  int32_t colorblind_strength = 100;
  std::string backend = "auto";
  int32_t window_width = 0;  // 0 or less: fit to the display
  int32_t window_height = 0;
  bool show_fps = false;
  bool texture_packs = true;
  bool dump_textures = false;
  // [controls]
  ButtonGlyphs button_glyphs = kGlyphsAuto;
  // [discord]
  bool discord_presence = false;
  std::string discord_client_id;
  // [audio]
  int32_t volume = 100;
  bool mute = false;
};

Settings& settings();
const std::string& settingsPath();

// Reads the file (writing the defaults when it is missing), applies PSQT_SET
// for this run, clamps, and writes the file back unless PSQT_SET is set.
// Main thread, before other threads start.
void loadSettings(const std::string& path);
// Replaces the file at settingsPath with the record (the file it links to,
// when it is a link, which stays); false when it could not be written,
// leaving the previous file whole, with one warning for failures in a row. A
// file the load found but could neither read nor set aside, or links that lead
// where no file can be made, are never written in that start. Keys that
// PSQT_SET overrode keep the file's own value unless changed since start.
// Main thread.
bool saveSettings();
// One key from a value text; unknown keys log a warning and change nothing.
void applySetting(std::string_view key, std::string_view value);

bool parseBool(std::string_view text);
DownscaleFilter parseDownscaleFilter(std::string_view text);
ColorblindMode parseColorblind(std::string_view text);
ButtonGlyphs parseButtonGlyphs(std::string_view text);
const char* buttonGlyphsName(int32_t value);
const char* downscaleFilterName(int32_t value);
const char* colorblindName(int32_t value);
std::string_view trimSettingsText(std::string_view text);
bool settingKeyIs(std::string_view key, std::string_view name);

// Normalised visible part of the 640 x 480 game picture.
struct CropRect {
  float x0, y0, x1, y1;
};
// Hides the TV overscan edges when widescreen and crop_overscan are both on.
// Any thread.
CropRect overscanCropRect();
// Height over width of overscanCropRect: below 1 while cropping. Any thread.
float overscanCropAspect();

// Tear-free access to a scalar field shared with other threads.
template <class T>
T settingLoad(const T& field) {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T>
void settingStore(T& field, std::type_identity_t<T> value) {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
