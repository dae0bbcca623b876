#pragma once
// The four console ports over bound actions: the "kestrel.pad" layer lets each
// port's binding context evaluate every routed event, and read_port turns the
// values of the 33 pad actions into a HostPadStatus. A port's binding set is
// rebuilt lazily whenever its controller, mapping, keyboard bindings or extra
// bindings changed. Main thread only.
#include <array>
#include <memory>
#include <vector>

#include "kestrel/input/binding.h"
#include "kestrel/input/pad.h"

namespace kestrel::pad {

inline constexpr size_t kPadActionCount = 33;
inline constexpr size_t kPadButtonActions = 12, kPadAnalogActions = 6, kPadExtActions = 15;
// Index into pad_actions() of the six analog actions.
enum PadAnalog : size_t { LeftX = 12, LeftY, RightX, RightY, TriggerL, TriggerR };

// The button actions (a, b, x, y, z, start, l, r, up, down, left, right), the
// six analog actions, then the fifteen extension actions.
const std::array<binding::ActionId, kPadActionCount>& pad_actions();
binding::ActionId action_for_pad_button(uint16_t bit);
binding::ActionId action_for_ext_button(uint32_t bit);

struct PadPort;
PadPort& port_context(uint32_t port);
uint64_t port_gamepad_source(uint32_t port);
std::shared_ptr<const binding::BindingSet> port_binding_set(uint32_t port);
void set_port_extra_bindings(uint32_t port, std::vector<binding::Binding> bindings);
std::shared_ptr<const binding::BindingSet> binding_set_for_source(uint64_t source);

void register_pad_layer();
// For a zeroed record: false (record untouched) when nothing feeds the port.
bool read_port(uint32_t port, HostPadStatus& out);
void set_status_override(uint32_t port, const HostPadStatus* status);
void suspend_pad_input(bool suspended);
bool take_port_cancelled(uint32_t port);
bool port_input_blocked(uint32_t port);

}  // namespace kestrel::pad
