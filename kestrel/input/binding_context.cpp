/*
 * Turns input events and virtual values into action values and reports each difference. An event
 * passes through three layers: the state of its source, the cached value of each binding that
 * reads it, and the combined value of each action those bindings drive. Each layer must be updated
 * before the next is computed, because combining reads the cache and not the inputs. Virtual
 * sources skip the first two layers and join at the combining step. The cache runs parallel to the
 * current binding list, so the two are replaced together.
 */
#include <algorithm>
#include <cmath>

#include "kestrel/input/binding.h"

namespace kestrel::binding {

using input::InputEvent;

// The tag is the variant's index plus 1, so the order of the alternatives must agree with the
// numbers in the event overload below. An axis key leaves out the direction: one axis event
// reaches the positive and the negative binding alike.
InputKey key_of(const BindingInput& b) {
  return std::visit(
      [&](const auto& in) -> InputKey {
        using T = std::decay_t<decltype(in)>;
        const uint32_t tag = static_cast<uint32_t>(b.input.index()) + 1;
        if constexpr (std::is_same_v<T, KeyInput>) return {tag, in.scancode};
        if constexpr (std::is_same_v<T, MouseButtonInput>) return {tag, in.button};
        if constexpr (std::is_same_v<T, GamepadButtonInput>) return {tag, in.button};
        if constexpr (std::is_same_v<T, GamepadAxisInput>) return {tag, in.axis};
      },
      b.input);
}

// Pointer events get a key only for a mouse press or release with a non-zero button. Everything
// else without a key yields tag 0, which handle_event takes as nothing to evaluate.
InputKey key_of(const InputEvent& event) {
  if (const auto* key = std::get_if<input::KeyEvent>(&event.payload)) return {1, key->scancode};
  if (const auto* button = std::get_if<input::GamepadButtonEvent>(&event.payload)) return {3, button->button};
  if (const auto* axis = std::get_if<input::GamepadAxisEvent>(&event.payload)) return {4, axis->axis};
  if (const auto* p = std::get_if<input::PointerEvent>(&event.payload)) {
    const bool press = p->phase == input::PointerDown || p->phase == input::PointerUp;
    if (event.source.kind == input::SourceMouse && press && p->button != 0) return {2, p->button};
  }
  return {};
}

namespace {
// A key with tag 0 is a wildcard here: it fits each input of the source.
bool reads(const BindingInput& in, uint64_t source, InputKey key) {
  return in.source == source && (key.tag == 0 || key == key_of(in));
}
}  // namespace

// Modifiers count too, so that pressing or letting go of one re-evaluates the binding even when
// its main input has not moved.
bool Binding::matches(uint64_t source, InputKey key) const {
  if (reads(input, source, key)) return true;
  return std::any_of(modifiers.begin(), modifiers.end(),
                     [&](const Modifier& m) { return reads(m.input, source, key); });
}

bool BindingSet::uses_source(uint64_t source) const {
  return std::any_of(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.matches(source, {}); });
}

// bindings() reads set_, which works because set_ is declared, and so initialized, before values_.
BindingContext::BindingContext(std::shared_ptr<const BindingSet> set)
    : set_(std::move(set)), values_(bindings().size(), 0.0f) {}

BindingContextHandle BindingContext::create(std::shared_ptr<const BindingSet> set) {
  return BindingContextHandle(new BindingContext(std::move(set)));
}

// A null set behaves as an empty one; the static vector keeps the returned reference valid.
const std::vector<Binding>& BindingContext::bindings() const {
  static const std::vector<Binding> none;
  return set_ ? set_->bindings : none;
}

// A source with no recorded state reads as 0, which is how a disconnected one lets go of its
// inputs.
float BindingContext::input_value(const BindingInput& in) const {
  const auto it = states_.find(in.source);
  if (it == states_.end()) return 0.0f;
  const input::InputState& state = it->second;
  if (const auto* key = std::get_if<KeyInput>(&in.input)) return state.key_down(key->scancode) ? 1.0f : 0.0f;
  if (const auto* mouse = std::get_if<MouseButtonInput>(&in.input)) return state.mouse_down(mouse->button) ? 1.0f : 0.0f;
  if (const auto* button = std::get_if<GamepadButtonInput>(&in.input))
    return state.button_down(button->button) ? 1.0f : 0.0f;
  const auto& axis = std::get<GamepadAxisInput>(in.input);
  const float v = state.axis(axis.axis);
  // With the axis at -0.4, AxisNegative gives 0.4, AxisPositive gives 0 and AxisBoth gives -0.4.
  switch (axis.direction) {
    case AxisPositive: return v > 0 ? v : 0.0f;
    case AxisNegative: return v < 0 ? -v : 0.0f;
    default: return v;
  }
}

// Modifiers are tested first, then the deadzone, then scale or threshold. The deadzone cuts
// without rescaling: with a deadzone of 0.2, an input of 0.3 stays 0.3, and a scale of 2 makes it
// 0.6.
float BindingContext::binding_value(const Binding& b) const {
  if (b.action == 0) return 0.0f;
  for (const Modifier& m : b.modifiers)
    if (input_value(m.input) < m.threshold) return 0.0f;
  float v = input_value(b.input);
  // Written as a negated comparison so that a NaN input also becomes 0.
  if (!(std::fabs(v) > b.deadzone)) v = 0.0f;
  if (action_is_analog(b.action)) return std::clamp(v * b.scale, -1.0f, 1.0f);
  // The test against 0 keeps an input at rest from counting as pressed when the threshold is 0 or
  // less.
  return v != 0.0f && v >= b.press_threshold ? 1.0f : 0.0f;
}

float BindingContext::combined_value(ActionId action) const {
  const std::vector<Binding>& list = bindings();
  if (action_is_analog(action)) {
    float sum = 0.0f;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].action == action) sum += values_[i];
    for (const auto& [id, values] : virtual_)
      if (const auto it = values.find(action); it != values.end()) sum += it->second;
    return std::clamp(sum, -1.0f, 1.0f);
  }
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].action == action && values_[i] != 0.0f) return 1.0f;
  for (const auto& [id, values] : virtual_)
    if (const auto it = values.find(action); it != values.end() && it->second >= 0.5f) return 1.0f;
  return 0.0f;
}

// An action listed twice is reported once, since the second pass finds the stored value already
// equal. Zero values are erased, which keeps actions_ to the non-zero ones.
std::vector<ActionChange> BindingContext::recompute_actions(const std::vector<ActionId>& actions,
                                                            uint32_t released) {
  std::vector<ActionChange> changes;
  for (ActionId action : actions) {
    const auto it = actions_.find(action);
    const float previous = it == actions_.end() ? 0.0f : it->second;
    const float value = combined_value(action);
    if (value == previous) continue;
    if (value == 0.0f) {
      actions_.erase(action);
    } else {
      actions_[action] = value;
    }
    changes.push_back({action, previous, value, released});
  }
  return changes;
}

EvaluationResult BindingContext::handle_event(const InputEvent& event) {
  EvaluationResult result;
  const uint64_t source = event.source.id;
  const auto* changed = std::get_if<input::SourceChangedEvent>(&event.payload);
  const bool disconnected = changed && changed->change == input::SourceDisconnected;
  const bool release = disconnected || std::holds_alternative<input::CancelEvent>(event.payload);
  // On a release the empty key makes each binding that reads the source match, so all of them are
  // evaluated again.
  const InputKey key = release ? InputKey{} : key_of(event);
  const std::vector<Binding>& list = bindings();
  if (!release) {
    // Returns before states_ is touched, so pointer motion, for instance, creates no entry.
    if (key.tag == 0) return result;
    // Touched actions are listed once each, whether or not their value changes; a release lists
    // none.
    for (const Binding& b : list)
      if (b.action != 0 && b.matches(source, key) &&
          std::find(result.touched.begin(), result.touched.end(), b.action) == result.touched.end())
        result.touched.push_back(b.action);
  }
  if (disconnected) {
    states_.erase(source);
  } else {
    states_[source].apply(event);
  }
  std::vector<ActionId> changedActions;
  // The whole cache is brought up to date before any action is combined, so two bindings of one
  // action changing together give one change.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].matches(source, key)) continue;
    const float value = binding_value(list[i]);
    if (value == values_[i]) continue;
    values_[i] = value;
    changedActions.push_back(list[i].action);
  }
  result.changes = recompute_actions(changedActions, release ? 1 : 0);
  return result;
}

// Virtual sources keep their ids and lose only their values. Everything falls to 0, so the changes
// come straight from actions_ without combining, in no fixed order.
std::vector<ActionChange> BindingContext::release_all() {
  states_.clear();
  std::fill(values_.begin(), values_.end(), 0.0f);
  for (auto& [id, values] : virtual_) values.clear();
  std::vector<ActionChange> changes;
  for (const auto& [action, value] : actions_)
    if (value != 0.0f) changes.push_back({action, value, 0.0f, 1});
  actions_.clear();
  return changes;
}

// The release comes first so that actions of the old set are reported as ended. Input states go
// with it, so the new bindings read 0 until later events arrive.
std::vector<ActionChange> BindingContext::set_bindings(std::shared_ptr<const BindingSet> set) {
  std::vector<ActionChange> changes = release_all();
  set_ = std::move(set);
  values_.assign(bindings().size(), 0.0f);
  return changes;
}

float BindingContext::action_value(ActionId action) const {
  const auto it = actions_.find(action);
  return it == actions_.end() ? 0.0f : it->second;
}

// Ids start at 1 and the counter only moves up, so a removed source's id is not handed out again.
uint64_t BindingContext::add_virtual_source() {
  const uint64_t id = next_virtual_++;
  virtual_.emplace(id, std::unordered_map<ActionId, float>{});
  return id;
}

// An unknown source or action 0 changes nothing. The value is stored unclamped: 3 beside a binding
// at -1 sums to 2, and an analog action then reads 1.
std::vector<ActionChange> BindingContext::set_virtual_value(uint64_t source, ActionId action, float value) {
  const auto it = virtual_.find(source);
  if (it == virtual_.end() || action == 0) return {};
  if (value != 0.0f) {
    it->second[action] = value;
  } else {
    it->second.erase(action);
  }
  return recompute_actions({action}, 0);
}

std::vector<ActionChange> BindingContext::empty_virtual_source(uint64_t source, bool erase) {
  const auto it = virtual_.find(source);
  if (it == virtual_.end()) return {};
  // The actions are noted before the values go, because recomputing needs to know which ones the
  // source was feeding.
  std::vector<ActionId> actions;
  for (const auto& [action, value] : it->second) actions.push_back(action);
  if (erase) {
    virtual_.erase(it);
  } else {
    it->second.clear();
  }
  return recompute_actions(actions, erase ? 1 : 0);
}

std::vector<ActionChange> BindingContext::clear_virtual_source(uint64_t source) {
  return empty_virtual_source(source, false);
}

std::vector<ActionChange> BindingContext::remove_virtual_source(uint64_t source) {
  return empty_virtual_source(source, true);
}

}  // namespace kestrel::binding
