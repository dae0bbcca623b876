/*
 * Feeds hand-built input events and virtual values into a BindingContext and checks the action
 * changes that come back. An action is interned by name and kind, its id goes into a Binding, and
 * a shared BindingSet of these configures the context. The changes in each result are then reduced
 * to three comparable fields. A context remembers held keys and axis values between calls, so the
 * order of events within a test matters. Interned actions outlive a call, so each test uses names
 * of its own.
 */
#include "kestrel/input/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kestrel::binding;
using namespace kestrel::input;

constexpr uint64_t kKeyboard = 1, kPad = 4;

ActionId action(const std::string& name, uint32_t kind) { return intern_action({"test." + name, kind}); }

// Leaves the modifiers empty; a test that needs one adds it to the returned Binding.
Binding bind(BindingInput in, ActionId a, float deadzone = 0, float scale = 1) {
  return Binding{std::move(in), a, {}, deadzone, scale, 0.5f};
}
BindingInput key(uint32_t scancode) { return {kKeyboard, KeyInput{scancode}}; }
BindingInput stick(uint32_t axis, int32_t direction) { return {kPad, GamepadAxisInput{axis, direction}}; }

InputEvent key_event(uint32_t scancode, bool down, bool repeat = false) {
  return {{kKeyboard, SourceKeyboard, 0}, 1, KeyEvent{scancode, 0, 0, down, repeat}};
}
InputEvent axis_event(uint32_t axis, float value) {
  return {{kPad, SourceGamepad, 0}, 1, GamepadAxisEvent{axis, value}};
}

struct Change {
  float previous, value;
  uint32_t released;
  // Compares floats exactly, so expected values must match the evaluated ones bit for bit.
  bool operator==(const Change&) const = default;
};
std::vector<Change> changes(const std::vector<ActionChange>& list) {
  std::vector<Change> out;
  for (const ActionChange& c : list) out.push_back({c.previous, c.value, c.released});
  return out;
}
std::vector<Change> changes(const EvaluationResult& r) { return changes(r.changes); }

TEST(ActionRegistry, KindsMustAgree) {
  const ActionId digital = action("registry", ActionDigital);
  EXPECT_NE(digital, 0u);
  EXPECT_EQ(action("registry", ActionDigital), digital);
  // A name keeps the kind it was first interned with; asking for another kind yields 0, the id
  // that stands for no action.
  EXPECT_EQ(action("registry", ActionAnalog), 0u);
  EXPECT_EQ(intern_action({"", ActionDigital}), 0u);
  EXPECT_EQ(find_action("test.registry"), digital);
  EXPECT_EQ(action_by_id(digital)->name, "test.registry");
  EXPECT_EQ(action_by_id(0), nullptr);
  EXPECT_EQ(action_is_analog(999999), 1u);  // unknown counts as analog
}

// Catches repeats that count, and a shared action released by its first key.
TEST(BindingContext, TwoKeysOnOneDigitalAction) {
  const ActionId jump = action("jump", ActionDigital);
  auto set = std::make_shared<BindingSet>(BindingSet{{bind(key(4), jump), bind(key(5), jump)}});
  auto ctx = BindingContext::create(set);
  EXPECT_EQ(changes(ctx->handle_event(key_event(4, true))), (std::vector<Change>{{0, 1, 0}}));
  EXPECT_TRUE(changes(ctx->handle_event(key_event(4, true, true))).empty());
  // The action is already at 1 and digital bindings do not add up, so a second key changes
  // nothing.
  EXPECT_TRUE(changes(ctx->handle_event(key_event(5, true))).empty());
  EXPECT_TRUE(changes(ctx->handle_event(key_event(4, false))).empty());
  // An ordinary key release leaves released at 0; cancelling, removing a source or setting new
  // bindings reports 1.
  EXPECT_EQ(changes(ctx->handle_event(key_event(5, false))), (std::vector<Change>{{1, 0, 0}}));
  const EvaluationResult wheel = ctx->handle_event({{kKeyboard}, 1, WheelEvent{}});
  EXPECT_TRUE(wheel.touched.empty());
}

// Catches deadzones that rescale, sums that overflow and a cancel that drops the stick.
TEST(BindingContext, AnalogSumDeadzoneAndCancel) {
  const ActionId x = action("x", ActionAnalog);
  // Three bindings feed one sum: the stick with its deadzone, key 7 as +1 and key 8 as -1.
  auto set = std::make_shared<BindingSet>(
      BindingSet{{bind(stick(0, AxisBoth), x, 0.25f), bind(key(7), x), bind(key(8), x, 0, -1)}});
  auto ctx = BindingContext::create(set);
  ctx->handle_event(axis_event(0, 0.25f));
  EXPECT_EQ(ctx->action_value(x), 0.0f);  // equal to the deadzone
  ctx->handle_event(axis_event(0, 0.3f));
  EXPECT_FLOAT_EQ(ctx->action_value(x), 0.3f);  // not rescaled from the deadzone
  ctx->handle_event(axis_event(0, 0.8f));
  ctx->handle_event(key_event(7, true));
  EXPECT_EQ(ctx->action_value(x), 1.0f);  // 1.8 clamped
  const EvaluationResult cancel = ctx->handle_event({{kKeyboard, SourceKeyboard}, 1, CancelEvent{}});
  // The cancel names the keyboard as its source, so key 7's 1 is dropped while the stick's 0.8
  // stays.
  EXPECT_EQ(changes(cancel), (std::vector<Change>{{1.0f, 0.8f, 1}}));
  ctx->handle_event(key_event(8, true));
  // 0.8 - 1 = -0.2. Had key 7 survived the cancel, the sum would be 0.8.
  EXPECT_FLOAT_EQ(ctx->action_value(x), -0.2f);
}

// Catches a modifier read in the wrong direction or below its threshold.
TEST(BindingContext, AxisModifierHoldsFromItsThreshold) {
  const ActionId fire = action("fire", ActionDigital);
  Binding b = bind(key(4), fire);
  b.modifiers.push_back({stick(5, AxisPositive), 0.5f});
  auto ctx = BindingContext::create(std::make_shared<BindingSet>(BindingSet{{b}}));
  ctx->handle_event(key_event(4, true));
  EXPECT_EQ(ctx->action_value(fire), 0.0f);
  ctx->handle_event(axis_event(5, 0.49f));
  EXPECT_EQ(ctx->action_value(fire), 0.0f);
  ctx->handle_event(axis_event(5, 0.5f));  // the modifier's change re-evaluates the binding
  EXPECT_EQ(ctx->action_value(fire), 1.0f);
  // Moving further above the threshold leaves the digital value at 1, so no change is reported.
  EXPECT_TRUE(ctx->handle_event(axis_event(5, 0.7f)).changes.empty());
}

TEST(BindingContext, VirtualSources) {
  const ActionId a = action("va", ActionDigital), x = action("vx", ActionAnalog);
  auto ctx = BindingContext::create(std::make_shared<BindingSet>(BindingSet{{bind(stick(0, AxisBoth), x)}}));
  EXPECT_TRUE(ctx->set_virtual_value(1, a, 1).empty());  // no such source yet
  const uint64_t v = ctx->add_virtual_source();
  EXPECT_TRUE(ctx->set_virtual_value(v, a, 0.4f).empty());
  // A digital action reports 1 once the value reaches 0.5, not the value itself; 0.4 was too
  // little.
  EXPECT_EQ(changes(ctx->set_virtual_value(v, a, 0.5f)), (std::vector<Change>{{0, 1, 0}}));
  ctx->handle_event(axis_event(0, 0.5f));
  // The virtual value adds to the stick: 0.5 + 0.25 = 0.75.
  EXPECT_EQ(changes(ctx->set_virtual_value(v, x, 0.25f)), (std::vector<Change>{{0.5f, 0.75f, 0}}));
  // Both actions lose their virtual share: a falls to 0 and x returns to the stick's 0.5. The
  // source itself stays usable, as the next call shows.
  EXPECT_EQ(changes(ctx->clear_virtual_source(v)).size(), 2u);
  ctx->set_virtual_value(v, a, 1);
  EXPECT_EQ(changes(ctx->remove_virtual_source(v)), (std::vector<Change>{{1, 0, 1}}));
}

// Catches new bindings that inherit a held key: it counts again only when pressed again.
TEST(BindingContext, NewBindingsReleaseEverything) {
  const ActionId a = action("rebind", ActionDigital);
  auto set = std::make_shared<BindingSet>(BindingSet{{bind(key(4), a)}});
  auto ctx = BindingContext::create(set);
  ctx->handle_event(key_event(4, true));
  // Passing the same set again still releases the held action.
  EXPECT_EQ(changes(ctx->set_bindings(set)), (std::vector<Change>{{1, 0, 1}}));
  EXPECT_TRUE(ctx->handle_event(key_event(4, true, true)).changes.empty());
  EXPECT_EQ(ctx->action_value(a), 0.0f);
  // The key has to go up first so that the next down counts as a new press.
  ctx->handle_event(key_event(4, false));
  ctx->handle_event(key_event(4, true));
  EXPECT_EQ(ctx->action_value(a), 1.0f);
  EXPECT_TRUE(set->uses_source(kKeyboard));
  EXPECT_FALSE(set->uses_source(kPad));
}

}  // namespace
