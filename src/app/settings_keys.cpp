/*
 * Ties each settings key to its field in the record through a table with one row per key: name,
 * section, comment text and four functions that parse, format, copy and compare the field. Text
 * goes through a row's reader into the record and comes back out through its writer. settingKeys
 * exposes the whole table, findSettingKey one row by name. Readers take any text and fall back to
 * a fixed value instead of reporting an error, and they do not enforce the ranges quoted in the
 * comment texts. Each word a writer produces must be one its reader understands, or a saved
 * setting changes at the next load.
 */
#include "app/settings_keys.h"

#include "runtime/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give
// -1294967296.
int32_t toSigned(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Negative input wraps as a 32-bit store would, so the clamps see it as huge.
uint32_t toUnsigned(int64_t value) {
  // Saturating first keeps far negative input huge: -5000000000 stops at -2147483648 and turns
  // into 2147483648. A direct cast keeps only the low 32 bits, so -4294967295 would end up as a
  // harmless-looking 1.
  if (value < 0) return static_cast<uint32_t>(toSigned(value));
  // Input above the range stops at 4294967295; 5000000000 would otherwise wrap to 705032704.
  return static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
}

// Integers take the leading number saturated to 64 bits, decimals the leading
// number with "nan" and "inf"; no digits give 0.
int64_t leadingInteger(std::string_view text) { return readLeadingInteger(text).value; }
float leadingDecimal(std::string_view text) { return readLeadingDecimal<float>(text).value; }

// Six significant digits as the stream writes them, or more when six would
// not read back as the same value (16/9 is "1.7777778", not "1.77778").
std::string formatDecimal(float value) {
  std::array<char, 64> buffer{};
  char* const first = buffer.data();
  char* const last = first + buffer.size();
  // to_chars and from_chars ignore the locale, so the decimal point is a dot on every system.
  // to_chars writes no terminating zero; the end pointer is the only mark of the text's length.
  const char* end = std::to_chars(first, last, value, std::chars_format::general, 6).ptr;
  float back = 0.0f;
  const auto parsed = std::from_chars(first, end, back, std::chars_format::general);
  // Without a precision, to_chars gives the shortest text that reads back as exactly this float.
  // For 16/9 the first try "1.77778" parses to a different float, so "1.7777778" replaces it; 100
  // reads back equal and stays "100". A NaN also lands here, since it never equals itself, and is
  // simply written again.
  if (parsed.ec != std::errc{} || back != value) end = std::to_chars(first, last, value).ptr;
  // The cast gives both pointers the same type, which the iterator-pair constructor of std::string
  // needs.
  return std::string(static_cast<const char*>(first), end);
}

// Value readers, one per kind of key.
bool readBool(std::string_view v) { return parseBool(v); }
// Trailing text is ignored, so "4x" reads as 4, and "-1" reads as 4294967295 rather than 0.
uint32_t readUnsigned(std::string_view v) { return toUnsigned(leadingInteger(v)); }
int32_t readSigned(std::string_view v) { return toSigned(leadingInteger(v)); }
float readDecimal(std::string_view v) { return leadingDecimal(v); }
// Makes an owned copy, because the view points into the caller's text and the record outlives it.
std::string readText(std::string_view v) { return std::string(v); }
// Unknown or empty text gives centered, not the record's default of edges: a misspelt value
// changes the HUD rather than leaving it alone.
HudMode readHud(std::string_view v) {
  if (v == "edges") return kHudEdges;
  return v == "stretched" ? kHudStretched : kHudCentered;
}
// Anything but "exact" means smooth, even "off" or "false", because the field is a bool only in
// memory and its file words are not on/off.
bool readShaderCompile(std::string_view v) { return v != "exact"; }
// "off" needs no case of its own: it has no digits, so readUnsigned returns 0, which is the off
// value. "1" means the same as "auto".
uint32_t readFrameInterpolation(std::string_view v) { return v == "auto" ? 1 : readUnsigned(v); }
// Only the word counts: "1" or "on" gives 0, although 1 is the stored value for FXAA.
int32_t readPostAa(std::string_view v) { return v == "fxaa" ? 1 : 0; }

// Value writers.
std::string writeBool(bool v) { return v ? "on" : "off"; }
std::string writeUnsigned(uint32_t v) { return std::to_string(v); }
std::string writeSigned(int32_t v) { return std::to_string(v); }
std::string writeDecimal(float v) { return formatDecimal(v); }
std::string writeText(const std::string& v) { return v; }
std::string writeHud(HudMode v) {
  if (v == kHudEdges) return "edges";
  return v == kHudStretched ? "stretched" : "centered";
}
std::string writeShaderCompile(bool v) { return v ? "smooth" : "exact"; }
// Mirrors readFrameInterpolation: 0 and 1 become words and other values digits, so a file that
// said "1" is written back as "auto".
std::string writeFrameInterpolation(uint32_t v) {
  if (v == 0) return "off";
  return v == 1 ? "auto" : std::to_string(v);
}
std::string writePostAa(int32_t v) { return v == 1 ? "fxaa" : "off"; }
// This and the next two writers build a string from a const char*, which must not be null; the
// name functions return a fallback word for values outside their tables.
std::string writeDownscaleFilter(DownscaleFilter v) { return downscaleFilterName(v); }
std::string writeColorblind(ColorblindMode v) { return colorblindName(v); }
std::string writeButtonGlyphs(ButtonGlyphs v) { return buttonGlyphsName(v); }

// Field, Read and Write are template arguments, not parameters, so the lambdas below need no
// captures and each key gets its own set of functions.
template <auto Field, auto Read, auto Write>
constexpr SettingKey key(std::string_view name, SettingsSection section, std::string_view comment,
                         bool verbatim = false) {
  // The values are positional and must follow the member order of SettingKey. The functions use
  // the field directly, without settingLoad or settingStore, so the two that assign suit a record
  // no other thread is reading. Equality on a float is exact, and a NaN differs even from itself.
  return SettingKey{
      name,
      section,
      comment,
      verbatim,
      [](Settings& s, std::string_view v) { s.*Field = Read(v); },
      [](const Settings& s) { return Write(s.*Field); },
      [](Settings& to, const Settings& from) { to.*Field = from.*Field; },
      [](const Settings& a, const Settings& b) { return a.*Field == b.*Field; },
  };
}

// The member pointer's type is part of the template, so a field of another type does not compile
// here. Bools whose file words are not on/off, such as shader_compile, call key directly.
template <bool Settings::*Field>
constexpr SettingKey boolKey(std::string_view name, SettingsSection section, std::string_view comment) {
  return key<Field, readBool, writeBool>(name, section, comment);
}
template <uint32_t Settings::*Field>
constexpr SettingKey unsignedKey(std::string_view name, SettingsSection section, std::string_view comment) {
  return key<Field, readUnsigned, writeUnsigned>(name, section, comment);
}
// Enum fields do not fit, though their underlying type is int32_t: they go through key with a
// reader and writer for their words.
template <int32_t Settings::*Field>
constexpr SettingKey signedKey(std::string_view name, SettingsSection section, std::string_view comment) {
  return key<Field, readSigned, writeSigned>(name, section, comment);
}
template <float Settings::*Field>
constexpr SettingKey decimalKey(std::string_view name, SettingsSection section, std::string_view comment) {
  return key<Field, readDecimal, writeDecimal>(name, section, comment);
}
// The one helper that passes verbatim as true; the other rows leave it false.
template <std::string Settings::*Field>
constexpr SettingKey textKey(std::string_view name, SettingsSection section, std::string_view comment) {
  return key<Field, readText, writeText>(name, section, comment, true);
}

using S = Settings;
constexpr SettingsSection kGame = SettingsSection::Game;
constexpr SettingsSection kDisplay = SettingsSection::Display;

// File order. The record keeps window_width and window_height right after
// backend; the file lists them last in [display].
const SettingKey kKeys[] = {
    textKey<&S::disc>("disc", kGame, "your Pellam Skerry: Quillon Vantle (USA) disc image"),
    textKey<&S::disc_for>("disc_for", kGame, "the game folder it was chosen for (another folder asks again)"),
    boolKey<&S::skip_logos>("skip_logos", kGame, "fast-forward the logos and intro movie at boot"),
    boolKey<&S::unlock_all>("unlock_all", kGame, "all vantles, modes and characters (kept by the game's autosave)"),
    boolKey<&S::perfect_impact>("perfect_impact", kGame, "cheat: Auto shots always hit the perfect impact"),
    boolKey<&S::infinite_power_shots>("infinite_power_shots", kGame, "cheat: power shots are never used up"),
    boolKey<&S::no_wind>("no_wind", kGame, "cheat: no wind on any hole"),
    boolKey<&S::z_to_hole>("z_to_hole", kGame, "cheat: hold Z while the ball flies or rolls: it goes in"),
    boolKey<&S::one_stroke>("one_stroke", kGame, "cheat: stroke count stays at 1 (every hole a hole in one)"),
    boolKey<&S::fairway_lie>("fairway_lie", kGame, "cheat: rough and bunker lies become fairway"),
    boolKey<&S::infinite_mulligans>("infinite_mulligans", kGame, "cheat: 99 mulligans (offered after every shot)"),
    boolKey<&S::max_coins>("max_coins", kGame, "cheat: 999 coins collected (Zarvel)"),
    unsignedKey<&S::fast_forward>("fast_forward", kGame, "speed while Tab / right stick click is held: 2..8"),
    boolKey<&S::fast_forward_toggle>("fast_forward_toggle", kGame, "the key toggles instead of holding"),
    boolKey<&S::update_check>("update_check", kGame, "look for a new release at startup (F1 > Update)"),

    boolKey<&S::widescreen>("widescreen", kDisplay, "Hor+ 3D at the window's aspect ratio"),
    key<&S::hud, readHud, writeHud>(
        "hud", kDisplay, "in-match HUD/2D: centered (4:3) | stretched | edges (at the corners of the wide screen)"),
    signedKey<&S::hud_scale>("hud_scale", kDisplay, "in-match HUD size in percent, 50..100 (centered and edges)"),
    boolKey<&S::hide_hud>("hide_hud", kDisplay, "photo mode: no in-match HUD (F9 toggles)"),
    boolKey<&S::stretch_menus>("stretch_menus", kDisplay, "menus fill the 16:9 screen"),
    boolKey<&S::crop_overscan>(
        "crop_overscan", kDisplay,
        "widescreen: hide the TV overscan edges (black band under menus, leftovers in transitions)"),
    boolKey<&S::wide_camera>(
        "wide_camera", kDisplay,
        "widescreen: the game's camera sees the whole wide view (no objects popping in at the sides)"),
    unsignedKey<&S::fov>(
        "fov", kDisplay,
        "in-match field of view, 80..130 (% of the game's own; the game's camera and culling follow it)"),
    decimalKey<&S::menu_max_aspect>(
        "menu_max_aspect", kDisplay,
        "stretched menus are pillarboxed beyond this aspect (1.78 = 16:9, 2.37 = 21:9; 0 = fill any screen)"),
    key<&S::shader_compile, readShaderCompile, writeShaderCompile>(
        "shader_compile", kDisplay,
        "first-time shaders: smooth (a new effect may appear a few frames late, no hitch) | exact (the frame "
        "waits for it)"),
    boolKey<&S::hq_effects>(
        "hq_effects", kDisplay,
        "the game's screen-capture effects at full resolution (on) or the original half resolution (off)"),
    boolKey<&S::fullscreen>("fullscreen", kDisplay, "Alt+Enter / F11 toggles"),
    boolKey<&S::vsync>("vsync", kDisplay, ""),
    key<&S::frame_interpolation, readFrameInterpolation, writeFrameInterpolation>(
        "frame_interpolation", kDisplay,
        "experimental: off | auto (match the display: 120 Hz -> 2, 240 Hz -> 4) | 2 | 3 | 4 presents per game "
        "frame (3D shown up to a frame later)"),
    boolKey<&S::interp_objects>(
        "interp_objects", kDisplay,
        "frame interpolation also moves objects along their own path (off: camera only)"),
    unsignedKey<&S::msaa>("msaa", kDisplay, "1 2 4 8"),
    boolKey<&S::foliage_aa>("foliage_aa", kDisplay,
                            "smooth the cut-out edges of leaves (uses MSAA; off = the original hard edges)"),
    unsignedKey<&S::anisotropy>("anisotropy", kDisplay, "1..16 (anisotropic filtering level; next start)"),
    boolKey<&S::force_anisotropy>(
        "force_anisotropy", kDisplay,
        "on: every mipmapped texture (sharper distant ground); off: only where the game asks"),
    decimalKey<&S::lod_bias>(
        "lod_bias", kDisplay,
        "-1.5..1.0 mip bias for mipmapped textures (negative = sharper, may shimmer; 0 = original)"),
    decimalKey<&S::resolution_scale>(
        "resolution_scale", kDisplay, "0 = window size; N = N x 480 lines (3 = 1440p, 4.5 = 2160p, 8 = 3840p)"),
    unsignedKey<&S::ssaa>("ssaa", kDisplay,
                          "with resolution_scale 0: render at N x the window size (supersampling), 1..4"),
    key<&S::downscale_filter, parseDownscaleFilter, writeDownscaleFilter>(
        "downscale_filter", kDisplay, "auto | bilinear | area | bicubic"),
    key<&S::post_aa, readPostAa, writePostAa>("post_aa", kDisplay, "off | fxaa (edge smoothing after rendering)"),
    signedKey<&S::sharpen>("sharpen", kDisplay, "0..100 (contrast-adaptive sharpening, %)"),
    signedKey<&S::brightness>("brightness", kDisplay, "-25..25 (%)"),
    signedKey<&S::contrast>("contrast", kDisplay, "50..150 (%, 100 = original)"),
    signedKey<&S::gamma>("gamma", kDisplay, "50..200 (%, 100 = original)"),
    signedKey<&S::saturation>("saturation", kDisplay, "0..200 (%, 100 = original)"),
    key<&S::colorblind, parseColorblind, writeColorblind>(
        "colorblind", kDisplay, "off | protan | deutan | tritan (colour-blind correction)"),
    signedKey<&S::colorblind_strength>("colorblind_strength", kDisplay, "0..100 (%)"),
    textKey<&S::backend>("backend", kDisplay, "auto | d3d11 | d3d12 | vulkan"),
    boolKey<&S::show_fps>("show_fps", kDisplay, ""),
    boolKey<&S::texture_packs>("texture_packs", kDisplay,
                               "Dolphin-format packs anywhere under Textures (PSQU42, PSQ, ...)"),
    boolKey<&S::dump_textures>("dump_textures", kDisplay, "write the game's textures (pack making)"),
    signedKey<&S::window_width>("window_width", kDisplay, "0 = fit to the display"),
    signedKey<&S::window_height>("window_height", kDisplay, ""),

    key<&S::button_glyphs, parseButtonGlyphs, writeButtonGlyphs>(
        "button_glyphs", SettingsSection::Controls,
        "menu button prompts: auto (the device used last) | xbox | playstation | nintendo | gamecube | keyboard"),

    boolKey<&S::discord_presence>(
        "discord_presence", SettingsSection::Discord,
        "show 'In the menus' / 'On the course' in Discord (talks only to the Discord app on this computer)"),
    textKey<&S::discord_client_id>(
        "discord_client_id", SettingsSection::Discord,
        "your own Discord application's id (https://discord.com/developers/applications); none by default"),

    signedKey<&S::volume>("volume", SettingsSection::Audio, "percent"),
    boolKey<&S::mute>("mute", SettingsSection::Audio, ""),
};

} // namespace

// A view of the static table, not a copy, so it stays valid for the whole run.
std::span<const SettingKey> settingKeys() { return kKeys; }

// Scans the table from the top and returns the first match, or null for an unknown name, which
// callers must check. The pointer refers to the static table and needs no freeing.
const SettingKey* findSettingKey(std::string_view name) {
  for (const SettingKey& k : kKeys) {
    if (settingKeyIs(name, k.name)) return &k;
  }
  return nullptr;
}

// With no default case, compilers can warn when a new section lacks a name here.
std::string_view settingsSectionName(SettingsSection section) {
  switch (section) {
    case SettingsSection::Game: return "game";
    case SettingsSection::Display: return "display";
    case SettingsSection::Controls: return "controls";
    case SettingsSection::Discord: return "discord";
    case SettingsSection::Audio: return "audio";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// Compares the whole text, case included, so "On", " on" and an empty value are all false, also
// for keys whose default is true.
bool parseBool(std::string_view text) {
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

DownscaleFilter parseDownscaleFilter(std::string_view text) {
  if (text == "bilinear") return kDownscaleBilinear;
  if (text == "area") return kDownscaleArea;
  if (text == "bicubic") return kDownscaleBicubic;
  return kDownscaleAuto;
}

// The long names are accepted on input only: "protanopia" is saved back as "protan". Unknown text
// turns the correction off.
ColorblindMode parseColorblind(std::string_view text) {
  if (text == "protan" || text == "protanopia") return kColorblindProtan;
  if (text == "deutan" || text == "deuteranopia") return kColorblindDeutan;
  if (text == "tritan" || text == "tritanopia") return kColorblindTritan;
  return kColorblindOff;
}

// The words must match the table in buttonGlyphsName; one missing here would be written by a save
// and read back as auto.
ButtonGlyphs parseButtonGlyphs(std::string_view text) {
  if (text == "xbox") return kGlyphsXbox;
  if (text == "playstation") return kGlyphsPlaystation;
  if (text == "nintendo") return kGlyphsNintendo;
  if (text == "gamecube") return kGlyphsGamecube;
  if (text == "keyboard") return kGlyphsKeyboard;
  return kGlyphsAuto;
}

// Indexed by the ButtonGlyphs value, so the order must follow the enum. A new enumerator needs an
// entry here, a higher limit in the check below and a line in parseButtonGlyphs.
const char* buttonGlyphsName(int32_t value) {
  static constexpr const char* kNames[] = {"auto", "xbox", "playstation", "nintendo", "gamecube", "keyboard"};
  return value >= 0 && value < 6 ? kNames[value] : "auto";
}

// Takes a plain integer, so it can hold a value outside the enum; 4 or -1 gives "auto" instead of
// reading past the table.
const char* downscaleFilterName(int32_t value) {
  static constexpr const char* kNames[] = {"auto", "bilinear", "area", "bicubic"};
  return value >= 0 && value < 4 ? kNames[value] : "auto";
}

// Same table rule as above, but the fallback is "off", which parseColorblind also returns for
// unknown text.
const char* colorblindName(int32_t value) {
  static constexpr const char* kNames[] = {"off", "protan", "deutan", "tritan"};
  return value >= 0 && value < 4 ? kNames[value] : "off";
}
