#pragma once
// The settings window's pages and the small drawing habits they share. Each
// page edits fields of Settings and answers whether one changed, so the window
// writes settings.ini once. Main thread, inside the settings window.
#include <imgui.h>

#include <cstdint>
#include <string>

#include "app/menu_callbacks.h"

namespace ui {

bool drawDisplayPage();
bool drawGamePage();
bool drawCheatsPage();
bool drawAudioPage();
bool drawControlsPage();
void drawDiscPage();
bool drawUpdatePage();
void drawAboutPage();

void drawSectionHeading(const char* label);
inline constexpr const char* kNextStartNote = "(next start)";
// A note in the disabled colour after the item before it; none for null.
void drawNote(const char* note);
void drawNextStartNote();
void drawHint(const char* text);  // indented
void drawWrapped(const ImVec4& colour, const char* text);
void drawWrappedDisabled(const char* text);
// Tooltip for the item before it; `whenDisabled` also while it is disabled.
void itemTooltip(const char* text, bool whenDisabled = false);

// Sliders and combos are as wide as the page's other controls unless their
// label and `note` (which the caller draws after them with drawNote, after
// any tooltip of theirs) would then run past the page's edge; a combo's
// closed frame drops the part of its entry's name in brackets when the whole
// name does not fit. True when the player changed the value.
bool menuSlider(const char* label, int& value, int min, int max, const char* format, const char* note = nullptr);
bool menuCombo(const char* label, int& index, const char* const* entries, int count, const char* note = nullptr);
// A combo whose entries the caller draws; pair a true result with ImGui::EndCombo.
bool beginMenuCombo(const char* label, const char* preview, const char* note = nullptr);

// Controls over Settings fields: true when the player changed the value,
// which is stored tear-free for the threads that read it while the game runs.
bool settingCheckbox(const char* label, bool& field);
bool settingSlider(const char* label, int32_t& field, int min, int max, const char* format,
                   const char* note = nullptr);
bool settingSlider(const char* label, uint32_t& field, int min, int max, const char* format,
                   const char* note = nullptr);
// A combo of `count` entries storing the entry's index.
bool settingCombo(const char* label, int32_t& field, const char* const* entries, int count,
                  const char* note = nullptr);

// The callbacks of MenuState; one that was not supplied is skipped.
void callApplyDisplaySettings();
void callApplyPostProcessing();
void callRestartGame();

// Display page rules.
struct ResolutionPreset {
  const char* name;
  float scale;  // negative: the window size supersampled by -scale
};
inline constexpr int kResolutionPresetCount = 11;
extern const ResolutionPreset kResolutionPresets[kResolutionPresetCount];
// The preset matching (resolution_scale, ssaa); -1 when none.
int currentResolutionPreset(float resolutionScale, uint32_t ssaa);
// What the combo shows when closed.
std::string resolutionPreview(float resolutionScale, uint32_t ssaa);
// A preset is offered unless its rows exceed the usable texture size (0: unknown).
bool resolutionPresetOffered(int preset, uint32_t maxTextureSize);
// The largest set scale (not supersampling) offered on such a device.
float largestOfferedResolutionScale(uint32_t maxTextureSize);
// Stores the preset into resolution_scale and ssaa.
void chooseResolutionPreset(int preset);
// The line under frame interpolation for a display of `refreshHz`.
std::string interpolationLine(uint32_t frameInterpolation, int refreshHz, bool vsync);

// Binding capture (Controls page). One step of each, at the top of the page.
// The key capture takes the key that takeMenuKey kept; `pressed` is the
// active gamepad's lowest button held or pressed since the last step (-1
// none), `escape` Esc pressed this frame, `now` ImGui time. runKeyRebind is
// true when it took a key (or Esc) this step.
bool runKeyRebind();
void runButtonRebind(int32_t pressed, bool escape, double now);
std::string keyBindingName(int32_t key);
const char* padBitBindingName(uint32_t bit);
const char* axisBindingName(uint32_t axis);

}  // namespace ui

namespace ui::detail {
// The pages' own state back to the start of a run (tests).
void resetMenuPages();
// The Disc page's error line.
const std::string& discPageError();
}  // namespace ui::detail
