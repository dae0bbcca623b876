// The Controls page: connected gamepads, the prompt style, and rebinding of
// player 1's gamepad buttons and keys. Bindings change and are saved only
// through the PAD service; this file keeps the capture's progress.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings.h"
#include "kestrel/input/pad.h"
#include "ui/active_gamepad.h"
#include "ui/button_prompts.h"
#include "ui/menu_pages.h"
#include "ui/menu_state.h"

namespace ui {

namespace pad = kestrel::pad;

namespace {

// Keeps axis rows apart from button rows in the one keyRebindRow number: 3 is button binding 3,
// 103 is axis binding 3. This holds as long as there are fewer than 100 button bindings.
constexpr int32_t kAxisRowBase = 100;
constexpr int32_t kScancodeEscape = 41;
constexpr double kCaptureSeconds = 5.0;

// A capture runs from idle through waiting for release, waiting for a press and waiting for the
// new button to be let go, then back to idle; cancelling skips the steps left.
enum CaptureState : int32_t { kCaptureIdle = 0, kCaptureWaitRelease, kCaptureWaitPress, kCaptureWaitLetGo };

// Every entry that maps `pressed` to another bit takes `old` instead, so a
// button bound elsewhere trades places with the one `target` had.
void bindButton(uint32_t port, int32_t pressed, uint16_t target) {
  uint32_t count = 0;
  const PADButtonMapping* mappings = pad::PADGetButtonMappings(port, &count);
  if (mappings == nullptr || count == 0) return;
  // Stays -1 when `target` has no entry; the entries that trade with it then become unbound.
  int64_t old = -1;
  for (uint32_t i = 0; i < count; ++i)
    if (mappings[i].pad_button == target) old = mappings[i].native_button;
  // Collected before any write, so the loop never reads a table it is changing. With A on 0 and B
  // on 1, binding A to 1 finds old = 0, moves B to 0 and then puts A on 1.
  std::vector<PADButtonMapping> swaps;
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<int32_t>(mappings[i].native_button) == pressed && mappings[i].pad_button != target)
      swaps.push_back({static_cast<uint32_t>(old), mappings[i].pad_button});
  for (const PADButtonMapping& swap : swaps) pad::PADSetButtonMapping(port, swap);
  pad::PADSetButtonMapping(port, {static_cast<uint32_t>(pressed), target});
  pad::PADSaveMappings();
}

void drawButtonRebindRow(const char* label, uint16_t bit, int32_t fixed, bool rebindable) {
  MenuState& s = menuState();
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextUnformatted(label);
  ImGui::TableSetColumnIndex(1);
  // The let-go state is left out, so the row shows its new button at once while that button is
  // still down.
  const bool capturing = s.buttonCaptureState == kCaptureWaitRelease || s.buttonCaptureState == kCaptureWaitPress;
  if (capturing && rebindable && s.captureTarget == bit) drawWrapped(kCapture, "press a button (Esc cancels)");
  else if (fixed >= 0) drawGamepadButtonPrompt(fixed);
  else drawPadButtonPrompt(bit);
  ImGui::TableSetColumnIndex(2);
  if (!rebindable || !hasActiveGamepad() || promptFamily() == kPromptGameCube) return;
  // Each rebindable row has its own bit, so the ids differ although the buttons share one label;
  // the fixed rows that repeat Start's bit have returned above.
  ImGui::PushID(bit + 1000);
  if (ImGui::SmallButton("Change")) {
    s.buttonCaptureState = kCaptureWaitRelease;
    s.captureTarget = bit;
    s.captureStart = ImGui::GetTime();
    // Drops taps recorded earlier, so an old press cannot be taken for this capture.
    for (int32_t& button : s.capturedButtons) button = -1;
  }
  ImGui::PopID();
}

void drawKeyRebindRow(int32_t row, const char* label, int32_t key, bool keyTaken) {
  MenuState& s = menuState();
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextUnformatted(label);
  ImGui::TableSetColumnIndex(1);
  if (s.keyRebindRow == row) drawWrapped(kCapture, "press a key (Esc cancels)");
  else ImGui::TextUnformatted(keyBindingName(key).c_str());
  ImGui::TableSetColumnIndex(2);
  ImGui::PushID(row);
  // A key the capture took this draw reaches ImGui too: Enter or Space would
  // press the focused "Change" and start a capture again.
  if (ImGui::SmallButton("Change") && !keyTaken) {
    // The key that pressed it went down before: the capture takes what comes next.
    s.keyRebindRow = row;
    s.capturedKey = 0;
  }
  ImGui::PopID();
}

void drawGamepadTable() {
  struct Row {
    const char* label;
    uint16_t bit;
    int32_t fixed;
    bool rebindable;
  };
  // `fixed` is an SDL button shown whatever the mapping says; -1 means the picture follows the PAD
  // bit's mapping.
  static constexpr Row kRows[] = {
      {"A", 0x0100, -1, true},          {"B", 0x0200, -1, true},     {"X", 0x0400, -1, true},
      {"Y", 0x0800, -1, true},          {"Z", 0x0010, -1, true},     {"L", 0x0040, -1, false},
      {"R", 0x0020, -1, false},         {"Start", 0x1000, -1, true},
      {"Open this menu", 0x1000, SDL_GAMEPAD_BUTTON_BACK, false},
      {"Fast-forward", 0x1000, SDL_GAMEPAD_BUTTON_RIGHT_STICK, false},
  };
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("padbuttons", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  // 8 and 11 font sizes; the first never narrower than its heading, the
  // second narrowed where the page is too small to leave the "Change"
  // buttons their room.
  const float font = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float change = ImGui::CalcTextSize("Change").x + 2 * style.FramePadding.x + 4 * style.CellPadding.x;
  const float button = std::max(8 * font, ImGui::CalcTextSize("GameCube button").x);
  // At a font size of 16 the width stays within 88 and 176: with 400 available, 80 for `change`
  // and 128 for `button`, the 192 left is cut to 176; with 250 available the 42 left is raised to
  // 88.
  const float press = std::clamp(ImGui::GetContentRegionAvail().x - change - button, 5.5f * font, 11 * font);
  ImGui::TableSetupColumn("GameCube button", ImGuiTableColumnFlags_WidthFixed, button);
  ImGui::TableSetupColumn("Press", ImGuiTableColumnFlags_WidthFixed, press);
  ImGui::TableSetupColumn("");
  ImGui::TableHeadersRow();
  const bool gameCube = promptFamily() == kPromptGameCube;
  for (const Row& row : kRows) {
    if (gameCube && row.fixed == SDL_GAMEPAD_BUTTON_BACK) continue;
    drawButtonRebindRow(row.label, row.bit, row.fixed, row.rebindable);
  }
  ImGui::EndTable();
}

// Twelve lines high, or as high as the page area shows at once: a table that
// scrolls inside a scrolling page is never seen whole otherwise.
void drawKeyTable(bool keyTaken) {
  const float view = ImGui::GetWindowHeight() - 2 * ImGui::GetStyle().WindowPadding.y;
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float height = std::clamp(view, 4 * line, 12 * line);
  if (!ImGui::BeginTable("keys", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY, ImVec2(0, height))) return;
  uint32_t axisCount = 0, buttonCount = 0;
  const PADKeyAxisBinding* axes = pad::PADGetKeyAxisBindings(0, &axisCount);
  const PADKeyButtonBinding* buttons = pad::PADGetKeyButtonBindings(0, &buttonCount);
  // The row offset tells runKeyRebind which of the two binding tables the index belongs to.
  for (uint32_t j = 0; axes != nullptr && j < axisCount; ++j)
    drawKeyRebindRow(kAxisRowBase + static_cast<int32_t>(j), axisBindingName(axes[j].pad_axis), axes[j].key,
                     keyTaken);
  for (uint32_t j = 0; buttons != nullptr && j < buttonCount; ++j)
    drawKeyRebindRow(static_cast<int32_t>(j), padBitBindingName(buttons[j].pad_button), buttons[j].key, keyTaken);
  ImGui::EndTable();
}

bool drawPromptCombo() {
  Settings& s = settings();
  static const char* const kStyles[] = {"Automatic", "Xbox", "PlayStation", "Nintendo", "GameCube", "Keyboard"};
  // The combo edits an int copy that is cast back on a change, so the order of kStyles must match
  // the values of ButtonGlyphs.
  int style = s.button_glyphs;
  const std::string now =
      s.button_glyphs == kGlyphsAuto ? std::string("(now: ") + promptFamilyName(inputPromptFamily()) + ")" : "";
  // Points into `now`, which has to outlive both uses below.
  const char* note = now.empty() ? nullptr : now.c_str();
  const bool changed = settingCombo("Button prompts", style, kStyles, 6, note);
  if (changed) settingStore(s.button_glyphs, static_cast<ButtonGlyphs>(style));
  itemTooltip("Which buttons this menu shows. Automatic follows what you used last: the keyboard, or the type of "
              "your gamepad.");
  drawNote(note);
  return changed;
}

// The active gamepad's lowest button held now or pressed since the last step
// (a tap let go meanwhile); -1 none.
int32_t capturePressedButton() {
  MenuState& s = menuState();
  const int32_t port = activeGamepadPort();
  const int32_t held = pad::PADGetPressedButton(static_cast<uint32_t>(port));
  // Read before the loop clears every slot, so a tap is reported once. With tapped 3 and held 1
  // the result is 1; with tapped 1 and nothing held it is 1 as well.
  const int32_t tapped = s.capturedButtons[port];
  for (int32_t& button : s.capturedButtons) button = -1;
  return tapped < 0 || (held >= 0 && held < tapped) ? held : tapped;
}

}  // namespace

std::string keyBindingName(int32_t key) {
  if (key <= 0) return "-";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
  return name != nullptr && name[0] != '\0' ? name : "-";
}

const char* padBitBindingName(uint32_t bit) {
  switch (bit) {
    case 0x0001: return "D-pad left";
    case 0x0002: return "D-pad right";
    case 0x0004: return "D-pad down";
    case 0x0008: return "D-pad up";
    case 0x0010: return "Z";
    case 0x0020: return "R (digital)";
    case 0x0040: return "L (digital)";
    case 0x0100: return "A";
    case 0x0200: return "B";
    case 0x0400: return "X";
    case 0x0800: return "Y";
    case 0x1000: return "Start";
    default: return "?";
  }
}

const char* axisBindingName(uint32_t axis) {
  static const char* const kNames[] = {"Stick right",    "Stick left",    "Stick up",   "Stick down",
                                       "C-stick right",  "C-stick left",  "C-stick up", "C-stick down",
                                       "L (analog)",     "R (analog)"};
  return axis < 10 ? kNames[axis] : "?";
}

bool runKeyRebind() {
  MenuState& s = menuState();
  const int32_t first = s.capturedKey;
  // Consumed on every draw, capture or not, so a stale key cannot be taken later.
  s.capturedKey = 0;
  if (s.keyRebindRow < 0 || first == 0) return false;
  // Escape ends the capture without writing, so it cannot be bound here. The function still
  // returns true, which keeps the key from pressing a focused "Change" button.
  if (first != kScancodeEscape) {
    const int32_t row = s.keyRebindRow;
    uint32_t count = 0;
    if (row >= kAxisRowBase) {
      const PADKeyAxisBinding* axes = pad::PADGetKeyAxisBindings(0, &count);
      // The row was chosen in an earlier draw, so the table is fetched again and the index checked
      // against its present size.
      const uint32_t j = static_cast<uint32_t>(row - kAxisRowBase);
      // The axis and `extra` are copied from the entry, so only its key changes.
      if (axes != nullptr && j < count) pad::PADSetKeyAxisBinding(0, {first, axes[j].pad_axis, axes[j].extra});
    } else {
      const PADKeyButtonBinding* buttons = pad::PADGetKeyButtonBindings(0, &count);
      if (buttons != nullptr && static_cast<uint32_t>(row) < count)
        pad::PADSetKeyButtonBinding(0, {first, buttons[row].pad_button});
    }
    pad::PADSaveMappings();
  }
  s.keyRebindRow = -1;
  return true;
}

void runButtonRebind(int32_t pressed, bool escape, double now) {
  MenuState& s = menuState();
  const bool held = pressed >= 0;
  switch (s.buttonCaptureState) {
    case kCaptureIdle: return;
    // A button still down after a bind or a cancel keeps the state out of idle until it is
    // released.
    case kCaptureWaitLetGo:
      if (!held) s.buttonCaptureState = kCaptureIdle;
      return;
    default: break;
  }
  // Tested ahead of both waiting states. The five seconds run from the press on "Change" and cover
  // release and press together; the Back button cancels and so is never bound.
  if (escape || now - s.captureStart > kCaptureSeconds || pressed == SDL_GAMEPAD_BUTTON_BACK) {
    s.buttonCaptureState = held ? kCaptureWaitLetGo : kCaptureIdle;
    return;
  }
  // "Change" may have been pressed with the gamepad itself. With button 0 still down the capture
  // waits; the first step with -1 arms it, and a following 2 is the button bound.
  if (s.buttonCaptureState == kCaptureWaitRelease) {
    if (!held) s.buttonCaptureState = kCaptureWaitPress;
    return;
  }
  if (!held) return;
  const uint32_t port = static_cast<uint32_t>(activeGamepadPort());
  uint32_t count = 0;
  if (pad::PADGetButtonMappings(port, &count) == nullptr || count == 0) {
    s.buttonCaptureState = kCaptureIdle;
    return;
  }
  bindButton(port, pressed, s.captureTarget);
  s.buttonCaptureState = kCaptureWaitLetGo;
}

bool drawControlsPage() {
  // Both captures step before anything is drawn, so the tables show a new binding in the same draw
  // and keyTaken is known to the key rows.
  const bool keyTaken = runKeyRebind();
  runButtonRebind(capturePressedButton(), ImGui::IsKeyPressed(ImGuiKey_Escape, false), ImGui::GetTime());

  const uint32_t controllers = pad::PADGetControllerCount();
  for (uint32_t n = 0; n < controllers; ++n) {
    const char* name = pad::PADGetNameForIndex(n);
    ImGui::Text("Gamepad %u: %s", n + 1, name != nullptr ? name : "");
  }
  if (controllers == 0) drawWrappedDisabled("No gamepad connected (GameCube adapters and SDL gamepads are supported).");
  const bool changed = drawPromptCombo();

  ImGui::Spacing();
  ImGui::TextUnformatted("Gamepad (player 1):");
  drawGamepadTable();
  if (padBOnWestButton())
    drawWrappedDisabled("Buttons keep the GameCube pad's positions: B is the X button, X is the B button.");
  drawWrappedDisabled("Z + Start also opens this menu. L and R are the analog triggers.");
  if (hasActiveGamepad() && ImGui::Button("Reset gamepad to defaults")) {
    pad::PADRestoreDefaultMapping(static_cast<uint32_t>(activeGamepadPort()));
    pad::PADSaveMappings();
  }

  ImGui::Separator();
  ImGui::TextUnformatted("Keyboard (player 1):");
  drawKeyTable(keyTaken);
  if (ImGui::Button("Reset keyboard to defaults")) {
    pad::PADRestoreDefaultKeyBindings(0);
    pad::PADSaveMappings();
  }
  drawWrappedDisabled("F1 / Esc: this menu   Tab: fast-forward   Alt+Enter / F11: fullscreen");
  // Only the prompt style counts as a settings change; bindings are saved through the PAD service
  // as they change.
  return changed;
}

}  // namespace ui
