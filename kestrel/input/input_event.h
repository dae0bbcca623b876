#pragma once
// What the input router carries: source handles, the nine payload kinds of a
// routed event, the held state of a source and the descriptor of a layer.
// Main thread only, like the router itself.
#include <cstdint>
#include <string>
#include <variant>

namespace kestrel::input {

enum SourceKind : uint32_t { SourceKeyboard = 0, SourceMouse = 1, SourceGamepad = 2, SourceTouch = 3 };

struct SourceInfo {
  uint64_t id = 0;  // from 1, never reused; 0 names no source
  uint32_t kind = SourceKeyboard;
  uint32_t external = 0;  // 1 for sources made by add_source
};

struct KeyEvent {
  uint32_t scancode = 0;
  uint32_t keycode = 0;
  uint16_t modifiers = 0;
  bool down = false;
  bool repeat = false;
};
struct GamepadButtonEvent {
  uint32_t button = 0;  // SDL gamepad button 0..25
  bool down = false;
};
struct GamepadAxisEvent {
  uint32_t axis = 0;  // SDL gamepad axis 0..5
  float value = 0;    // -1..1 sticks, 0..1 triggers
};
enum PointerPhase : uint32_t { PointerMove = 0, PointerDown = 1, PointerUp = 2, PointerCancel = 3 };
struct PointerEvent {
  uint64_t pointer_id = 0;  // 0 for the mouse, the finger id for touch
  uint32_t phase = PointerMove;
  float x = 0, y = 0, dx = 0, dy = 0;  // window coordinates
  uint8_t button = 0;                  // mouse button 1..32; 0 for motion and touch
  float pressure = 0;
  uint16_t modifiers = 0;
};
struct WheelEvent {
  float x = 0, y = 0, dx = 0, dy = 0;
  uint16_t modifiers = 0;
};
struct TextInputEvent {
  std::string text;
};
struct TextEditingEvent {
  std::string text;
  int32_t start = 0;
  int32_t length = 0;
};
// Everything the receiving layer got from this source counts as released.
struct CancelEvent {};
enum SourceChange : uint32_t { SourceConnected = 0, SourceDisconnected = 1, SourceRemapped = 2 };
struct SourceChangedEvent {
  uint32_t change = SourceConnected;
};

// The alternative index is the payload kind (0..8).
using Payload = std::variant<KeyEvent, GamepadButtonEvent, GamepadAxisEvent, PointerEvent, WheelEvent,
                             TextInputEvent, TextEditingEvent, CancelEvent, SourceChangedEvent>;
enum PayloadKind : uint8_t {
  KindKey = 0,
  KindGamepadButton = 1,
  KindGamepadAxis = 2,
  KindPointer = 3,
  KindWheel = 4,
  KindTextInput = 5,
  KindTextEditing = 6,
  KindCancel = 7,
  KindSourceChanged = 8,
  KindEmpty = 255,
};

struct InputEvent {
  SourceInfo source;
  uint64_t timestamp = 0;  // SDL_GetTicksNS clock; 0 means "now"
  Payload payload;

  uint8_t kind() const {
    return payload.valueless_by_exception() ? uint8_t{KindEmpty} : static_cast<uint8_t>(payload.index());
  }
};

inline constexpr uint32_t kMaxScancode = 511;
inline constexpr uint32_t kGamepadButtonCount = 26;
inline constexpr uint32_t kGamepadAxisCount = 6;

// The held state of one source.
struct InputState {
  uint64_t keys[8] = {};        // bit n: scancode n held (1..511)
  uint32_t mouse_buttons = 0;   // bit b-1: mouse button b held
  uint32_t gamepad_buttons = 0; // bit b: gamepad button b held
  float axes[kGamepadAxisCount] = {};

  void apply(const InputEvent& event);
  bool key_down(uint32_t scancode) const {
    return scancode >= 1 && scancode <= kMaxScancode && (keys[scancode / 64] >> (scancode % 64) & 1) != 0;
  }
  bool mouse_down(uint32_t button) const {
    return button >= 1 && button <= 32 && (mouse_buttons >> (button - 1) & 1) != 0;
  }
  bool button_down(uint32_t button) const {
    return button < kGamepadButtonCount && (gamepad_buttons >> button & 1) != 0;
  }
  float axis(uint32_t axis) const { return axis < kGamepadAxisCount ? axes[axis] : 0.0f; }
};

enum CursorMode : int32_t {
  CursorNoPreference = 0,
  CursorNormal = 1,
  CursorAutoHide = 2,  // shown for 2 seconds after mouse activity
  CursorHidden = 3,
  CursorRelative = 4,
};

struct LayerInfo {
  const char* name = nullptr;
  int32_t priority = 0;  // larger runs first
  int (*handler)(const InputEvent& event, void* user) = nullptr;  // exactly 1 consumes
  bool (*capture)(const SourceInfo& source, void* user) = nullptr;
  int32_t (*cursor_mode)(void* user) = nullptr;
  void* user = nullptr;
  bool enabled = true;
};

}  // namespace kestrel::input
