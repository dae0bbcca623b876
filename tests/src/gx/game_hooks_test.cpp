// The game hooks and per-retrace patches on guest memory laid out as the
// game keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/settings.h"
#include "gx/game_hooks.h"
#include "hle/pad_input_frames.h"
#include "runtime/code_regions.h"
#include "runtime/func_table.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/hle_registry.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"
#include "tests/support/capture_log.h"

namespace qvtest {
namespace {

constexpr uint32_t kCameraPointer = 0x802D7E64, kMainCamera = 0x8026C7C0, kFov = 0x8026C7EC, kAspect = 0x8026C7F8;
constexpr uint32_t kCourseBase = 0x80400000;  // the course overlay "CLV"
constexpr uint32_t kPlayer = 0x80600000, kRecord = 0x804ECE70 + 2 * 0x5204, kBall = 0x80610000;

float loadF(uint32_t a) { return std::bit_cast<float>(guest::load32(a)); }
void storeF(uint32_t a, float v) { guest::store32(a, std::bit_cast<uint32_t>(v)); }

class GameHooks : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    settings() = Settings{};
    resetGameHooks({});
    gxFrameCount = 0;
  }
  void TearDown() override {
    unloadCourse();
    gameViewAspect = 4.0f / 3.0f;
    resetGameHooks({});
  }
  static void loadCourse() {
    guest::CodeRegion course;
    course.base = kCourseBase;
    course.size = 0x1000;
    std::strcpy(course.name, "CLV");
    guest::addCodeRegion(course);
  }
  static void unloadCourse() { guest::removeCodeRegion(kCourseBase); }
  static void call(const char* hook, guest::Ctx& ctx) {
    hle::Handler handler = hle::findHandler(hook);
    ASSERT_NE(handler, nullptr) << hook;
    handler(ctx);
  }
  // A player in play whose ball record is reachable through P, H and I.
  static void player() {
    guest::store32(0x80523CD8, kPlayer);
    guest::store32(kPlayer + 0x25C, kRecord);
    guest::store32(kRecord + 8, kBall);
  }
};

// Catches the list growing past 256 points a frame, and the correction
// skipped for the point that no longer fits.
TEST_F(GameHooks, WideScreenPointsStopAt256AndStillCorrect) {
  wideCameraBaseAspect = 4.0f / 3.0f;
  const uint32_t camera = 0x80620000, point = 0x80630000;
  guest::store32(kCameraPointer, camera);
  storeF(camera + 0x114, 1);     // d
  storeF(camera + 0x11C, 16.0f / 9.0f);  // e: r = 0.75
  storeF(camera + 0x118, 0);     // f
  storeF(camera + 0x12C, 320);   // g
  storeF(camera + 0x134, 320);   // h
  guest::Ctx ctx{};
  ctx.gpr[3] = 1;
  ctx.gpr[5] = point;
  for (int i = 0; i < 257; ++i) {
    storeF(point, 0);
    storeF(point + 4, static_cast<float>(i));
    call("WideScreenPoint", ctx);
  }
  // x 0 is -1 in units of h around g: widened by 1 / 0.75.
  EXPECT_NEAR(loadF(point), 320 - 320 / 0.75f, 1e-3f);
  std::vector<WideScreenPoint> points;
  takeWideScreenPoints(points);
  ASSERT_EQ(points.size(), 256u);
  EXPECT_EQ(points.back().y, 255.0f);
  takeWideScreenPoints(points);
  EXPECT_TRUE(points.empty());
  ctx.gpr[3] = 0;
  call("WideScreenPoint", ctx);
  takeWideScreenPoints(points);
  EXPECT_TRUE(points.empty());
}

struct FovCase {
  uint32_t fov;
  float game, expected;
};

// Catches the field-of-view formula, its 150 degree cap, and game values
// outside 1..170 being changed.
TEST_F(GameHooks, FieldOfViewFollowsTheSetting) {
  loadCourse();
  guest::store32(kCameraPointer, kMainCamera);
  const float widened = 2 * std::atan(1.3f * std::tan(30 * 0.017453292f)) / 0.017453292f;
  for (const FovCase& c : {FovCase{130, 60, widened}, FovCase{130, 160, 150}, FovCase{130, 1, 1},
                           FovCase{130, 170, 170}, FovCase{100, 60, 60}}) {
    resetGameHooks({});
    settings().fov = c.fov;
    storeF(kFov, c.game);
    guest::Ctx ctx{};
    call("CameraFov", ctx);
    EXPECT_NEAR(loadF(kFov), c.expected, 1e-3f) << c.fov << " " << c.game;
  }
  EXPECT_NEAR(widened, 73.8f, 0.05f);
}

// Catches the game's own field of view and camera aspect not written back
// when the course overlay unloads, or written back more than once.
TEST_F(GameHooks, OverlayUnloadRestoresTheGameValues) {
  loadCourse();
  settings().fov = 130;
  gameViewAspect = 16.0f / 9.0f;
  guest::store32(kCameraPointer, kMainCamera);
  storeF(kFov, 60);
  storeF(kAspect, 1.2f);
  guest::Ctx ctx{};
  applyGamePatches();
  call("CameraFov", ctx);
  EXPECT_NEAR(loadF(kAspect), 1.6f, 1e-5f);
  EXPECT_EQ(wideCameraAspect.load(), loadF(kAspect));
  EXPECT_EQ(wideCameraBaseAspect.load(), 1.2f);
  EXPECT_GT(loadF(kFov), 70.0f);
  applyGamePatches();  // steady: nothing changes
  call("CameraFov", ctx);
  EXPECT_NEAR(loadF(kAspect), 1.6f, 1e-5f);
  unloadCourse();
  applyGamePatches();
  call("CameraFov", ctx);
  EXPECT_EQ(loadF(kAspect), 1.2f);
  EXPECT_EQ(loadF(kFov), 60.0f);
  EXPECT_EQ(wideCameraAspect.load(), 0.0f);
  EXPECT_NEAR(wideCameraAspectPrev.load(), 1.6f, 1e-5f);
  storeF(kAspect, 1.25f);  // the game's own change afterwards stays
  storeF(kFov, 55);
  applyGamePatches();
  call("CameraFov", ctx);
  EXPECT_EQ(loadF(kAspect), 1.25f);
  EXPECT_EQ(loadF(kFov), 55.0f);
}

// Catches Start held at the wrong movie frames or more than 24 times, and a
// skip armed after the game has run 1200 frames.
TEST_F(GameHooks, IntroSkipHoldsStartOnSchedule) {
  const std::string log = captureLog([] {
    for (int i = 0; i < 500; ++i) skipIntroMovie();
  });
  std::vector<int> frames;
  for (size_t at = log.find("movie frame "); at != std::string::npos; at = log.find("movie frame ", at + 1))
    frames.push_back(std::atoi(log.c_str() + at + 12));
  ASSERT_EQ(frames.size(), 24u);
  EXPECT_EQ(frames[0], 29);
  EXPECT_EQ(frames[1], 44);
  EXPECT_EQ(frames[23], 29 + 23 * 15);
  EXPECT_GT(startHoldLimit(), 0u);

  resetGameHooks({});
  gxFrameCount = 1201;
  EXPECT_EQ(captureLog([] {
              for (int i = 0; i < 100; ++i) skipIntroMovie();
            }).find("skip intro"),
            std::string::npos);
  resetGameHooks({});
  gxFrameCount = 0;
  settings().skip_logos = false;
  EXPECT_EQ(captureLog([] {
              for (int i = 0; i < 100; ++i) skipIntroMovie();
            }).find("skip intro"),
            std::string::npos);
}

// Catches the coin cheat writing the wrong bytes or rewriting 999, and the
// record cheats applied through a pointer that does not check out.
TEST_F(GameHooks, CheatsFollowOnlyCheckedPointers) {
  loadCourse();
  settings().max_coins = true;
  settings().one_stroke = true;
  player();
  guest::store16(kBall + 2, 120);
  guest::store8(kBall + 0x1BC, 4);
  applyGamePatches();
  EXPECT_EQ(guest::load8(kBall + 2), 0x03);
  EXPECT_EQ(guest::load8(kBall + 3), 0xE7);
  EXPECT_EQ(guest::load8(kBall + 0x1BC), 1);

  struct Broken {
    const char* name;
    void (*apply)();
  };
  for (const Broken& b : {Broken{"P out of range", [] { guest::store32(0x80523CD8, 0x81800000); }},
                          Broken{"P not in play", [] { guest::store8(kPlayer + 0x184, 1); }},
                          Broken{"H not a record", [] { guest::store32(kPlayer + 0x25C, kRecord + 4); }},
                          Broken{"I out of range", [] { guest::store32(kRecord + 8, 0x7FFFFFF0); }}}) {
    player();
    guest::store8(kPlayer + 0x184, 0);
    b.apply();
    guest::store16(kBall + 2, 120);
    applyGamePatches();
    EXPECT_EQ(guest::load16(kBall + 2), 120) << b.name;
  }
  unloadCourse();
  player();
  applyGamePatches();
  EXPECT_EQ(guest::load16(kBall + 2), 120);  // outside a course
}

struct CheatCase {
  const char* name;
  bool Settings::*setting;
  void (*arrange)();  // the game's values before the retrace, the setting already chosen
  bool (*applied)();  // the cheat's mark on them
  bool takesEffect;   // with the setting on
};

class Cheats : public GameHooks, public testing::WithParamInterface<CheatCase> {};

// Catches a cheat that writes the wrong address or value, ignores its
// condition, or acts with its setting off: one retrace on a course with a
// player whose records check out, the setting off and then on.
TEST_P(Cheats, ActOnlyWhenOnAndAsTheyShould) {
  const CheatCase& c = GetParam();
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    std::memset(guest::ram, 0, guest::kRamSize);
    resetGameHooks({});
    settings() = Settings{};
    loadCourse();
    player();
    settings().*c.setting = on;
    c.arrange();
    applyGamePatches();
    EXPECT_EQ(c.applied(), on && c.takesEffect);
    unloadCourse();
  }
}

constexpr uint32_t kHole = 0x804E6864, kZHeld = 0x8026BB61, kFlight = kBall + 0x134, kLie = kBall + 0xE2;
constexpr uint32_t kPowerShots[4] = {0x804F2070, 0x804F7274, 0x804FC478, 0x8050167C};

void ballInFlight(uint32_t flight, uint8_t buttons) {
  guest::store8(kZHeld, buttons);
  guest::store32(kFlight, flight);
  for (uint32_t w = 0; w < 3; ++w) {
    guest::store32(kHole + 4 * w, 0x100 + w);
    guest::store32(kBall + 0x184 + 4 * w, 7);
    guest::store32(kBall + 0x138 + 4 * w, 5);
  }
}
bool ballAtTheHole() {
  for (uint32_t w = 0; w < 3; ++w)
    if (guest::load32(kBall + 0x184 + 4 * w) != 0x100 + w || guest::load32(kBall + 0x138 + 4 * w) != 0) return false;
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cheats,
    testing::Values(
        CheatCase{"PerfectImpact", &Settings::perfect_impact, [] { guest::store8(0x8023F9FC, 0x01); },
                  [] { return guest::load8(0x8023F9FC) == 0x03; }, true},
        CheatCase{"PowerShotsOnEveryCounter", &Settings::infinite_power_shots,
                  [] {
                    for (uint32_t a : kPowerShots) guest::store8(a, 5);
                    applyGamePatches();  // remembered
                    for (uint32_t a : kPowerShots) guest::store8(a, 4);
                  },
                  [] { return std::all_of(std::begin(kPowerShots), std::end(kPowerShots),
                                          [](uint32_t a) { return guest::load8(a) == 5; }); },
                  true},
        CheatCase{"NoWind", &Settings::no_wind, [] { guest::store32(0x804E6854, 0x41200000); },
                  [] { return guest::load32(0x804E6854) == 0; }, true},
        CheatCase{"ZToHoleWhileFlying", &Settings::z_to_hole, [] { ballInFlight(2, 0x10); }, ballAtTheHole, true},
        CheatCase{"ZToHoleWhileRolling", &Settings::z_to_hole, [] { ballInFlight(3, 0x10); }, ballAtTheHole, true},
        CheatCase{"ZToHoleNotAtRest", &Settings::z_to_hole, [] { ballInFlight(1, 0x10); }, ballAtTheHole, false},
        CheatCase{"ZToHoleOnlyWithZ", &Settings::z_to_hole, [] { ballInFlight(2, 0x20); }, ballAtTheHole, false},
        CheatCase{"OneStroke", &Settings::one_stroke, [] { guest::store8(kBall + 0x1BC, 3); },
                  [] { return guest::load8(kBall + 0x1BC) == 1; }, true},
        CheatCase{"FairwayLieFromRough", &Settings::fairway_lie, [] { guest::store16(kLie, 10); },
                  [] { return guest::load16(kLie) == 1; }, true},
        CheatCase{"FairwayLieLeavesOtherLies", &Settings::fairway_lie, [] { guest::store16(kLie, 5); },
                  [] { return guest::load16(kLie) != 5; }, false},
        CheatCase{"InfiniteMulligans", &Settings::infinite_mulligans, [] { guest::store8(kRecord + 0x5201, 2); },
                  [] { return guest::load8(kRecord + 0x5201) == 99; }, true},
        CheatCase{"MaxCoins", &Settings::max_coins, [] { guest::store16(kBall + 2, 120); },
                  [] { return guest::load16(kBall + 2) == 999; }, true},
        CheatCase{"UnlockAllOutsideACourse", &Settings::unlock_all, [] { guest::removeCodeRegion(kCourseBase); },
                  [] { return guest::load32(0x8022A3CC) == 0xFFFFFFFFu; }, true}),
    [](const testing::TestParamInfo<CheatCase>& info) { return std::string(info.param.name); });

// Catches a spent power shot not given back, a counter that fell by more
// than one restored, and counts remembered across a course's unload.
TEST_F(GameHooks, PowerShotsComeBack) {
  constexpr uint32_t kCounter = 0x804F7274;
  loadCourse();
  settings().infinite_power_shots = true;
  guest::store8(kCounter, 3);
  applyGamePatches();
  guest::store8(kCounter, 2);  // one spent
  applyGamePatches();
  EXPECT_EQ(guest::load8(kCounter), 3);
  guest::store8(kCounter, 1);  // a new count, not a shot
  applyGamePatches();
  EXPECT_EQ(guest::load8(kCounter), 1);
  unloadCourse();
  applyGamePatches();
  loadCourse();
  guest::store8(kCounter, 0);
  applyGamePatches();
  EXPECT_EQ(guest::load8(kCounter), 0);  // nothing remembered from before the unload
}

// Catches an empty display queue handed out as a frame, and the wrong entry
// taken from a full one.
TEST_F(GameHooks, FrameQueueTopReadsTheTopEntry) {
  constexpr uint32_t kQueue = 0x80240ED8, kResult = 0x80650000;
  guest::Ctx ctx{};
  ctx.gpr[3] = kResult;
  ctx.gpr[4] = kQueue;
  guest::store16(kQueue + 0x60, 8);
  call("FrameQueueTop", ctx);
  EXPECT_EQ(guest::load32(kResult), 0x7FFFFFFFu);
  EXPECT_EQ(ctx.gpr[7], 0u);
  guest::store16(kQueue + 0x60, 2);
  guest::store16(kQueue + 0x62, 1);
  for (uint32_t i = 0; i < 3; ++i) guest::store32(kQueue + 12 + 4 * i, 0x100 + i);
  call("FrameQueueTop", ctx);
  EXPECT_EQ(guest::load32(kResult + 8), 0x102u);
  EXPECT_EQ(ctx.gpr[5], 0x100u);

  // Empty with frames still counted, from the game's frame hand-over: the
  // count is reset when nothing is queued either, with a warning.
  guest::store16(kQueue + 0x60, 8);
  guest::store16(0x80240ED4, 8);
  ctx.gpr[13] = 0x80108000;
  ctx.lr = 0x8001FB1C;
  guest::store32(ctx.gpr[13] - 0x7BB0, 3);
  const std::string log = captureLog([&] { call("FrameQueueTop", ctx); });
  EXPECT_NE(log.find("display queue empty with frames counted (3); no frame queued: count reset"), std::string::npos)
      << log;
  EXPECT_EQ(guest::load32(ctx.gpr[13] - 0x7BB0), 0u);
  EXPECT_EQ(guest::load32(kResult), 0x7FFFFFFFu);
}

// The game's function that moves the rendered frame into the display
// queue, as the module would run it: it queues entry 0.
constexpr uint32_t kDisplayQueue = 0x80240ED8, kMoveRenderedFrame = 0x8001F670;
int g_framesMoved = 0;
void moveRenderedFrame(guest::Ctx&) {
  ++g_framesMoved;
  guest::store16(kDisplayQueue + 0x60, 1);
  guest::store16(kDisplayQueue + 0x62, 0);
  for (uint32_t i = 0; i < 3; ++i) guest::store32(kDisplayQueue + 4 * i, 0x200 + i);
}
const guest::FunctionEntry kGameFunctions[] = {{kMoveRenderedFrame, 0, moveRenderedFrame}};

// Catches an empty queue with a frame waiting not repaired through the game's
// own function (the game would stall on a frame it rendered), the repair run
// for other callers, and the queue read before the repair filled it.
TEST_F(GameHooks, FrameQueueTopMovesAWaitingFrameFirst) {
  guest::setMainFunctionTable(kGameFunctions, 1);
  g_framesMoved = 0;
  constexpr uint32_t kResult = 0x80650000;
  guest::Ctx ctx{};
  ctx.gpr[1] = 0x80700000;  // the guest stack the call takes its frame from
  ctx.gpr[3] = kResult;
  ctx.gpr[4] = kDisplayQueue;
  ctx.gpr[13] = 0x80108000;
  guest::store32(ctx.gpr[13] - 0x7BB0, 2);
  guest::store16(kDisplayQueue + 0x60, 8);
  guest::store16(0x80240ED4, 1);  // a frame is waiting to be queued
  ctx.lr = 0x80001234;
  call("FrameQueueTop", ctx);
  EXPECT_EQ(g_framesMoved, 0);  // only the game's frame hand-over is repaired
  EXPECT_EQ(guest::load32(kResult), 0x7FFFFFFFu);

  ctx.lr = 0x8001FB1C;
  const std::string log = captureLog([&] { call("FrameQueueTop", ctx); });
  EXPECT_EQ(g_framesMoved, 1);
  EXPECT_NE(log.find("display queue empty with frames counted (2); moving the rendered frame now"), std::string::npos)
      << log;
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(guest::load32(kResult + 4 * i), 0x200 + i) << i;
    EXPECT_EQ(ctx.gpr[5 + i], 0x200 + i) << i;
  }
  EXPECT_EQ(guest::load32(ctx.gpr[13] - 0x7BB0), 2u);  // the count stays: a frame was there
  EXPECT_EQ(ctx.gpr[1], 0x80700000u);
  guest::setMainFunctionTable(nullptr, 0);
}

// Catches the hook switches read against their documented forms: the skip
// forced by "1", refused by any other value, and replaced by scripted input.
TEST(GameHookSwitches, ReadAsDocumented) {
  const auto read = [](const char* name, const char* value) {
    return readGameHookSwitches([=](const char* n) { return std::strcmp(n, name) == 0 ? value : nullptr; });
  };
  const GameHookSwitches none = read("", nullptr);
  EXPECT_TRUE(none.widePoint && none.wideCamera && !none.skipIntroSet && !none.inputSet);
  EXPECT_TRUE(read("PSQT_SKIP_INTRO", "1").skipIntro);
  EXPECT_FALSE(read("PSQT_SKIP_INTRO", "yes").skipIntro);
  EXPECT_TRUE(read("PSQT_SKIP_INTRO", "yes").skipIntroSet);
  EXPECT_FALSE(read("PSQT_WIDE_CAMERA", "0").wideCamera);
  EXPECT_TRUE(read("PSQT_WIDE_CAMERA", "1").wideCamera);
  EXPECT_FALSE(read("PSQT_WIDE_POINT", "0ff").widePoint);
  EXPECT_TRUE(read("PSQT_INPUT", "plan.txt").inputSet);
}

}  // namespace
}  // namespace qvtest
