// The sample game's pad loop under the real retrace thread: scripted input,
// and SDL events through the window's pump, the router, the pad layer, PADRead
// and the pad mailbox into the guest's own records.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_joystick.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "hle/pad_service.h"
#include "kestrel/gfx/window.h"
#include "kestrel/input/pad.h"
#include "kestrel/input/router.h"
#include "runtime/hw.h"
#include "runtime/memory.h"
#include "runtime/vi.h"
#include "sample/input_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/pad_main_loop.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using qvtest::runInChild;

std::string buttonLog() {
  std::string text;
  const uint32_t count = guest::load32(sample::kButtonLog);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = guest::load32(sample::kButtonLog + 4 + 4 * i);
    char item[24];
    std::snprintf(item, sizeof item, "%s%u:%04X", i ? " " : "", word >> 16, word & 0xFFFF);
    text += item;
  }
  return text;
}

int32_t word(uint32_t address) { return static_cast<int32_t>(guest::load32(address)); }

// The sample with the retrace running, ready for the pad loop's game thread.
bool preparePadLoop(uint32_t frames, std::string* error) {
  if (!qvtest::prepareGuest(error)) return false;
  guest::store32(sample::kPadFrames, frames);
  hw::init();
  hw::startViRetrace();
  return true;
}

// Catches scripted input that misses its frames, a button that does not change
// what A does, and a stick that moves the cube the wrong way: on the reads
// clock every PADRead is one frame, so the guest's own log is exact.
TEST(SamplePad, ScriptedInputDrivesTheGame) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    setenv("PSQT_INPUT", "3:A*4,10:STICKRIGHT*8,20:B,30:A,40:STICKUP*2", 1);
    setenv("PSQT_INPUT_CLOCK", "reads", 1);
    std::string error;
    if (!preparePadLoop(45, &error)) return "module: " + error;
    qvtest::GameThread game(sample::kPadLoop);
    if (!qvtest::waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(15000))) return "STUCK";
    int32_t rumble = -1;
    const bool rumbled = hle::takeRumble(0, rumble);
    char summary[96];
    std::snprintf(summary, sizeof summary, " | mask %08X mesh %d,%d mode %d rumble %d/%d", guest::load32(sample::kPadMask),
                  word(sample::kMeshX), word(sample::kMeshY), word(sample::kAMode), rumbled, rumble);
    return buttonLog() + summary;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "2:0100 6:0000 19:0200 25:0000 29:0100 35:0000 | mask 80000000 mesh 0,50 mode 1 rumble 1/0")
      << child.log;
}

struct Rumble {
  std::atomic<int> on{0}, off{0};
};

// Catches a break anywhere on the road from SDL to the guest: a virtual
// gamepad and a key go through the real pump, and the guest's records show
// the -127 clamp, the emulated L at 180 and the key's button; A on the
// gamepad comes back as rumble on it.
TEST(SamplePad, SdlEventsReachTheGuestAndRumbleComesBack) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!kestrel::window::initialize() || !kestrel::window::create_window(KestrelBackend_Vulkan))
      return std::string("window: ") + SDL_GetError();
    kestrel::window::show_window();  // a hidden window pauses the pump
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return std::string("gamepad: ") + SDL_GetError();
    static Rumble rumble;
    const SDL_JoystickID id = qvtest::attachVirtualGamepad("Sample Pad", [](void*, uint16_t low, uint16_t) {
      (low != 0 ? rumble.on : rumble.off)++;
      return true;
    });
    SDL_Joystick* joystick = SDL_OpenJoystick(id);
    if (!joystick) return std::string("virtual pad: ") + SDL_GetError();
    kestrel::pad::PADInit();
    // X (B would switch A from rumble to recentring)
    kestrel::pad::PADSetKeyButtonBinding(0, {SDL_SCANCODE_Z, PAD_BUTTON_X});
    kestrel::pad::PADSetKeyboardActive(0, true);

    std::string error;
    if (!preparePadLoop(0, &error)) return "module: " + error;
    qvtest::GameThread game(sample::kPadLoop);
    const auto guestSees = [](uint16_t buttons, int8_t stickX, uint8_t triggerL) {
      return qvtest::whileGameRuns([&] {
        return guest::load16(sample::kPadStatus) == buttons &&
               static_cast<int8_t>(guest::load8(sample::kPadStatus + 2)) == stickX &&
               guest::load8(sample::kPadStatus + 6) == triggerL && guest::load8(sample::kPadStatus + 10) == 0;
      });
    };
    const auto until = [&](const std::function<bool()>& condition) {
      return qvtest::waitUntil([&] {
        qvtest::padMainLoopFrame();
        return condition();
      }, std::chrono::milliseconds(10000));
    };
    // Inputs held when a gamepad connects count from their next change.
    if (!until([&] { return kestrel::input::gamepad_source_id(id) != 0; })) return "no gamepad source";
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, -32768);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.windowID = SDL_GetWindowID(kestrel::window::get_sdl_window());
    key.key.scancode = SDL_SCANCODE_Z;
    key.key.down = true;
    SDL_PushEvent(&key);
    if (!until([&] { return guestSees(0x0440, -127, 180); }))
      return qvtest::whileGameRuns([] {
        return "guest record " + std::to_string(guest::load16(sample::kPadStatus)) + "/" +
               std::to_string(static_cast<int8_t>(guest::load8(sample::kPadStatus + 2))) + "/" +
               std::to_string(guest::load8(sample::kPadStatus + 6));
      });
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
    if (!until([&] { return rumble.on.load() > 0; })) return "no rumble";
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, false);
    if (!until([&] { return rumble.off.load() > 0; })) return "rumble never stops";
    return "ok mesh moved left " + std::to_string(qvtest::whileGameRuns([] { return word(sample::kMeshX) < 0; }));
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "ok mesh moved left 1") << child.log;
}

}  // namespace
