#pragma once
// The input router: every keyboard, mouse, touch and gamepad event goes down a
// stack of prioritised layers until one consumes it. The router remembers who
// saw each press so the release reaches exactly those layers, lets a layer
// capture a source (the layers below get one cancel), and defers layer-stack
// changes made while events are delivered to a dispatcher that runs between
// deliveries. Main thread only; no lock. Re-entrancy from layer callbacks is
// handled by the callback depth and the dispatching flag.
#include <SDL3/SDL_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/input/input_event.h"

namespace kestrel::input {

uint64_t add_layer(const LayerInfo& info);  // 0 when the handler is null
void remove_layer(uint64_t layer);
void set_layer_enabled(uint64_t layer, bool enabled);
SourceInfo add_source(uint32_t kind, std::string_view name);
void remove_source(uint64_t source);
void post_event(InputEvent event);
void dispatch_pending();

SourceInfo keyboard_source();
SourceInfo mouse_source();
SourceInfo touch_source();
std::vector<SourceInfo> list_sources();  // connected ones, in creation order
std::optional<SourceInfo> find_source(uint64_t source);
std::string source_name(uint64_t source);
uint64_t gamepad_source_id(uint32_t joystickId);
uint32_t source_joystick_id(uint64_t source);
bool source_button_down(uint64_t source, uint32_t button);
float source_axis_value(uint64_t source, uint32_t axis);
bool source_captured_above(uint64_t source, int32_t priority);
int32_t query_cursor_mode();
// The SDL event being routed right now; null for router-made events.
const SDL_Event* current_platform_event();

namespace detail {
void focus_lost();
// A fresh router that keeps the id counters; no events are sent.
void reset();
}  // namespace detail

class Router {
 public:
  Router(uint64_t nextLayerId = 1, uint64_t nextSourceId = 1);

  void route_event(InputEvent event, const SDL_Event* platformEvent);
  SourceInfo find_or_add_gamepad(uint32_t joystickId, std::string_view name, const InputState& snapshot);
  void remove_gamepad(uint32_t joystickId);
  void notify_gamepad_remapped(uint32_t joystickId);
  void dispatch();

  // The public operations above run on the one instance through these.
  uint64_t take_layer_id() { return next_layer_id_++; }
  void run_or_defer(std::function<void()> operation);
  void add_layer(uint64_t id, const LayerInfo& info);
  void mark_removed(uint64_t layer);
  void remove_layer(uint64_t layer);
  void set_layer_enabled(uint64_t layer, bool enabled);
  // A new connected source, announced to every live layer with a connection event.
  SourceInfo announce_source(uint32_t kind, std::string_view name, bool external, uint32_t joystickId,
                             const InputState& state);
  void remove_source(uint64_t source);
  void focus_lost();
  bool source_captured_above(uint64_t source, int32_t priority);
  int32_t query_cursor_mode();
  bool is_external(uint64_t source) const;

  struct ShadowEntry {
    bool shadowed = false;
    bool wants_capture = false;
  };
  struct Source {
    SourceInfo info;
    std::string name;
    uint32_t joystick_id = 0;
    bool connected = true;
    InputState state;
    uint32_t axis_pressed = 0;
    std::unordered_map<uint64_t, ShadowEntry> shadows;  // by layer id
  };
  const Source* lookup(uint64_t id) const;
  const Source* gamepad(uint32_t joystickId) const;  // connected, not external
  const std::vector<std::unique_ptr<Source>>& sources() const { return sources_; }
  const SDL_Event* platform_event() const { return platform_event_; }
  uint64_t keyboard_id() const { return keyboard_; }
  uint64_t mouse_id() const { return mouse_; }
  uint64_t touch_id() const { return touch_; }
  uint64_t next_layer_id() const { return next_layer_id_; }
  uint64_t next_source_id() const { return next_source_id_; }

 private:
  struct Layer {
    uint64_t id = 0;
    std::string name;
    int32_t priority = 0;
    LayerInfo info;  // the functions and the user pointer
    bool enabled = true;
    bool removed = false;
  };
  enum InputKind : uint8_t { InputKey = 0, InputButton = 1, InputAxis = 2, InputPointer = 3 };
  struct PressRecord {
    uint64_t source = 0;
    uint8_t kind = InputKey;
    uint64_t code = 0;
    std::vector<uint64_t> receivers;  // layer ids in layer order
    uint32_t held = 0;                // mouse buttons held (mouse pointer records)
  };
  struct QueuedDelivery {
    uint64_t layer = 0;
    InputEvent event;
    bool synthetic = false;
  };

  Layer* layer(uint64_t id);
  Source* source(uint64_t id);
  SourceInfo add_source(uint32_t kind, std::string_view name, bool external, uint32_t joystickId,
                        const InputState& state);
  bool live(const Layer& layer) const { return layer.enabled && !layer.removed; }
  bool shadowed(const Layer& layer, const Source& source) const;
  InputEvent make_event(const Source& source, Payload payload) const;
  int call_handler(const Layer& layer, const InputEvent& event);

  PressRecord* find_record(uint64_t source, uint8_t kind, uint64_t code);
  void drop_empty_records();
  void remove_receiver(uint64_t source, uint64_t layer);
  std::vector<uint64_t> deliver_down(const InputEvent& event, const Source& source);
  void deliver_press(const InputEvent& event, const Source& source, uint8_t kind, uint64_t code, uint32_t mask);
  void deliver_to(const std::vector<uint64_t>& receivers, const InputEvent& event);
  void deliver_release(PressRecord* record, const InputEvent& event);
  void deliver(const InputEvent& event, Source& source, uint32_t oldAxisPressed);
  void deliver_pointer(const InputEvent& event, const Source& source, const PointerEvent& pointer);
  void deliver_held(const InputEvent& event, const Source& source, uint8_t kind, uint64_t code, bool down,
                    bool repeat);

  void capture_pass();
  void uncover(Layer& layer, Source& source);
  void queue_for_live_layers(const Source& source, Payload payload, bool skipShadowed);
  void release_source(Source& source);
  void deliver_queued(QueuedDelivery& entry);

  std::vector<Layer> layers_;  // descending priority
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<PressRecord> records_;
  std::vector<QueuedDelivery> queue_;
  std::vector<std::function<void()>> deferred_;
  uint64_t next_layer_id_;
  uint64_t next_source_id_;
  int32_t depth_ = 0;
  bool dispatching_ = false;
  const SDL_Event* platform_event_ = nullptr;
  uint64_t keyboard_ = 0, mouse_ = 0, touch_ = 0;
};

// The one router.
Router& router();

}  // namespace kestrel::input
