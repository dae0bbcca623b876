/*
 * Attaches an SDL virtual gamepad and replays scripted input on it, with one static pad holding
 * the joystick, the plan and the replay position. initVirtualPad opens the device, then has the
 * plan text split into items, turned into steps and sorted by time. Each later runVpadPlan call
 * works out the elapsed time, in seconds or in polls, and applies the steps that are due through
 * SDL, so the application sees them as joystick input.
 */
#include "ui/virtual_pad.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/log.h"

namespace {

// Splits one step number into two ranges: below 100 is a button index, from 100 up an axis index
// plus 100. So "lt", 104, drives axis 4 and "rt", 105, axis 5.
constexpr int32_t kTriggerBase = 100;
// SDL's trigger travel: the whole axis range, released at its bottom.
constexpr int16_t kTriggerPressed = 32767;
constexpr int16_t kTriggerReleased = -32768;
constexpr double kTapSeconds = 0.15;

struct VpadKind {
  const char* kind;
  uint16_t vendor, product;
  const char* name;
};
constexpr VpadKind kKinds[] = {
    {"ps4", 0x054C, 0x09CC, "Test PS4 pad"},        {"ps5", 0x054C, 0x0CE6, "Test PS5 pad"},
    {"switch", 0x057E, 0x2009, "Test Switch Pro pad"}, {"xbox360", 0x045E, 0x028E, "Test Xbox 360 pad"},
    {"xboxone", 0x045E, 0x02EA, "Test Xbox One pad"}};
constexpr VpadKind kGeneric = {"", 0, 0, "Test generic pad"};

struct ButtonName {
  const char* name;
  int32_t button;
};
constexpr ButtonName kButtonNames[] = {{"south", 0}, {"east", 1},  {"west", 2},   {"north", 3},  {"back", 4},
                                       {"start", 6}, {"ls", 7},    {"rs", 8},     {"lb", 9},     {"rb", 10},
                                       {"up", 11},   {"down", 12}, {"left", 13},  {"right", 14}, {"lt", 104},
                                       {"rt", 105}};

struct VirtualPad {
  SDL_Joystick* joystick = nullptr;
  std::vector<VpadStep> plan;
  size_t next = 0;
  uint64_t polls = 0;
  std::chrono::steady_clock::time_point start;
  bool started = false;
};
VirtualPad& vpad() {
  static VirtualPad pad;
  return pad;
}

// PSQT_VPAD_CLOCK=polls counts the plan's times in the main loop's input
// polls: a step then holds for whole polls, which the menu (drawn once a
// poll) sees however slowly a loaded machine runs the loop.
bool countsPolls() {
  // Read once, at the first call, so parsing and replay agree on the unit of time.
  static const bool polls = [] {
    const char* value = std::getenv("PSQT_VPAD_CLOCK");
    return value != nullptr && std::strcmp(value, "polls") == 0;
  }();
  return polls;
}

// Expects the plan in time order: a step not yet due holds back those behind it. After a slow
// frame several steps go out in one call, so with 1.7 seconds elapsed a tap at 1.5 is both pressed
// and released.
void applyDueSteps(double elapsed) {
  VirtualPad& pad = vpad();
  while (pad.next < pad.plan.size() && elapsed >= pad.plan[pad.next].time) applyVpadStep(pad.plan[pad.next++]);
}

// What the game's rumble reaches: the pad reports it, as a player would feel it.
bool report_rumble(void*, Uint16 low, Uint16 high) {
  logMessage(kLogInfo, "vpad: rumble %u %u", static_cast<unsigned>(low), static_cast<unsigned>(high));
  return true;
}

// An unknown or empty value gets the generic pad, so setting the variable at all is enough to
// attach one.
const VpadKind& kind_for(std::string_view value) {
  for (const VpadKind& k : kKinds)
    if (value == k.kind) return k;
  return kGeneric;
}

// Splits "time:state:button" at its first two colons; an item lacking one, or naming an unknown
// button, is dropped silently. A time that isn't a number reads as 0, and a state other than "tap"
// or "up" counts as a press.
void parse_item(std::string_view item) {
  const size_t first = item.find(':');
  if (first == std::string_view::npos || first + 1 == item.size()) return;
  const size_t second = item.find(':', first + 1);
  if (second == std::string_view::npos) return;
  const double time = std::atof(std::string(item.substr(0, first)).c_str());
  const std::string_view state = item.substr(first + 1, second - first - 1);
  const int32_t button = vpadButtonFromName(item.substr(second + 1));
  if (button < 0) return;
  if (state == "tap") {
    addVpadStep(time, false, button);
    // Counting polls, a tap at 3 is pressed on poll 3 and released on poll 4.
    addVpadStep(time + (countsPolls() ? 1.0 : kTapSeconds), true, button);
  } else {
    addVpadStep(time, state == "up", button);
  }
}

}  // namespace

int32_t vpadButtonFromName(std::string_view name) {
  for (const ButtonName& b : kButtonNames)
    if (name == b.name) return b.button;
  return -1;
}

// Appends without sorting, so callers adding steps directly must do so in time order.
void addVpadStep(double time, bool release, int32_t button) {
  vpad().plan.push_back({time, release ? 1u : 0u, button});
}

void applyVpadStep(const VpadStep& step) {
  SDL_Joystick* joystick = vpad().joystick;
  const bool press = step.release == 0;
  if (step.button < kTriggerBase)
    SDL_SetJoystickVirtualButton(joystick, step.button, press);
  else
    SDL_SetJoystickVirtualAxis(joystick, step.button - kTriggerBase, press ? kTriggerPressed : kTriggerReleased);
  logMessage(kLogInfo, "vpad: %s %d", press ? "down" : "up", step.button);
}

void parseVpadPlan(std::string_view plan) {
  size_t begin = 0;
  while (begin <= plan.size()) {
    const size_t end = std::min(plan.find(',', begin), plan.size());
    if (end > begin) parse_item(plan.substr(begin, end - begin));
    // For the last item, end is the plan's size, so begin moves past it and the loop stops.
    begin = end + 1;
  }
  // Stable, so steps with equal times keep the order they were written in.
  std::stable_sort(vpad().plan.begin(), vpad().plan.end(),
                   [](const VpadStep& a, const VpadStep& b) { return a.time < b.time; });
}

const std::vector<VpadStep>& vpadPlan() { return vpad().plan; }

void initVirtualPad() {
  const char* kindValue = std::getenv("PSQT_VPAD");
  if (!kindValue) return;
  const VpadKind& kind = kind_for(kindValue);
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = 15;
  // Bits 0 to 14 cover the 15 buttons; the axis mask's bits 0 to 5 cover the six gamepad axes.
  desc.button_mask = 0x7FFF;
  desc.axis_mask = 0x3F;
  desc.vendor_id = kind.vendor;
  desc.product_id = kind.product;
  desc.name = kind.name;
  desc.Rumble = report_rumble;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  std::string result;
  if (id != 0) {
    vpad().joystick = SDL_OpenJoystick(id);
    result = vpad().joystick ? "ok" : SDL_GetError();
    // Virtual axes start at 0, which is a trigger held half-way.
    for (const int axis : {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER})
      if (vpad().joystick) SDL_SetJoystickVirtualAxis(vpad().joystick, axis, kTriggerReleased);
  } else {
    result = SDL_GetError();
  }
  logMessage(kLogInfo, "vpad: attached '%s' (id %u): %s", kind.name, static_cast<unsigned>(id), result.c_str());
  if (const char* plan = std::getenv("PSQT_VPAD_PLAN")) parseVpadPlan(plan);
}

void runVpadPlan() {
  if (!countsPolls()) return runVpadPlanAt(std::chrono::steady_clock::now());
  // The count is passed before it is raised, so the first poll is time 0.
  if (vpad().joystick) applyDueSteps(static_cast<double>(vpad().polls++));
}

void runVpadPlanAt(std::chrono::steady_clock::time_point now) {
  VirtualPad& pad = vpad();
  if (!pad.joystick) return;
  // The clock starts at the first run with a pad, not at attachment, so time spent loading doesn't
  // use up the plan.
  if (!pad.started) {
    pad.start = now;
    pad.started = true;
  }
  applyDueSteps(std::chrono::duration_cast<std::chrono::nanoseconds>(now - pad.start).count() / 1e9);
}
