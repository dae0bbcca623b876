/*
 * Routes input events down a priority-ordered stack of layers and remembers which layers hold
 * which presses. route_event settles pending changes through dispatch, updates the source's state,
 * delivers the event and then dispatches again. deliver picks the path by payload: a press walks
 * the stack and leaves a record, and later events of that press follow the record instead of the
 * stack. capture_pass compares each live layer's capture wish with the stored shadow entries and
 * queues cancels or stick replays. Stack changes requested from a handler wait in deferred_, so
 * layers_ keeps its shape while handlers run.
 */
#include "kestrel/input/router.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>

namespace kestrel::input {

namespace {

// Upper bound on the rounds of one dispatch call, so that handlers which answer each delivery with
// another change cannot keep it looping forever.
constexpr int kDispatchCycles = 32;
// An axis counts as pressed only strictly beyond this magnitude, in either direction: -0.3 is
// pressed, 0.25 is not.
constexpr float kAxisPressed = 0.25f;

Router& instance() {
  static Router router;
  return router;
}

}  // namespace

Router& router() { return instance(); }

// Registers the three built-in sources without announcing them, as no layer exists yet. With the
// default counters they get ids 1, 2 and 3, so id 0 can stand for "no source".
Router::Router(uint64_t nextLayerId, uint64_t nextSourceId)
    : next_layer_id_(nextLayerId), next_source_id_(nextSourceId) {
  keyboard_ = add_source(SourceKeyboard, "Keyboard", false, 0, {}).id;
  mouse_ = add_source(SourceMouse, "Mouse", false, 0, {}).id;
  touch_ = add_source(SourceTouch, "Touch", false, 0, {}).id;
}

// --- lookups ---------------------------------------------------------------

Router::Layer* Router::layer(uint64_t id) {
  for (Layer& l : layers_)
    if (l.id == id) return &l;
  return nullptr;
}

Router::Source* Router::source(uint64_t id) {
  for (auto& s : sources_)
    if (s->info.id == id) return s.get();
  return nullptr;
}

const Router::Source* Router::lookup(uint64_t id) const { return const_cast<Router*>(this)->source(id); }

// External sources are skipped because they are created with joystick id 0 whatever their kind,
// and could otherwise match a real joystick id. Disconnected ones are skipped so that a returning
// pad gets a new source.
const Router::Source* Router::gamepad(uint32_t joystickId) const {
  for (const auto& s : sources_)
    if (s->connected && !s->info.external && s->info.kind == SourceGamepad && s->joystick_id == joystickId)
      return s.get();
  return nullptr;
}

bool Router::is_external(uint64_t id) const {
  const Source* s = lookup(id);
  return s && s->info.external != 0;
}

// A layer without an entry counts as uncovered; capture_pass creates the entry the first time it
// meets the pair.
bool Router::shadowed(const Layer& l, const Source& s) const {
  const auto it = s.shadows.find(l.id);
  return it != s.shadows.end() && it->second.shadowed;
}

InputEvent Router::make_event(const Source& s, Payload payload) const {
  return InputEvent{s.info, SDL_GetTicksNS(), std::move(payload)};
}

int Router::call_handler(const Layer& l, const InputEvent& event) {
  const LayerInfo info = l.info;  // the layer vector is not touched while a handler runs
  // While the depth is above zero, route_event drops events, dispatch returns at once and
  // run_or_defer queues its operation, so a handler cannot start a nested delivery.
  ++depth_;
  const int result = info.handler(event, info.user);
  --depth_;
  return result;
}

// --- press records ---------------------------------------------------------

Router::PressRecord* Router::find_record(uint64_t src, uint8_t kind, uint64_t code) {
  for (PressRecord& r : records_)
    if (r.source == src && r.kind == kind && r.code == code) return &r;
  return nullptr;
}

// A record without receivers must not stay: find_record would still match it, and the next press
// of that key or button would go to nobody instead of down the stack.
void Router::drop_empty_records() {
  std::erase_if(records_, [](const PressRecord& r) { return r.receivers.empty(); });
}

void Router::remove_receiver(uint64_t src, uint64_t layerId) {
  for (PressRecord& r : records_)
    if (r.source == src) std::erase(r.receivers, layerId);
  drop_empty_records();
}

// --- delivery --------------------------------------------------------------

std::vector<uint64_t> Router::deliver_down(const InputEvent& event, const Source& s) {
  // Collects the ids of the layers whose handler ran, in stack order, including the one that
  // consumed the event. deliver_press turns this list into the receivers of the press.
  std::vector<uint64_t> seen;
  for (size_t i = 0; i < layers_.size(); ++i) {
    const Layer& l = layers_[i];
    if (!live(l)) continue;
    // Coverage runs downwards from the capturing layer, so once one live layer is covered there is
    // nobody further down to ask.
    if (shadowed(l, s)) break;
    seen.push_back(l.id);
    if (call_handler(l, event) == 1) break;
  }
  return seen;
}

// The record is added after the handlers have run, because only then are the receivers known.
// Changes those handlers asked for run in the later dispatch and so find the record in place. If
// no layer saw the press, no record is made and its release is dropped.
void Router::deliver_press(const InputEvent& event, const Source& s, uint8_t kind, uint64_t code, uint32_t mask) {
  std::vector<uint64_t> seen = deliver_down(event, s);
  if (!seen.empty()) records_.push_back({s.info.id, kind, code, std::move(seen), mask});
}

// The handler's result is ignored here: consuming a follow-up event does not keep it from the
// other receivers. Ids are looked up again each time, so a layer marked as removed by an earlier
// receiver is skipped.
void Router::deliver_to(const std::vector<uint64_t>& receivers, const InputEvent& event) {
  for (uint64_t id : receivers) {
    const Layer* l = layer(id);
    if (l && live(*l)) call_handler(*l, event);
  }
}

void Router::deliver_release(PressRecord* record, const InputEvent& event) {
  // The receivers are moved out first because drop_empty_records erases this record, after which
  // the record pointer is no longer valid.
  const std::vector<uint64_t> receivers = std::move(record->receivers);
  record->receivers.clear();
  drop_empty_records();
  deliver_to(receivers, event);
}

// Keys and gamepad buttons: the press goes down the layers, everything after
// it to the layers that saw the press.
void Router::deliver_held(const InputEvent& event, const Source& s, uint8_t kind, uint64_t code, bool down,
                          bool repeat) {
  if (PressRecord* record = find_record(s.info.id, kind, code)) {
    if (down) {
      // Works on a copy of the receivers, so the loop does not depend on records_ while handlers
      // run.
      deliver_to(std::vector<uint64_t>(record->receivers), event);
    } else {
      deliver_release(record, event);
    }
  } else if (down && !repeat) {
    // A repeat without a record belongs to a press that was cancelled or never seen, so it must
    // not start a new one. An up event without a record is dropped for the same reason.
    deliver_press(event, s, kind, code, 0);
  }
}

void Router::deliver_pointer(const InputEvent& event, const Source& s, const PointerEvent& p) {
  const bool mouse = s.info.kind == SourceMouse;
  // All mouse buttons share one record under code 0, while each finger has its own. The mouse
  // record therefore ends only when its last button is up.
  const uint64_t code = mouse ? 0 : p.pointer_id;
  // Button 1 maps to bit 0 and button 3 to bit 2. Holding both gives held = 5; releasing button 1
  // leaves 4, so the record stays, and releasing button 3 gives 0 and ends it. Touch uses bit 0,
  // so its first up ends the record.
  const uint32_t bit = mouse && p.button >= 1 && p.button <= 32 ? 1u << (p.button - 1) : 0;
  PressRecord* record = find_record(s.info.id, InputPointer, code);
  switch (p.phase) {
    case PointerDown:
      if (!record) return deliver_press(event, s, InputPointer, code, bit);
      record->held |= bit;
      return deliver_to(std::vector<uint64_t>(record->receivers), event);
    case PointerMove:
      if (record) return deliver_to(std::vector<uint64_t>(record->receivers), event);
      if (mouse) deliver_down(event, s);  // hover
      return;
    case PointerUp:
      if (!record) return;
      record->held &= ~bit;
      if (record->held != 0) return deliver_to(std::vector<uint64_t>(record->receivers), event);
      return deliver_release(record, event);
    case PointerCancel:
      if (record) deliver_release(record, event);
      return;
    default: return;
  }
}

void Router::deliver(const InputEvent& event, Source& s, uint32_t oldAxisPressed) {
  if (const auto* key = std::get_if<KeyEvent>(&event.payload)) {
    if (key->scancode >= 1 && key->scancode <= kMaxScancode)
      deliver_held(event, s, InputKey, key->scancode, key->down, key->repeat);
  } else if (const auto* button = std::get_if<GamepadButtonEvent>(&event.payload)) {
    if (button->button < kGamepadButtonCount) deliver_held(event, s, InputButton, button->button, button->down, false);
  } else if (const auto* axis = std::get_if<GamepadAxisEvent>(&event.payload)) {
    if (axis->axis >= kGamepadAxisCount) return;
    const bool pressed = std::fabs(axis->value) > kAxisPressed;
    // The shift binds tighter than the mask: for axis 2 and an old value of 4 this reads bit 2 and
    // gives true. The old mask is passed in because route_event has already updated axis_pressed.
    const bool wasPressed = (oldAxisPressed >> axis->axis & 1) != 0;
    if (PressRecord* record = find_record(s.info.id, InputAxis, axis->axis)) {
      if (pressed) {
        deliver_to(std::vector<uint64_t>(record->receivers), event);
      } else {
        deliver_release(record, event);
      }
    } else if (!pressed) {
      // Falling back to 0.25 or below without a record also lands here, for example after a cancel
      // took the last receiver away.
      deliver_down(event, s);  // small movements reach the layers without ownership
    } else if (!wasPressed) {
      deliver_press(event, s, InputAxis, axis->axis, 0);
    }
  } else if (const auto* pointer = std::get_if<PointerEvent>(&event.payload)) {
    deliver_pointer(event, s, *pointer);
  } else {
    deliver_down(event, s);  // wheel and text
  }
}

void Router::route_event(InputEvent event, const SDL_Event* platformEvent) {
  Source* s = source(event.source.id);
  // Events that arrive while a handler or the dispatcher is running are dropped, not queued. This
  // includes events posted from inside a handler.
  if (!s || dispatching_ || depth_ > 0 || !s->connected) return;
  const uint8_t kind = event.kind();
  // Cancels and source changes are made by the router itself through queue_, so one passed in from
  // outside is ignored.
  if (kind == KindCancel || kind == KindSourceChanged || kind == KindEmpty) return;
  // The caller needs to fill in only the source id; handlers get the complete info from here.
  event.source = s->info;
  if (event.timestamp == 0) event.timestamp = SDL_GetTicksNS();
  // Pending changes settle before the new state is applied, so an uncovered layer is replayed the
  // previous stick position and then gets this event in the normal way.
  dispatch();
  // The state is updated even if no layer takes the event, and before delivery, so handlers that
  // query the source see the new value.
  s->state.apply(event);
  const uint32_t oldAxisPressed = s->axis_pressed;
  if (const auto* axis = std::get_if<GamepadAxisEvent>(&event.payload); axis && axis->axis < kGamepadAxisCount) {
    const uint32_t bit = 1u << axis->axis;
    s->axis_pressed = std::fabs(axis->value) > kAxisPressed ? s->axis_pressed | bit : s->axis_pressed & ~bit;
  }
  platform_event_ = platformEvent;
  deliver(event, *s, oldAxisPressed);
  // Cleared before the closing dispatch, so cancels and other queued events are not taken for part
  // of the SDL event.
  platform_event_ = nullptr;
  dispatch();
}

// --- the layer stack and the sources ---------------------------------------

void Router::run_or_defer(std::function<void()> operation) {
  // Deferred operations keep their order, so adding and then removing a layer inside one handler
  // still works. Outside callbacks the operation runs at once and its effects are delivered before
  // this returns.
  if (depth_ > 0 || dispatching_) {
    deferred_.push_back(std::move(operation));
    return;
  }
  operation();
  dispatch();
}

void Router::add_layer(uint64_t id, const LayerInfo& info) {
  Layer l;
  l.id = id;
  l.name = info.name ? info.name : "";
  l.priority = info.priority;
  l.info = info;
  l.info.name = nullptr;  // the copy above owns the name
  l.enabled = info.enabled;
  // Inserts before the first layer of lower priority, so layers of equal priority keep the order
  // they were added in: adding 5 to 10, 5, 1 puts it third.
  const auto at = std::find_if(layers_.begin(), layers_.end(),
                               [&](const Layer& other) { return other.priority < l.priority; });
  layers_.insert(at, std::move(l));
}

void Router::mark_removed(uint64_t id) {
  // Takes effect at once even if the erase is deferred, so the layer gets no further events from
  // the delivery in progress.
  if (Layer* l = layer(id)) l->removed = true;
}

// The layer's id has to leave the press records and the shadow maps too. It gets no cancel.
void Router::remove_layer(uint64_t id) {
  for (auto& s : sources_) {
    remove_receiver(s->info.id, id);
    s->shadows.erase(id);
  }
  std::erase_if(layers_, [&](const Layer& l) { return l.id == id; });
}

void Router::set_layer_enabled(uint64_t id, bool enabled) {
  Layer* l = layer(id);
  if (!l || l->removed || l->enabled == enabled) return;
  if (enabled) {
    l->enabled = true;  // the next capture pass uncovers it
    return;
  }
  for (auto& s : sources_) {
    if (!s->connected || shadowed(*l, *s)) continue;
    // The cancel is not marked synthetic, so deliver_queued still hands it over although the layer
    // is disabled by then.
    queue_.push_back({id, make_event(*s, CancelEvent{}), false});
    remove_receiver(s->info.id, id);
    // Marking the layer as covered makes the next capture pass after re-enabling treat it as
    // uncovered, which replays held sticks. If a layer above captures by then, it simply stays
    // covered without a second cancel.
    s->shadows[id] = {true, false};
  }
  l->enabled = false;
}

SourceInfo Router::add_source(uint32_t kind, std::string_view name, bool external, uint32_t joystickId,
                              const InputState& state) {
  auto s = std::make_unique<Source>();
  s->info = {next_source_id_++, kind, external ? 1u : 0u};
  s->name = std::string(name);
  s->joystick_id = joystickId;
  s->state = state;
  // A stick already pushed when the source appears counts as pressed, so it cannot start a press
  // until it has returned to the threshold or below.
  for (uint32_t a = 0; a < kGamepadAxisCount; ++a)
    if (std::fabs(state.axes[a]) > kAxisPressed) s->axis_pressed |= 1u << a;
  sources_.push_back(std::move(s));
  return sources_.back()->info;
}

void Router::queue_for_live_layers(const Source& s, Payload payload, bool skipShadowed) {
  for (const Layer& l : layers_)
    if (live(l) && !(skipShadowed && shadowed(l, s))) queue_.push_back({l.id, make_event(s, payload), false});
}

void Router::release_source(Source& s) {
  // Covered layers are skipped because they got their cancel when they were covered.
  queue_for_live_layers(s, CancelEvent{}, true);
  std::erase_if(records_, [&](const PressRecord& r) { return r.source == s.info.id; });
  s.axis_pressed = 0;
  s.state = InputState{};
}

void Router::remove_source(uint64_t id) {
  Source* s = source(id);
  if (!s || !s->connected) return;
  release_source(*s);
  queue_for_live_layers(*s, SourceChangedEvent{SourceDisconnected}, false);
  // The source stays in sources_, so its id and name can still be looked up and queued events
  // still find it.
  s->connected = false;
  // Cleared last, since release_source reads the shadow entries to choose who gets a cancel.
  s->shadows.clear();
}

void Router::focus_lost() {
  // Only the built-in sources are released; gamepads and external sources keep their state and
  // presses.
  for (uint64_t id : {keyboard_, mouse_, touch_})
    if (Source* s = source(id)) release_source(*s);
}

// The source is added immediately even from inside a handler, so the returned id is usable at
// once. Only the connection event may have to wait for the running dispatcher.
SourceInfo Router::announce_source(uint32_t kind, std::string_view name, bool external, uint32_t joystickId,
                                   const InputState& state) {
  const SourceInfo info = add_source(kind, name, external, joystickId, state);
  queue_for_live_layers(*source(info.id), SourceChangedEvent{SourceConnected}, false);
  dispatch();
  return info;
}

SourceInfo Router::find_or_add_gamepad(uint32_t joystickId, std::string_view name, const InputState& snapshot) {
  if (const Source* existing = gamepad(joystickId)) return existing->info;
  return announce_source(SourceGamepad, name, false, joystickId, snapshot);
}

void Router::remove_gamepad(uint32_t joystickId) {
  const Source* s = gamepad(joystickId);
  if (!s) return;
  const uint64_t id = s->info.id;
  // Captures the id and not the pointer, and remove_source checks again that the source is
  // connected when the operation finally runs.
  run_or_defer([this, id] { remove_source(id); });
}

void Router::notify_gamepad_remapped(uint32_t joystickId) {
  const Source* s = gamepad(joystickId);
  if (!s) return;
  queue_for_live_layers(*s, SourceChangedEvent{SourceRemapped}, false);
  dispatch();
}

// --- captures and the dispatcher -------------------------------------------

// A layer no longer covered takes up the sticks still held where it left them.
void Router::uncover(Layer& l, Source& s) {
  // Only axes 0 to 3 are replayed. A stick at 0.6 makes the layer a receiver and queues an event,
  // while one at 0.1 only queues the event, because it is not pressed and has no owner.
  for (uint32_t a = 0; a < 4; ++a) {
    const float value = s.state.axes[a];
    if (value == 0.0f) continue;
    if (s.axis_pressed >> a & 1) {
      if (PressRecord* record = find_record(s.info.id, InputAxis, a)) {
        if (std::find(record->receivers.begin(), record->receivers.end(), l.id) == record->receivers.end()) {
          record->receivers.push_back(l.id);
          const auto position = [&](uint64_t id) {
            for (size_t i = 0; i < layers_.size(); ++i)
              if (layers_[i].id == id) return i;
            return layers_.size();
          };
          // deliver_to follows the list order, so the newcomer is sorted into its place in the
          // stack: if layer 3 lies above layer 7, {7, 3} becomes {3, 7}.
          std::stable_sort(record->receivers.begin(), record->receivers.end(),
                           [&](uint64_t x, uint64_t y) { return position(x) < position(y); });
        }
      } else {
        records_.push_back({s.info.id, InputAxis, a, {l.id}, 0});
      }
    }
    queue_.push_back({l.id, make_event(s, GamepadAxisEvent{a, value}), true});
  }
}

// Walks the stack from the top for each connected source; a layer that wants capture covers those
// below it but not itself. The stored entries turn this into transitions, so with A capturing
// above B, B gets one cancel in the first pass, nothing while it stays covered, and its sticks
// back once A lets go.
void Router::capture_pass() {
  for (size_t si = 0; si < sources_.size(); ++si) {
    Source& s = *sources_[si];
    if (!s.connected) continue;
    bool captured = false;
    for (size_t li = 0; li < layers_.size(); ++li) {
      Layer& l = layers_[li];
      if (!live(l)) continue;
      bool wants = false;
      if (l.info.capture) {
        ++depth_;
        wants = l.info.capture(s.info, l.info.user);
        --depth_;
      }
      auto it = s.shadows.find(l.id);
      if (it == s.shadows.end()) {
        // A layer first met under a capture starts out covered without a cancel, since it has not
        // held anything yet.
        it = s.shadows.emplace(l.id, ShadowEntry{captured, false}).first;
      } else if (captured && !it->second.shadowed) {  // just covered
        queue_.push_back({l.id, make_event(s, CancelEvent{}), false});
        remove_receiver(s.info.id, l.id);
        it->second.shadowed = true;
      } else if (captured) {
        // still covered
      } else if (it->second.shadowed) {  // just uncovered
        it->second = {};
        uncover(l, s);
      } else if (wants && !it->second.wants_capture) {  // just started to capture
        // A layer that starts capturing while it holds presses gets a cancel and gives them up, so
        // it begins the capture with nothing held.
        const bool holds = std::any_of(records_.begin(), records_.end(), [&](const PressRecord& r) {
          return r.source == s.info.id &&
                 std::find(r.receivers.begin(), r.receivers.end(), l.id) != r.receivers.end();
        });
        if (holds) {
          queue_.push_back({l.id, make_event(s, CancelEvent{}), false});
          remove_receiver(s.info.id, l.id);
        }
      }
      it->second.wants_capture = wants;
      captured = captured || wants;
    }
  }
}

void Router::deliver_queued(QueuedDelivery& entry) {
  const Layer* l = layer(entry.layer);
  const Source* s = source(entry.event.source.id);
  if (!l || !s || l->removed) return;
  // Replayed stick events are dropped if the layer was disabled or covered again, or the source
  // went away, since they were queued. Other entries are held back only by removal.
  if (entry.synthetic && (!l->enabled || !s->connected || shadowed(*l, *s))) return;
  call_handler(*l, entry.event);
}

// Each round runs the deferred operations, then the capture pass, then the queued deliveries. Both
// lists are swapped out first, so what handlers add falls into the next round. The capture pass
// runs even when nothing is pending, because a layer's wish can change by itself. Anything left
// after the last round waits for the next call.
void Router::dispatch() {
  if (depth_ > 0 || dispatching_) return;
  dispatching_ = true;
  for (int cycle = 0; cycle < kDispatchCycles; ++cycle) {
    std::vector<std::function<void()>> operations;
    operations.swap(deferred_);
    for (auto& operation : operations) operation();
    capture_pass();
    if (queue_.empty() && deferred_.empty()) break;
    std::vector<QueuedDelivery> deliveries;
    deliveries.swap(queue_);
    for (QueuedDelivery& entry : deliveries) deliver_queued(entry);
  }
  dispatching_ = false;
}

bool Router::source_captured_above(uint64_t id, int32_t priority) {
  const Source* s = source(id);
  if (!s || !s->connected) return false;
  // Asks the capture callbacks directly instead of reading the shadow entries, so the answer can
  // be ahead of the last capture pass. Layers of equal priority do not count.
  for (const Layer& l : layers_) {
    if (!live(l) || l.priority <= priority || !l.info.capture) continue;
    if (l.info.capture(s->info, l.info.user)) return true;
  }
  return false;
}

int32_t Router::query_cursor_mode() {
  const Source* mouse = source(mouse_);
  for (const Layer& l : layers_) {
    if (!live(l)) continue;
    // Layers below a mouse capture have no say: if the capturing layer states no preference, the
    // cursor is normal.
    if (mouse && shadowed(l, *mouse)) return CursorNormal;
    if (l.info.cursor_mode) {
      const int32_t mode = l.info.cursor_mode(l.info.user);
      if (mode != CursorNoPreference) return mode;
    }
  }
  return CursorNormal;
}

// --- the library's operations ----------------------------------------------

uint64_t add_layer(const LayerInfo& info) {
  if (!info.handler) return 0;
  Router& r = router();
  const uint64_t id = r.take_layer_id();
  LayerInfo copy = info;
  // The name is held as a string of its own because the operation may run after the caller's
  // buffer is gone. The pointer is set inside the lambda, to the copy that the lambda carries.
  std::string name = info.name ? info.name : "";
  r.run_or_defer([&r, id, copy, name] {
    LayerInfo named = copy;
    named.name = name.c_str();
    r.add_layer(id, named);
  });
  return id;
}

void remove_layer(uint64_t layer) {
  Router& r = router();
  r.mark_removed(layer);
  r.run_or_defer([&r, layer] { r.remove_layer(layer); });
}

void set_layer_enabled(uint64_t layer, bool enabled) {
  Router& r = router();
  r.run_or_defer([&r, layer, enabled] { r.set_layer_enabled(layer, enabled); });
}

SourceInfo add_source(uint32_t kind, std::string_view name) {
  return router().announce_source(kind, name, true, 0, {});
}

void remove_source(uint64_t source) {
  Router& r = router();
  // Built-in sources and real gamepads cannot be removed through this call.
  if (!r.is_external(source)) return;
  r.run_or_defer([&r, source] { r.remove_source(source); });
}

void post_event(InputEvent event) {
  Router& r = router();
  // Only sources made by the public add_source can post; events for keyboard, mouse, touch and
  // real gamepads are ignored here.
  if (r.is_external(event.source.id)) r.route_event(std::move(event), nullptr);
}

void dispatch_pending() { router().dispatch(); }

namespace {
SourceInfo info_of(uint64_t id) {
  const Router::Source* s = router().lookup(id);
  return s ? s->info : SourceInfo{};
}
}  // namespace

SourceInfo keyboard_source() { return info_of(router().keyboard_id()); }
SourceInfo mouse_source() { return info_of(router().mouse_id()); }
SourceInfo touch_source() { return info_of(router().touch_id()); }

std::vector<SourceInfo> list_sources() {
  std::vector<SourceInfo> out;
  for (const auto& s : router().sources())
    if (s->connected) out.push_back(s->info);
  return out;
}

std::optional<SourceInfo> find_source(uint64_t id) {
  const Router::Source* s = router().lookup(id);
  if (!s || !s->connected) return std::nullopt;
  return s->info;
}

std::string source_name(uint64_t id) {
  const Router::Source* s = router().lookup(id);
  return s ? s->name : std::string();
}

uint64_t gamepad_source_id(uint32_t joystickId) {
  const Router::Source* s = router().gamepad(joystickId);
  return s ? s->info.id : 0;
}

// Returns 0 for a disconnected or unknown source as well as for one that has no joystick.
uint32_t source_joystick_id(uint64_t id) {
  const Router::Source* s = router().lookup(id);
  return s && s->connected ? s->joystick_id : 0;
}

bool source_button_down(uint64_t id, uint32_t button) {
  const Router::Source* s = router().lookup(id);
  return s && s->state.button_down(button);
}

float source_axis_value(uint64_t id, uint32_t axis) {
  const Router::Source* s = router().lookup(id);
  return s ? s->state.axis(axis) : 0.0f;
}

bool source_captured_above(uint64_t id, int32_t priority) { return router().source_captured_above(id, priority); }
int32_t query_cursor_mode() { return router().query_cursor_mode(); }
const SDL_Event* current_platform_event() { return router().platform_event(); }

namespace detail {

void focus_lost() {
  Router& r = router();
  r.run_or_defer([&r] { r.focus_lost(); });
}

void reset() {
  Router& r = router();
  // Keeping the counters means ids from before the reset match nothing afterwards. If only the
  // built-in sources existed, with ids 1 to 3, the new ones get 4 to 6.
  const uint64_t layers = r.next_layer_id(), sources = r.next_source_id();
  r = Router(layers, sources);
}

}  // namespace detail

}  // namespace kestrel::input
