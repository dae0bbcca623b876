/*
 * Folds input events one at a time into a snapshot of what is held: keys, mouse and gamepad
 * buttons as bit sets and axes as their latest values, with a cancel event resetting everything.
 */
#include "kestrel/input/input_event.h"

namespace kestrel::input {

namespace {

template <typename Word>
void set_bit(Word& word, uint32_t bit, bool on) {
  const Word mask = static_cast<Word>(Word{1} << bit);
  word = on ? static_cast<Word>(word | mask) : static_cast<Word>(word & ~mask);
}

}  // namespace

void InputState::apply(const InputEvent& event) {
  if (const auto* key = std::get_if<KeyEvent>(&event.payload)) {
    if (key->repeat || key->scancode < 1 || key->scancode > kMaxScancode) return;
    // Scancode 70 lands in word 1, bit 6.
    set_bit(keys[key->scancode / 64], key->scancode % 64, key->down);
  } else if (const auto* button = std::get_if<GamepadButtonEvent>(&event.payload)) {
    if (button->button < kGamepadButtonCount) set_bit(gamepad_buttons, button->button, button->down);
  } else if (const auto* axis = std::get_if<GamepadAxisEvent>(&event.payload)) {
    if (axis->axis < kGamepadAxisCount) axes[axis->axis] = axis->value;
  } else if (const auto* pointer = std::get_if<PointerEvent>(&event.payload)) {
    const bool press = pointer->phase == PointerDown, release = pointer->phase == PointerUp;
    // Buttons count from 1 and bits from 0, so button 1 sets bit 0; refusing button 0 keeps the
    // subtraction from wrapping.
    if (event.source.kind == SourceMouse && (press || release) && pointer->button >= 1 && pointer->button <= 32)
      set_bit(mouse_buttons, pointer->button - 1u, press);
  } else if (std::holds_alternative<CancelEvent>(event.payload)) {
    *this = InputState{};
  }
}

}  // namespace kestrel::input
