// The virtual test pad: its plan, its kinds, and a plan that drives the
// sample game's pad through SDL, the pump, the router, PADRead and the guest.
#include "ui/virtual_pad.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/gfx/window.h"
#include "hle/pad_input_frames.h"
#include "hle/pad_service.h"
#include "kestrel/input/pad.h"
#include "runtime/hw.h"
#include "runtime/memory.h"
#include "runtime/vi.h"
#include "sample/input_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/capture_log.h"
#include "tests/support/card_standins.h"
#include "tests/support/pad_main_loop.h"

namespace {

// The sample module imports the CARD service too, which this program does not link.
[[maybe_unused]] const bool g_cardStandIns = qvtest::registerCardStandIns();

std::string planText() {
  std::string text;
  for (const VpadStep& s : vpadPlan()) {
    char item[48];
    std::snprintf(item, sizeof item, "%s%g%c%d", text.empty() ? "" : " ", s.time, s.release ? '^' : 'v', s.button);
    text += item;
  }
  return text;
}

// Catches a plan out of time order, a tap without its release, a reordering
// of steps at equal times, and items that should be dropped.
TEST(VirtualPad, PlanParsing) {
  EXPECT_EQ(vpadButtonFromName("south"), 0);
  EXPECT_EQ(vpadButtonFromName("rt"), 105);
  EXPECT_EQ(vpadButtonFromName("guide"), -1);
  EXPECT_EQ(vpadButtonFromName("South"), -1);
  parseVpadPlan("2:down:south,1:tap:east,,3:down:guide,x,1:,1:tap,0.5:up:lt,abc:hold:rb,2:up:west,2:down:north");
  EXPECT_EQ(planText(), "0v10 0.5^104 1v1 1.15^1 2v0 2^2 2v3");
}

// Catches a kind compared without case, and a pad that is not announced.
TEST(VirtualPad, UnknownKindAttachesTheGenericPad) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  setenv("PSQT_VPAD", "PS4", 1);
  const std::string log = qvtest::captureLog([] { initVirtualPad(); });
  EXPECT_NE(log.find("vpad: attached 'Test generic pad' (id "), std::string::npos) << log;
  EXPECT_NE(log.find("): ok"), std::string::npos) << log;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(SDL_GetGamepadNameForID(ids[0]), "Test generic pad");
  EXPECT_EQ(SDL_GetGamepadVendorForID(ids[0]), 0);
  SDL_free(ids);
  unsetenv("PSQT_VPAD");
}

// Catches a kind attached with the wrong ids, which changes its gamepad type.
TEST(VirtualPad, KnownKindPosesAsItsController) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  setenv("PSQT_VPAD", "ps5", 1);
  qvtest::captureLog([] { initVirtualPad(); });
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(SDL_GetGamepadVendorForID(ids[0]), 0x054C);
  EXPECT_EQ(SDL_GetGamepadProductForID(ids[0]), 0x0CE6);
  EXPECT_EQ(SDL_GetGamepadTypeForID(ids[0]), SDL_GAMEPAD_TYPE_PS5);
  SDL_free(ids);
  unsetenv("PSQT_VPAD");
}

// The guest's button log as values only (frames depend on the retrace).
std::string buttonValues() {
  std::string text;
  const uint32_t count = guest::load32(sample::kButtonLog);
  for (uint32_t i = 0; i < count; ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "%s%04X", i ? " " : "", guest::load32(sample::kButtonLog + 4 + 4 * i) & 0xFFFF);
    text += item;
  }
  return text;
}

// Catches a break anywhere between the plan and the game: steps that never
// reach SDL, a virtual pad that is not taken up on port 0, the Xbox layout's
// east not read as X, a trigger that does not press R (or reads half-way
// once released), and the guest's rumble on A that never comes back to the
// pad's port.
TEST(VirtualPadPlan, DrivesTheSampleGame) {
  const qvtest::ChildResult child = qvtest::runInChild([]() -> std::string {
    setenv("PSQT_VPAD", "xboxone", 1);
    setenv("PSQT_VPAD_PLAN", "0.4:down:south,0.8:up:south,1.2:down:east,1.6:up:east,2.0:down:rt,2.4:up:rt", 1);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!kestrel::window::initialize() || !kestrel::window::create_window(KestrelBackend_Vulkan))
      return std::string("window: ") + SDL_GetError();
    kestrel::window::show_window();  // a hidden window pauses the pump
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return std::string("gamepad: ") + SDL_GetError();
    kestrel::pad::PADInit();
    initVirtualPad();
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    guest::store32(sample::kPadFrames, 300);  // five seconds of retraces
    hw::init();
    hw::startViRetrace();
    qvtest::GameThread game(sample::kPadLoop);
    std::vector<int32_t> rumble;
    // The plan's clock follows the guest's input frames, so that each 0.4 s
    // hold spans 24 of the guest's reads however loaded the machine is. A
    // step is taken only once the game has read what the previous one left
    // twice (so it also handled that read, rumble included) and a later pass
    // took its rumble: a host loop held off for many fields never lands a
    // press and its release in one read.
    const auto base = std::chrono::steady_clock::now();
    const auto field = std::chrono::nanoseconds(16683333);
    const std::vector<VpadStep>& plan = vpadPlan();
    runVpadPlanAt(base);
    size_t applied = 0;
    uint32_t readsAfter = 0;
    bool publishing = false, settled = false;
    // Guest memory is read only once the game thread has returned.
    const bool done = qvtest::waitUntil([&] {
      qvtest::padMainLoopFrame(&rumble);
      if (publishing) {
        readsAfter = hle::padStatusReads();
        publishing = false;
      } else if (settled && applied < plan.size()) {
        const double at = plan[applied].time;
        const auto stepAt = base + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(at));
        if (base + field * readInputFrame() >= stepAt) {
          runVpadPlanAt(stepAt);
          while (applied < plan.size() && plan[applied].time <= at) ++applied;
          publishing = true;
        }
      }
      settled = !publishing && hle::padStatusReads() >= readsAfter + 2;
      return game.returned();
    }, std::chrono::milliseconds(30000));
    std::string commands;
    for (const int32_t c : rumble) commands += std::to_string(c);
    if (!done) return "STUCK";
    qvtest::padMainLoopFrame(&rumble);
    HostPadStatus status[kPadPorts] = {};
    kestrel::pad::PADRead(status);
    return buttonValues() + " | rumble " + commands + " | pad " +
           (kestrel::pad::PADGetName(0) ? kestrel::pad::PADGetName(0) : "none") + " | triggers " +
           std::to_string(status[0].triggerL) + " " + std::to_string(status[0].triggerR);
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "0100 0000 0400 0000 0020 0000 | rumble 10 | pad Test Xbox One pad | triggers 0 0")
      << child.log;
  EXPECT_NE(child.log.find("vpad: down 105"), std::string::npos) << child.log;
}

}  // namespace
