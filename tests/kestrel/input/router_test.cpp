#include "kestrel/input/router.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kestrel::input;

// A layer that writes every event it gets as "name:what" into one shared log.
struct Recorder {
  std::string name;
  std::vector<std::string>* log = nullptr;
  bool consume = false;          // answers 1 to everything
  bool capture_keyboard = false; // capture answer for the keyboard
  uint64_t id = 0;
};

std::string describe(const InputEvent& e) {
  char text[64];
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, KeyEvent>)
          std::snprintf(text, sizeof text, "key%u%s", p.scancode, p.repeat ? "r" : p.down ? "+" : "-");
        else if constexpr (std::is_same_v<T, GamepadButtonEvent>)
          std::snprintf(text, sizeof text, "btn%u%s", p.button, p.down ? "+" : "-");
        else if constexpr (std::is_same_v<T, GamepadAxisEvent>)
          std::snprintf(text, sizeof text, "axis%u=%.2f", p.axis, p.value);
        else if constexpr (std::is_same_v<T, PointerEvent>)
          std::snprintf(text, sizeof text, "ptr%llu.%u.b%u", static_cast<unsigned long long>(p.pointer_id), p.phase,
                        p.button);
        else if constexpr (std::is_same_v<T, CancelEvent>)
          std::snprintf(text, sizeof text, "cancel@%llu", static_cast<unsigned long long>(e.source.id));
        else if constexpr (std::is_same_v<T, SourceChangedEvent>)
          std::snprintf(text, sizeof text, "changed%u@%llu", p.change, static_cast<unsigned long long>(e.source.id));
        else
          std::snprintf(text, sizeof text, "other");
      },
      e.payload);
  return text;
}

int record(const InputEvent& e, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->log->push_back(r->name + ":" + describe(e));
  return r->consume ? 1 : 0;
}

bool capture(const SourceInfo& source, void* user) {
  auto* r = static_cast<Recorder*>(user);
  return source.kind == SourceKeyboard && r->capture_keyboard;
}

class RouterTest : public testing::Test {
 protected:
  void SetUp() override { kestrel::input::detail::reset(); }

  Recorder& layer(const char* name, int32_t priority, bool consume = false) {
    recorders_.push_back(std::make_unique<Recorder>(Recorder{name, &log_, consume}));
    Recorder& r = *recorders_.back();
    LayerInfo info;
    info.name = name;
    info.priority = priority;
    info.handler = record;
    info.capture = capture;
    info.user = &r;
    r.id = add_layer(info);
    return r;
  }

  void key(uint32_t scancode, bool down, bool repeat = false) {
    router().route_event({keyboard_source(), 0, KeyEvent{scancode, 0, 0, down, repeat}}, nullptr);
  }
  void axis(uint64_t source, uint32_t a, float value) {
    router().route_event({{source}, 0, GamepadAxisEvent{a, value}}, nullptr);
  }
  void mouse(uint32_t phase, uint8_t button) {
    router().route_event({mouse_source(), 0, PointerEvent{0, phase, 1, 2, 0, 0, button, 0, 0}}, nullptr);
  }
  std::vector<std::string> take() { return std::exchange(log_, {}); }

  std::vector<std::string> log_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
};

using Log = std::vector<std::string>;

std::string cancel(const SourceInfo& source) { return "cancel@" + std::to_string(source.id); }

// Catches a wrong layer order or a release that escapes its owners.
TEST_F(RouterTest, PressOwnershipDecidesWhoGetsTheRelease) {
  Recorder& first = layer("first", 10, true);
  layer("second", 10);  // same priority, registered later: runs after
  layer("low", 0);
  key(4, true);
  first.consume = false;  // whatever it answers now, the release is its alone
  key(4, true, true);
  key(4, false);
  key(5, false);        // a release whose press nobody saw
  key(6, true, true);   // a repeat without a press
  EXPECT_EQ(take(), (Log{"first:key4+", "first:key4r", "first:key4-"}));

  key(7, true);  // nobody consumes: every layer is a receiver
  key(7, false);
  EXPECT_EQ(take(), (Log{"first:key7+", "second:key7+", "low:key7+", "first:key7-", "second:key7-", "low:key7-"}));
}

// Catches a capture that leaks keys to the covered layer or forgets its cancel.
TEST_F(RouterTest, CaptureCancelsTheLayersBelow) {
  Recorder& top = layer("top", 200);
  layer("pad", 0);
  key(4, true);  // held by both before the capture
  take();
  top.capture_keyboard = true;
  dispatch_pending();
  const uint64_t kbd = keyboard_source().id;
  // The top layer starts capturing while it holds key 4: it is cancelled too.
  EXPECT_EQ(take(), (Log{"top:" + cancel(keyboard_source()), "pad:" + cancel(keyboard_source())}));
  key(4, false);  // nobody owns the press any more
  key(9, true);
  key(9, false);
  EXPECT_EQ(take(), (Log{"top:key9+", "top:key9-"}));
  EXPECT_TRUE(source_captured_above(kbd, 0));
  EXPECT_FALSE(source_captured_above(kbd, 200));

  top.capture_keyboard = false;
  dispatch_pending();
  key(9, true);
  EXPECT_EQ(take(), (Log{"top:key9+", "pad:key9+"}));
}

// Catches an uncovered layer that misses a held stick, or gets a trigger re-sent.
TEST_F(RouterTest, UncoveringResendsHeldSticksButNotTriggers) {
  Recorder& top = layer("top", 200);
  Recorder& pad = layer("pad", 0);
  const SourceInfo gp = router().find_or_add_gamepad(7, "Pad", {});
  take();
  set_layer_enabled(pad.id, false);
  EXPECT_EQ(take(), (Log{"pad:" + cancel(keyboard_source()), "pad:" + cancel(mouse_source()),
                         "pad:" + cancel(touch_source()), "pad:" + cancel(gp)}));
  set_layer_enabled(pad.id, false);
  EXPECT_TRUE(take().empty());

  top.consume = true;
  axis(gp.id, 0, 0.8f);  // owned by the top layer
  axis(gp.id, 4, 0.9f);  // trigger
  take();
  set_layer_enabled(pad.id, true);
  EXPECT_EQ(take(), (Log{"pad:axis0=0.80"}));
  axis(gp.id, 0, 0.1f);  // back to rest: both owners hear it
  EXPECT_EQ(take(), (Log{"top:axis0=0.10", "pad:axis0=0.10"}));
}

// Catches a stick whose owners were cancelled still producing events.
TEST_F(RouterTest, StickWithoutOwnersIsSilentUntilItRests) {
  Recorder& top = layer("top", 200, true);
  layer("pad", 0);
  const SourceInfo gp = router().find_or_add_gamepad(7, "Pad", {});
  axis(gp.id, 1, 0.9f);
  remove_layer(top.id);  // its press record goes with it
  take();
  axis(gp.id, 1, 0.8f);
  axis(gp.id, 1, 0.6f);
  EXPECT_TRUE(take().empty());
  axis(gp.id, 1, 0.2f);
  EXPECT_EQ(take(), (Log{"pad:axis1=0.20"}));
}

// Catches unplug and focus loss that skip a layer or touch the gamepads.
TEST_F(RouterTest, UnplugAndFocusLoss) {
  layer("a", 10);
  const SourceInfo gp = router().find_or_add_gamepad(7, "Pad", {});
  const std::string g = std::to_string(gp.id);
  EXPECT_EQ(take(), (Log{"a:changed0@" + g}));
  router().route_event({{gp.id}, 0, GamepadButtonEvent{0, true}}, nullptr);
  kestrel::input::detail::focus_lost();
  EXPECT_EQ(take(), (Log{"a:btn0+", "a:" + cancel(keyboard_source()), "a:" + cancel(mouse_source()),
                         "a:" + cancel(touch_source())}));
  EXPECT_TRUE(source_button_down(gp.id, 0));

  router().remove_gamepad(7);
  EXPECT_EQ(take(), (Log{"a:cancel@" + g, "a:changed1@" + g}));
  EXPECT_EQ(gamepad_source_id(7), 0u);
  EXPECT_FALSE(source_button_down(gp.id, 0));
  const SourceInfo again = router().find_or_add_gamepad(7, "Pad", {});
  EXPECT_GT(again.id, gp.id);
  EXPECT_EQ(take(), (Log{"a:changed0@" + std::to_string(again.id)}));
  EXPECT_EQ(source_name(gp.id), "Pad");  // a disconnected source still answers
  EXPECT_FALSE(find_source(gp.id).has_value());
}

// Catches a drag that escapes its layer and hover that stops at the first layer.
TEST_F(RouterTest, MouseDragStaysWithItsLayer) {
  Recorder& low = layer("low", 0, true);
  Recorder& top = layer("top", 10);
  mouse(PointerMove, 0);
  mouse(PointerDown, 1);
  top.consume = true;
  mouse(PointerMove, 0);
  mouse(PointerDown, 3);
  mouse(PointerUp, 1);  // button 3 still held: stays a drag
  mouse(PointerUp, 3);
  mouse(PointerMove, 0);
  (void)low;
  EXPECT_EQ(take(), (Log{"top:ptr0.0.b0", "low:ptr0.0.b0", "top:ptr0.1.b1", "low:ptr0.1.b1", "top:ptr0.0.b0",
                         "low:ptr0.0.b0", "top:ptr0.1.b3", "low:ptr0.1.b3", "top:ptr0.2.b1", "low:ptr0.2.b1",
                         "top:ptr0.2.b3", "low:ptr0.2.b3", "top:ptr0.0.b0"}));
  // A finger whose touch nobody saw moves nothing.
  router().route_event({touch_source(), 0, PointerEvent{42, PointerMove, 0, 0, 0, 0, 0, 0, 0}}, nullptr);
  EXPECT_TRUE(take().empty());
}

Recorder* g_adder = nullptr;
int add_from_handler(const InputEvent& e, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->log->push_back(r->name + ":" + describe(e));
  LayerInfo info;
  info.name = "late";
  info.priority = 100;
  info.handler = record;
  info.user = g_adder;
  g_adder->id = add_layer(info);
  return 0;
}

// Catches a layer change applied in the middle of a delivery.
TEST_F(RouterTest, LayerAddedFromHandlerJoinsAtTheNextCycle) {
  Recorder late{"late", &log_};
  g_adder = &late;
  Recorder adder{"adder", &log_};
  LayerInfo info;
  info.priority = 0;
  info.handler = add_from_handler;
  info.user = &adder;
  add_layer(info);
  key(4, true);
  EXPECT_NE(late.id, 0u);
  EXPECT_EQ(take(), (Log{"adder:key4+"}));
  key(4, false);  // the press record names the adder alone
  EXPECT_EQ(take(), (Log{"adder:key4-"}));
  key(5, true);
  EXPECT_EQ(take()[0], "late:key5+");
  g_adder = nullptr;
}

// Catches a dispatcher that loops for ever on a cascade of captures.
TEST_F(RouterTest, DispatchStopsAfterThirtyTwoCycles) {
  struct Flipper {
    int calls = 0;
  } flipper;
  LayerInfo top;
  top.priority = 10;
  top.handler = [](const InputEvent&, void*) { return 0; };
  top.capture = [](const SourceInfo& s, void* user) {
    return s.kind == SourceGamepad && (static_cast<Flipper*>(user)->calls++ % 2) == 0;
  };
  top.user = &flipper;
  add_layer(top);
  Recorder& pad = layer("pad", 0);
  InputState held;
  held.axes[0] = 0.5f;
  router().find_or_add_gamepad(9, "Pad", held);
  // Each cycle covers or uncovers the pad layer: a cancel, then the held stick.
  EXPECT_EQ(take().size(), 32u);
  dispatch_pending();
  EXPECT_EQ(take().size(), 32u);
  (void)pad;
}

TEST_F(RouterTest, RefusedAndForeignEvents) {
  LayerInfo none;
  EXPECT_EQ(add_layer(none), 0u);
  layer("a", 0);
  router().route_event({keyboard_source(), 0, CancelEvent{}}, nullptr);
  router().route_event({{999}, 0, KeyEvent{4, 0, 0, true, false}}, nullptr);
  post_event({keyboard_source(), 0, KeyEvent{4, 0, 0, true, false}});  // not an external source
  EXPECT_TRUE(take().empty());
  const SourceInfo ext = add_source(SourceGamepad, "Ext");
  EXPECT_EQ(ext.external, 1u);
  post_event({ext, 0, GamepadButtonEvent{2, true}});
  EXPECT_EQ(take(), (Log{"a:changed0@" + std::to_string(ext.id), "a:btn2+"}));
  EXPECT_EQ(query_cursor_mode(), CursorNormal);
}

}  // namespace
