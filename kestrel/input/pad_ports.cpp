/*
 * Gathers what can drive a port (its controller's mapping, keyboard bindings, extra bindings) into
 * one binding set and samples the evaluated actions as a pad status. port_context is the hub: it
 * snapshots the port's inputs, compares them with the last snapshot and, on a difference, builds a
 * new set and hands it to the port's binding context. The layer handler feeds routed events to the
 * contexts whose set uses their source, and read_port reads the values out, with an override
 * entering as a virtual source. Events reach the contexts through the layer, so register_pad_layer
 * has to run first.
 */
#include "kestrel/input/pad_ports.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <optional>

#include "kestrel/input/gamepad.h"
#include "kestrel/input/router.h"

namespace kestrel::pad {

using binding::ActionId;
using binding::Binding;
using binding::BindingInput;
using binding::BindingSet;

namespace {

constexpr uint32_t kPadLayerPriority = 0;
// The position in this table is also the action's index in pad_actions(), so the order must stay
// that of the first twelve entries of kActionNames.
constexpr uint16_t kButtonBits[kPadButtonActions] = {PAD_BUTTON_A, PAD_BUTTON_B, PAD_BUTTON_X,  PAD_BUTTON_Y,
                                                     PAD_TRIGGER_Z, PAD_BUTTON_START, PAD_TRIGGER_L, PAD_TRIGGER_R,
                                                     PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT};
// Position decides meaning: twelve buttons, six analog actions in PadAnalog order, then fifteen
// extension actions in kExtButtons order. pad_actions picks digital or analog by position too, so
// an entry moved here changes its type.
constexpr const char* kActionNames[kPadActionCount] = {
    "kestrel.pad.a", "kestrel.pad.b", "kestrel.pad.x", "kestrel.pad.y", "kestrel.pad.z", "kestrel.pad.start",
    "kestrel.pad.l", "kestrel.pad.r", "kestrel.pad.up", "kestrel.pad.down", "kestrel.pad.left", "kestrel.pad.right",
    "kestrel.pad.left_x", "kestrel.pad.left_y", "kestrel.pad.right_x", "kestrel.pad.right_y",
    "kestrel.pad.trigger_l", "kestrel.pad.trigger_r", "kestrel.pad.ext.back", "kestrel.pad.ext.guide",
    "kestrel.pad.ext.misc1", "kestrel.pad.ext.misc2", "kestrel.pad.ext.misc3", "kestrel.pad.ext.misc4",
    "kestrel.pad.ext.misc5", "kestrel.pad.ext.misc6", "kestrel.pad.ext.right_paddle1",
    "kestrel.pad.ext.left_paddle1", "kestrel.pad.ext.right_paddle2", "kestrel.pad.ext.left_paddle2",
    "kestrel.pad.ext.right_stick", "kestrel.pad.ext.left_stick", "kestrel.pad.ext.touchpad"};
// The SDL gamepad button of each extension bit 0x2000 << i.
constexpr uint32_t kExtButtons[kPadExtActions] = {4, 5, 15, 21, 22, 23, 24, 25, 16, 17, 18, 19, 8, 7, 20};
// Extension action i reports bit 0x2000 << i, so the last one, i = 14, uses 0x8000000 and needs a
// 32-bit field.
constexpr uint32_t kFirstExtBit = 0x2000;

enum DeadZoneKind { StickZone, SubstickZone, NoZone };
struct AxisTarget {
  size_t action;  // index into pad_actions()
  float scale;
  DeadZoneKind zone;
};
// Indexed by pad_axis. Each stick direction is its own entry, and opposite directions share one
// action with scales 1 and -1: pad axes 0 and 1 both feed LeftX, pushing it up and down.
constexpr AxisTarget kAxisTargets[kPadAxisMappings] = {
    {LeftX, 1, StickZone},     {LeftX, -1, StickZone},     {LeftY, 1, StickZone},  {LeftY, -1, StickZone},
    {RightX, 1, SubstickZone}, {RightX, -1, SubstickZone}, {RightY, 1, SubstickZone}, {RightY, -1, SubstickZone},
    {TriggerL, 1, NoZone},     {TriggerR, 1, NoZone}};

}  // namespace

// What a port's binding set was built from (held by PadPort, which the header
// names, so outside the anonymous namespace).
struct PadPortInputs {
  uint64_t gamepad_source = 0;
  uint64_t keyboard_source = 0, mouse_source = 0;  // the router's, for the keys
  uint8_t keyboard_active = 0;
  PADButtonMapping buttons[kPadButtonMappings] = {};
  PADAxisMapping axes[kPadAxisMappings] = {};
  PADDeadZones dead_zones = {};
  PADKeyButtonBinding key_buttons[kPadButtonMappings] = {};
  PADKeyAxisBinding key_axes[kPadAxisMappings] = {};
  uint64_t extra_revision = 0;

  // The extra bindings themselves are not part of the snapshot; extra_revision stands in for them,
  // so a change to them must raise the counter to be noticed.
  bool operator==(const PadPortInputs& o) const {
    return gamepad_source == o.gamepad_source && keyboard_source == o.keyboard_source &&
           mouse_source == o.mouse_source && keyboard_active == o.keyboard_active &&
           std::memcmp(buttons, o.buttons, sizeof buttons) == 0 && std::memcmp(axes, o.axes, sizeof axes) == 0 &&
           std::memcmp(&dead_zones, &o.dead_zones, sizeof dead_zones) == 0 &&
           std::memcmp(key_buttons, o.key_buttons, sizeof key_buttons) == 0 &&
           std::memcmp(key_axes, o.key_axes, sizeof key_axes) == 0 && extra_revision == o.extra_revision;
  }
};

namespace {

// Looks at the low 16 bits and wants an exact match, so a combination of buttons yields nothing.
// The index fits both kButtonBits and pad_actions().
std::optional<size_t> button_index(uint32_t bit) {
  for (size_t i = 0; i < kPadButtonActions; ++i)
    if (kButtonBits[i] == (bit & 0xFFFF)) return i;
  return std::nullopt;
}

Binding digital(BindingInput input, ActionId action) { return Binding{std::move(input), action, {}, 0, 1, 0.5f}; }

// An axis in range wins over a button, so the button counts only when the axis is out of range. A
// sign of exactly -1 selects the negative half; other signs select the positive one.
std::optional<BindingInput> axis_mapping_input(const PADAxisMapping& m, uint64_t source) {
  if (m.native_axis < input::kGamepadAxisCount)
    return BindingInput{source, binding::GamepadAxisInput{m.native_axis, m.native_axis_sign == -1
                                                                               ? binding::AxisNegative
                                                                               : binding::AxisPositive}};
  if (m.native_button < input::kGamepadButtonCount)
    return BindingInput{source, binding::GamepadButtonInput{m.native_button}};
  return std::nullopt;
}

std::optional<BindingInput> key_input(int32_t key, const PadPortInputs& in) {
  if (key >= 0 && key <= static_cast<int32_t>(input::kMaxScancode))
    return BindingInput{in.keyboard_source, binding::KeyInput{static_cast<uint32_t>(key)}};
  // Negative codes are mouse buttons: -2 gives button 1 and -6 gives button 5. The value -1 falls
  // between both ranges and binds nothing.
  if (key <= -2 && key >= -6)
    return BindingInput{in.mouse_source, binding::MouseButtonInput{static_cast<uint8_t>(-key - 1)}};
  return std::nullopt;
}

void add_gamepad_bindings(const PadPortInputs& in, std::vector<Binding>& out) {
  const auto& actions = pad_actions();
  const uint64_t src = in.gamepad_source;
  bool boundL = false, boundR = false;
  for (const PADButtonMapping& m : in.buttons) {
    const auto index = button_index(m.pad_button);
    // An unmapped entry (0xFFFFFFFF) fails the range test here, before boundL and boundR are
    // touched, which leaves trigger emulation open for that button.
    if (m.native_button >= input::kGamepadButtonCount || !index) continue;
    out.push_back(digital({src, binding::GamepadButtonInput{m.native_button}}, actions[*index]));
    boundL = boundL || kButtonBits[*index] == PAD_TRIGGER_L;
    boundR = boundR || kButtonBits[*index] == PAD_TRIGGER_R;
  }
  const PADDeadZones& dz = in.dead_zones;
  // Brings the stored zone from the 16-bit axis range to the 0 to 1 scale of the bindings: 8000
  // becomes about 0.244.
  const float stickZone = dz.use_dead_zones ? dz.stick_dead_zone / 32767.0f : 0.0f;
  const float substickZone = dz.use_dead_zones ? dz.substick_dead_zone / 32767.0f : 0.0f;
  for (const PADAxisMapping& m : in.axes) {
    if (m.pad_axis >= kPadAxisMappings) continue;
    const AxisTarget& t = kAxisTargets[m.pad_axis];
    const auto input = axis_mapping_input(m, src);
    if (!input) continue;
    const bool isAxis = std::holds_alternative<binding::GamepadAxisInput>(input->input);
    // Dead zones apply to real axes; a button mapped to a stick direction gets none.
    const float zone = !isAxis ? 0.0f : t.zone == StickZone ? stickZone : t.zone == SubstickZone ? substickZone : 0.0f;
    out.push_back(Binding{*input, actions[t.action], {}, zone, t.scale, 0.5f});
  }
  // Triggers pulled far enough press L and R, unless a button already does.
  const auto triggerButton = [&](uint16_t padAxis, uint16_t threshold, uint16_t bit) {
    for (const PADAxisMapping& m : in.axes) {
      if (m.pad_axis != padAxis) continue;
      const auto input = axis_mapping_input(m, src);
      if (!input) return;
      // The press point lies one raw unit above the stored threshold, and the clamp keeps it
      // between 1/32767 and 1. A threshold of 0 gives 1/32767; 65535 would give about 2 and is
      // held at 1, so a full pull can still reach it.
      const float press = std::clamp((threshold + 1) / 32767.0f, 1 / 32767.0f, 1.0f);
      out.push_back(Binding{*input, actions[*button_index(bit)], {}, 0, 1, press});
      return;
    }
  };
  if (dz.emulate_triggers) {
    // 8 and 9 are the trigger entries of kAxisTargets.
    if (!boundL) triggerButton(8, dz.left_trigger_threshold, PAD_TRIGGER_L);
    if (!boundR) triggerButton(9, dz.right_trigger_threshold, PAD_TRIGGER_R);
  }
  // Extension actions are tied to fixed SDL buttons whatever the player's mapping says, so one
  // physical button can drive two actions. With kSwitch2073, native button 4 gives both Z and the
  // first extension action.
  for (size_t i = 0; i < kPadExtActions; ++i)
    out.push_back(digital({src, binding::GamepadButtonInput{kExtButtons[i]}},
                          actions[kPadButtonActions + kPadAnalogActions + i]));
}

void add_keyboard_bindings(const PadPortInputs& in, std::vector<Binding>& out) {
  const auto& actions = pad_actions();
  for (const PADKeyButtonBinding& k : in.key_buttons) {
    const auto input = key_input(k.key, in);
    const auto index = button_index(k.pad_button);
    if (input && index) out.push_back(digital(*input, actions[*index]));
  }
  for (const PADKeyAxisBinding& k : in.key_axes) {
    const auto input = key_input(k.key, in);
    if (!input || k.pad_axis >= kPadAxisMappings) continue;
    const AxisTarget& t = kAxisTargets[k.pad_axis];
    // A key has no travel, so it drives its direction at full scale with no dead zone.
    out.push_back(Binding{*input, actions[t.action], {}, 0, t.scale, 0.5f});
  }
}

// An extra binding takes the port's sources; it is dropped when one is missing.
std::optional<BindingInput> reseat(BindingInput input, const PadPortInputs& in) {
  const bool keyboardInput = std::holds_alternative<binding::KeyInput>(input.input);
  const bool mouseInput = std::holds_alternative<binding::MouseButtonInput>(input.input);
  if (keyboardInput || mouseInput) {
    if (in.keyboard_active != 1) return std::nullopt;
    // The stored source id is replaced whatever it was, which lets one extra binding follow the
    // port when its controller changes.
    input.source = keyboardInput ? in.keyboard_source : in.mouse_source;
  } else {
    if (in.gamepad_source == 0) return std::nullopt;
    input.source = in.gamepad_source;
  }
  return input;
}

// With neither controller nor keyboard the result is an empty set, not null.
std::shared_ptr<const BindingSet> build_binding_set(const PadPortInputs& in, const std::vector<Binding>& extras) {
  auto set = std::make_shared<BindingSet>();
  if (in.gamepad_source != 0) add_gamepad_bindings(in, set->bindings);
  if (in.keyboard_active == 1) add_keyboard_bindings(in, set->bindings);
  for (const Binding& extra : extras) {
    // Works on a copy because the port keeps the originals and seats them again at the next
    // rebuild.
    Binding copy = extra;
    const auto input = reseat(extra.input, in);
    bool complete = input.has_value();
    if (complete) copy.input = *input;
    // One modifier without a source drops the whole binding, since it could otherwise act without
    // the condition it was given. A gamepad button that needs a held key vanishes while the
    // keyboard is inactive.
    for (binding::Modifier& m : copy.modifiers) {
      const auto seated = reseat(m.input, in);
      complete = complete && seated.has_value();
      if (seated) m.input = *seated;
    }
    if (complete) set->bindings.push_back(std::move(copy));
  }
  return set;
}

void fill_controller(PadPortInputs& in, const gamepad::Controller& c, uint64_t source) {
  in.gamepad_source = source;
  std::memcpy(in.buttons, c.buttons, sizeof in.buttons);
  std::memcpy(in.axes, c.axes, sizeof in.axes);
  in.dead_zones = c.dead_zones;
}

// A layer of 0 means not registered yet. The suspended flag is kept apart from the layer so that
// it can be set before registration.
struct ModuleState {
  uint64_t layer = 0;
  bool suspended = false;
};
ModuleState& module() {
  static ModuleState s;
  return s;
}

int pad_layer_on_event(const input::InputEvent& event, void*);

}  // namespace

struct PadPort {
  PadPortInputs inputs;
  // Forces the first build even if the first snapshot happens to equal the default inputs.
  bool built = false;
  std::shared_ptr<const BindingSet> bindings;
  binding::BindingContextHandle context = binding::BindingContext::create(nullptr);
  std::vector<Binding> extra_bindings;
  uint64_t extra_revision = 0;
  uint64_t virtual_source = 0;
  HostPadStatus override_status{};
  bool override_set = false;
  bool cancelled = false;

  // The flag is sticky: once a release is noted it stays set until take_port_cancelled clears it.
  void note(const std::vector<binding::ActionChange>& changes) {
    if (!cancelled)
      cancelled = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.released != 0; });
  }
};

namespace {

std::array<PadPort, kPadPorts>& ports() {
  static std::array<PadPort, kPadPorts> p;
  return p;
}

PadPortInputs current_inputs(uint32_t port, const PadPort& p) {
  PadPortInputs in;
  in.keyboard_source = input::keyboard_source().id;
  in.mouse_source = input::mouse_source().id;
  if (gamepad::Controller* c = gamepad::controller_for_port(port)) {
    // The mapping has to be loaded before the copy below, or the snapshot would hold the
    // controller's unloaded tables.
    if (!c->mapping_loaded) detail::load_mapping(*c);
    fill_controller(in, *c, input::gamepad_source_id(gamepad::joystick_for_port(port)));
  }
  const PADKeyboardBindings& keys = detail::key_bindings(port);
  in.keyboard_active = keys.enabled;
  // Key tables are copied only while the keyboard is enabled, so editing the keys of a disabled
  // keyboard leaves the snapshot equal and causes no rebuild.
  if (keys.enabled == 1) {
    std::memcpy(in.key_buttons, keys.buttons, sizeof in.key_buttons);
    std::memcpy(in.key_axes, keys.axes, sizeof in.key_axes);
  }
  in.extra_revision = p.extra_revision;
  return in;
}

int pad_layer_on_event(const input::InputEvent& event, void*) {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    // Going through port_context applies a pending mapping change before the event is evaluated.
    // The loop does not stop at a match, because several ports may use the same keyboard.
    PadPort& p = port_context(port);
    if (p.bindings && p.bindings->uses_source(event.source.id)) p.note(p.context->handle_event(event).changes);
  }
  return 0;
}

// Rounds to nearest with halves away from zero, so 0.5 becomes 64 and -0.5 becomes -64. The range
// is symmetric and never yields -128.
int8_t stick(float value) { return static_cast<int8_t>(std::clamp(std::lround(value * 127.0f), -127l, 127l)); }
uint8_t trigger(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value * 255.0f), 0l, 255l)); }

// Writes all 33 actions, zeros included, so a button that the new status no longer holds is let
// go. The divisors undo the scaling of stick and trigger, which brings an overridden stick value
// of 64 back as 64.
void feed_override(PadPort& p) {
  const auto& actions = pad_actions();
  const HostPadStatus& o = p.override_status;
  binding::BindingContext& ctx = *p.context;
  for (size_t i = 0; i < kPadButtonActions; ++i)
    ctx.set_virtual_value(p.virtual_source, actions[i], (o.button & kButtonBits[i]) ? 1.0f : 0.0f);
  for (size_t i = 0; i < kPadExtActions; ++i)
    ctx.set_virtual_value(p.virtual_source, actions[kPadButtonActions + kPadAnalogActions + i],
                          (o.ext & (kFirstExtBit << i)) ? 1.0f : 0.0f);
  const float analog[kPadAnalogActions] = {o.stickX / 127.0f,    o.stickY / 127.0f,    o.substickX / 127.0f,
                                           o.substickY / 127.0f, o.triggerL / 255.0f, o.triggerR / 255.0f};
  for (size_t i = 0; i < kPadAnalogActions; ++i)
    ctx.set_virtual_value(p.virtual_source, actions[kPadButtonActions + i], analog[i]);
}

}  // namespace

const std::array<ActionId, kPadActionCount>& pad_actions() {
  // Names are interned once, at the first call; after that the ids are read by index.
  static const std::array<ActionId, kPadActionCount> table = [] {
    std::array<ActionId, kPadActionCount> ids{};
    for (size_t i = 0; i < kPadActionCount; ++i) {
      const bool analog = i >= kPadButtonActions && i < kPadButtonActions + kPadAnalogActions;
      ids[i] = binding::intern_action({kActionNames[i], analog ? binding::ActionAnalog : binding::ActionDigital});
    }
    return ids;
  }();
  return table;
}

ActionId action_for_pad_button(uint16_t bit) {
  const auto index = button_index(bit);
  return index && kButtonBits[*index] == bit ? pad_actions()[*index] : 0;
}

ActionId action_for_ext_button(uint32_t bit) {
  for (size_t i = 0; i < kPadExtActions; ++i)
    if (bit == kFirstExtBit << i) return pad_actions()[kPadButtonActions + kPadAnalogActions + i];
  return 0;
}

// The port must be below kPadPorts, as the array is indexed directly. The reference stays valid
// because the array is static, but its contents may change at the next call.
PadPort& port_context(uint32_t port) {
  PadPort& p = ports()[port];
  const PadPortInputs in = current_inputs(port, p);
  if (p.built && in == p.inputs) return p;
  p.inputs = in;
  p.built = true;
  p.bindings = build_binding_set(in, p.extra_bindings);
  // Swapping the set can release held actions, and those releases count as a cancellation for the
  // port.
  p.note(p.context->set_bindings(p.bindings));
  return p;
}

uint64_t port_gamepad_source(uint32_t port) { return port_context(port).inputs.gamepad_source; }

std::shared_ptr<const BindingSet> port_binding_set(uint32_t port) {
  return port < kPadPorts ? port_context(port).bindings : nullptr;
}

void set_port_extra_bindings(uint32_t port, std::vector<Binding> bindings) {
  if (port >= kPadPorts) return;
  ports()[port].extra_bindings = std::move(bindings);
  // Nothing is rebuilt here; the new revision makes the next port_context call see a difference.
  ++ports()[port].extra_revision;
}

std::shared_ptr<const BindingSet> binding_set_for_source(uint64_t source) {
  const gamepad::Controller* c = gamepad::controller_for_joystick(input::source_joystick_id(source));
  if (!c) return nullptr;
  PadPortInputs in;
  in.keyboard_source = input::keyboard_source().id;
  in.mouse_source = input::mouse_source().id;
  fill_controller(in, *c, source);
  // For a controller whose mapping is not loaded, the default tables replace what fill_controller
  // copied, and the controller itself is left unchanged. Its dead zones are still used.
  if (!c->mapping_loaded) {
    std::memcpy(in.buttons, detail::default_button_mapping(*c), sizeof in.buttons);
    std::memcpy(in.axes, detail::default_axis_mapping(), sizeof in.axes);
  }
  return build_binding_set(in, {});
}

void register_pad_layer() {
  ModuleState& s = module();
  // A repeated call does nothing once a layer exists; if add_layer returned 0, the next call tries
  // again.
  if (s.layer != 0) return;
  input::LayerInfo info;
  info.name = "kestrel.pad";
  info.priority = kPadLayerPriority;
  info.handler = pad_layer_on_event;
  s.layer = input::add_layer(info);
  // A suspension asked for before PADInit holds from the start.
  if (s.layer != 0 && s.suspended) input::set_layer_enabled(s.layer, false);
}

bool read_port(uint32_t port, HostPadStatus& out) {
  PadPort& p = port_context(port);
  binding::BindingContext& ctx = *p.context;
  if (p.virtual_source == 0) p.virtual_source = ctx.add_virtual_source();
  // Runs before the early return below, so the values of a removed override are cleared even when
  // nothing else feeds the port. A suspended override is cleared too, and if that changed anything
  // the port counts as cancelled.
  if (!p.override_set) {
    ctx.clear_virtual_source(p.virtual_source);
  } else if (!module().suspended) {
    feed_override(p);
  } else if (!ctx.clear_virtual_source(p.virtual_source).empty()) {
    p.cancelled = true;
  }
  if (p.inputs.gamepad_source == 0 && p.inputs.keyboard_active == 0 && !p.override_set) return false;

  const auto& actions = pad_actions();
  for (size_t i = 0; i < kPadButtonActions; ++i)
    if (ctx.action_value(actions[i]) >= 0.5f) out.button |= kButtonBits[i];
  for (size_t i = 0; i < kPadExtActions; ++i)
    if (ctx.action_value(actions[kPadButtonActions + kPadAnalogActions + i]) >= 0.5f) out.ext |= kFirstExtBit << i;
  out.stickX = stick(ctx.action_value(actions[LeftX]));
  out.stickY = stick(ctx.action_value(actions[LeftY]));
  out.substickX = stick(ctx.action_value(actions[RightX]));
  out.substickY = stick(ctx.action_value(actions[RightY]));
  // Needs out.button filled in first. A pressed L or R fixes the analog value at 180, the same
  // ceiling PADClamp uses, however far the trigger is pulled.
  out.triggerL = (out.button & PAD_TRIGGER_L) ? 180 : trigger(ctx.action_value(actions[TriggerL]));
  out.triggerR = (out.button & PAD_TRIGGER_R) ? 180 : trigger(ctx.action_value(actions[TriggerR]));
  return true;
}

void set_status_override(uint32_t port, const HostPadStatus* status) {
  PadPort& p = ports()[port];
  // The status is copied, so the caller's record need not outlive the call. It reaches the actions
  // at the next read_port.
  if (status) p.override_status = *status;
  p.override_set = status != nullptr;
}

void suspend_pad_input(bool suspended) {
  ModuleState& s = module();
  s.suspended = suspended;
  if (s.layer != 0) input::set_layer_enabled(s.layer, !suspended);
}

bool take_port_cancelled(uint32_t port) {
  // Refreshing the port first lets releases from a pending rebuild count in this answer.
  PadPort& p = port_context(port);
  return std::exchange(p.cancelled, false);
}

bool port_input_blocked(uint32_t port) {
  if (module().suspended) return true;
  const auto set = port_context(port).bindings;
  // One captured source is enough: a port that also uses the keyboard is blocked when a higher
  // layer captures it, even if the controller is free.
  for (const input::SourceInfo& source : input::list_sources())
    if (set && set->uses_source(source.id) && input::source_captured_above(source.id, kPadLayerPriority))
      return true;
  return false;
}

}  // namespace kestrel::pad
