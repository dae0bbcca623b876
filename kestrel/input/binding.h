#pragma once
// Named actions, the immutable sets of bindings that map router inputs to
// them, and the evaluator that turns routed events into action values.
// Evaluation is event-driven: a value changes only when an event, a virtual
// source or a change of bindings changes it, and every change is reported.
// The registry is safe to create from any thread; everything else runs on the
// main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrel/input/input_event.h"

namespace kestrel::binding {

using ActionId = uint64_t;  // 1-based; 0 means none
enum ActionKind : uint32_t { ActionDigital = 0, ActionAnalog = 1 };

struct ActionDesc {
  std::string name;
  uint32_t kind = ActionDigital;
};

// 0 for an empty name or a name registered with the other kind.
ActionId intern_action(const ActionDesc& desc);
ActionId find_action(std::string_view name);
const ActionDesc* action_by_id(ActionId id);
// An id that names no action counts as analog.
uint32_t action_is_analog(ActionId id);

struct KeyInput {
  uint32_t scancode = 0;
};
struct MouseButtonInput {
  uint8_t button = 0;
};
struct GamepadButtonInput {
  uint32_t button = 0;
};
enum AxisDirection : int32_t { AxisBoth = 0, AxisPositive = 1, AxisNegative = 2 };
struct GamepadAxisInput {
  uint32_t axis = 0;
  int32_t direction = AxisBoth;
};

struct BindingInput {
  uint64_t source = 0;  // router source id
  std::variant<KeyInput, MouseButtonInput, GamepadButtonInput, GamepadAxisInput> input;
};

// The identity of an input within its source; tag 0 is "none".
struct InputKey {
  uint32_t tag = 0;  // 1 key, 2 mouse button, 3 gamepad button, 4 gamepad axis
  uint32_t code = 0;
  bool operator==(const InputKey&) const = default;
};
InputKey key_of(const BindingInput& input);
InputKey key_of(const input::InputEvent& event);

struct Modifier {
  BindingInput input;
  float threshold = 0;  // holds while the input's value is at least this
};

struct Binding {
  BindingInput input;
  ActionId action = 0;  // 0 makes the binding inert
  std::vector<Modifier> modifiers;
  float deadzone = 0;
  float scale = 1;             // analog actions
  float press_threshold = 0.5f;  // digital actions

  // The input, or one modifier's, belongs to the source and has the key (any
  // key when the key is none).
  bool matches(uint64_t source, InputKey key) const;
};

struct BindingSet {
  std::vector<Binding> bindings;
  bool uses_source(uint64_t source) const;
};

struct ActionChange {
  ActionId action = 0;
  float previous = 0;
  float value = 0;
  uint32_t released = 0;  // 1 for cancels, disconnections, release-all and removed virtual sources
};

struct EvaluationResult {
  std::vector<ActionId> touched;
  std::vector<ActionChange> changes;
};

class BindingContext;
// Move-only; destroying it destroys the evaluator.
using BindingContextHandle = std::unique_ptr<BindingContext>;

class BindingContext {
 public:
  static BindingContextHandle create(std::shared_ptr<const BindingSet> set);

  std::vector<ActionChange> set_bindings(std::shared_ptr<const BindingSet> set);
  std::vector<ActionChange> release_all();
  EvaluationResult handle_event(const input::InputEvent& event);
  float action_value(ActionId action) const;

  uint64_t add_virtual_source();
  std::vector<ActionChange> set_virtual_value(uint64_t source, ActionId action, float value);
  std::vector<ActionChange> clear_virtual_source(uint64_t source);
  std::vector<ActionChange> remove_virtual_source(uint64_t source);

 private:
  explicit BindingContext(std::shared_ptr<const BindingSet> set);
  const std::vector<Binding>& bindings() const;
  float input_value(const BindingInput& input) const;
  float binding_value(const Binding& binding) const;
  float combined_value(ActionId action) const;
  std::vector<ActionChange> recompute_actions(const std::vector<ActionId>& actions, uint32_t released);
  std::vector<ActionChange> empty_virtual_source(uint64_t source, bool erase);

  std::shared_ptr<const BindingSet> set_;
  std::unordered_map<uint64_t, input::InputState> states_;  // by router source id
  std::vector<float> values_;                                // one per binding
  std::unordered_map<ActionId, float> actions_;              // non-zero action values
  std::map<uint64_t, std::unordered_map<ActionId, float>> virtual_;
  uint64_t next_virtual_ = 1;
};

}  // namespace kestrel::binding
