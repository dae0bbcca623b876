// Values the host writes into the game's memory: once per retrace the wide
// camera's aspect and the [game] cheats, and Start held through the opening
// movie. The addresses and values are this game's own.
#include <bit>

#include "app/settings.h"
#include "gx/game_hooks.h"
#include "gx/game_hooks_state.h"
#include "hle/pad_input_frames.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"

using namespace gamehooks;

namespace {

// Once per retrace applyGamePatches looks up the course overlay and passes the one answer to the
// wide camera and the cheats. The wide camera, the impact flag and the power shots remember in
// HookState what was last written or seen, which lets them tell the game's changes from their own.
// The camera aspects are also published as atomics for other threads. skipIntroMovie runs apart
// from this, once per movie frame, until introDone is set.
constexpr uint32_t kCameraAspect = 0x8026C7F8;
constexpr float kWideViewFrom = 1.3433334f;
constexpr uint32_t kPlayerPointer = 0x80523CD8, kPlayerRecords = 0x804ECE70, kPlayerRecordSize = 0x5204;
constexpr uint32_t kPerfectImpactFlags = 0x8023F9FC, kPadButtons = 0x8026BB61, kWind = 0x804E6854;
constexpr uint32_t kHolePosition = 0x804E6864, kUnlocks = 0x8022A3CC;
// One counter per player, spaced by kPlayerRecordSize: each lies 0x5200 bytes into its record.
constexpr uint32_t kPowerShots[4] = {0x804F2070, 0x804F7274, 0x804FC478, 0x8050167C};
constexpr uint32_t kIntroDecisionFrames = 1200, kFirstPress = 29, kPressEvery = 15, kPresses = 24;
constexpr uint32_t kStartHoldFrames = 10;

void publishAspect(float n) {
  // An unchanged value must not be published again, or the previous aspect would become a copy of
  // the current one.
  if (n != wideCameraAspect.load()) wideCameraAspectPrev.store(wideCameraAspect.exchange(n));
}

void wideCamera(bool overlay) {
  HookState& st = state();
  const Settings& config = settings();
  const float view = gameViewAspect.load(std::memory_order_relaxed);
  const bool active = settingLoad(config.widescreen) && view > kWideViewFrom && settingLoad(config.wide_camera) &&
                      hookSwitches().wideCamera && overlay;
  const float v = loadF32(kCameraAspect);
  const bool ours = st.aspectWritten != 0 && v == st.aspectWritten;
  // If the game replaced the value, the replacement is the new base; one outside 0.5 to 3.0 is
  // saved as 0, and then no aspect is written.
  if (!ours) st.aspectSaved = v > 0.5f && v < 3.0f ? v : 0;
  const float s = st.aspectSaved;
  if (active && s != 0) {
    // Widens the game's aspect by the view's ratio to 4:3: a base of 1.2 in a 1.7778 view becomes
    // 1.6.
    const float n = view * s / (4.0f / 3.0f);
    if (n != v) storeF32(kCameraAspect, n);
    st.aspectWritten = n;
    wideCameraBaseAspect.store(s);
    publishAspect(n);
    return;
  }
  if (ours && guest::load32(kCameraAspect) != 0) storeF32(kCameraAspect, s);
  st.aspectWritten = 0;
  wideCameraBaseAspect.store(0);
  if (wideCameraAspect.load() != 0) publishAspect(0);
}

// The records the per-player cheats need, each only when it checks out.
struct Records {
  bool player = false;  // P: the current player record, in play
  uint32_t h = 0, i = 0;  // H: one of the four player records; I: its ball
};

Records findRecords() {
  Records r;
  const uint32_t p = guest::load32(kPlayerPointer);
  if (!isRamPointer(p) || guest::load8(p + 0x184) != 0) return r;
  r.player = true;
  const uint32_t h = guest::load32(p + 0x25C);
  // Only the exact start of a record counts, for instance 0x804F2074 for k = 1; otherwise h and i
  // stay 0 and the ball cheats are skipped.
  for (uint32_t k = 0; k < 4; ++k)
    if (h == kPlayerRecords + k * kPlayerRecordSize) r.h = h;
  if (r.h == 0) return r;
  const uint32_t i = guest::load32(r.h + 8);
  if (isRamPointer(i)) r.i = i;
  return r;
}

// While on, the bit is set again whenever the game has cleared it. Switching off clears it once;
// after that the bit is the game's.
void perfectImpact(bool on) {
  HookState& st = state();
  const uint8_t flags = guest::load8(kPerfectImpactFlags);
  if (on) {
    if (!st.perfectImpact || !(flags & 2)) guest::store8(kPerfectImpactFlags, flags | 2);
  } else if (st.perfectImpact) {
    guest::store8(kPerfectImpactFlags, flags & ~2);
  }
  st.perfectImpact = on;
}

// A counter one below what it was is a power shot spent: it is given back.
void powerShots(bool on, bool overlay) {
  uint8_t* remembered = state().powerShots;
  for (uint32_t k = 0; k < 4; ++k) {
    // Forgotten outside the course, so the first count read in the next one is only remembered.
    if (!overlay) {
      remembered[k] = 0;
      continue;
    }
    const uint8_t now = guest::load8(kPowerShots[k]);
    // Remembered 5 and now 4 writes 5 back. Other readings become the new count, also while the
    // cheat is off, so shots spent earlier are not returned when it is turned on.
    if (on && remembered[k] != 0 && now == remembered[k] - 1) {
      guest::store8(kPowerShots[k], remembered[k]);
    } else {
      remembered[k] = now;
    }
  }
}

void ballCheats(const Settings& config, uint32_t h, uint32_t i) {
  if (settingLoad(config.z_to_hole) && (guest::load8(kPadButtons) & 0x10)) {
    const uint32_t flight = guest::load32(i + 0x134);
    if (flight == 2 || flight == 3) {
      for (uint32_t w = 0; w < 3; ++w) {
        guest::store32(i + 0x184 + 4 * w, guest::load32(kHolePosition + 4 * w));
        guest::store32(i + 0x138 + 4 * w, 0);
      }
    }
  }
  if (settingLoad(config.one_stroke) && guest::load8(i + 0x1BC) >= 2) guest::store8(i + 0x1BC, 1);
  if (settingLoad(config.fairway_lie)) {
    const uint16_t lie = guest::load16(i + 0xE2);
    if (lie == 3 || lie == 4 || lie == 10) guest::store16(i + 0xE2, 1);
  }
  if (settingLoad(config.infinite_mulligans)) guest::store8(h + 0x5201, 99);
  if (settingLoad(config.max_coins) && guest::load16(i + 2) != 999) guest::store16(i + 2, 999);
}

void cheats(bool overlay) {
  const Settings& config = settings();
  const Records records = overlay ? findRecords() : Records{};
  // This and powerShots are called even when their cheats are off, because they still have state
  // to undo or follow.
  perfectImpact(settingLoad(config.perfect_impact) && overlay && records.player);
  powerShots(settingLoad(config.infinite_power_shots), overlay);
  if (overlay && settingLoad(config.no_wind)) guest::store32(kWind, 0);
  if (overlay && records.i != 0) ballCheats(config, records.h, records.i);
  if (settingLoad(config.unlock_all)) guest::store32(kUnlocks, 0xFFFFFFFF);
}

}  // namespace

void applyGamePatches() {
  const bool overlay = isCourseOverlayLoaded();
  wideCamera(overlay);
  cheats(overlay);
}

void skipIntroMovie() {
  HookState& st = state();
  if (st.introDone) return;
  const uint32_t frame = st.movieFrames++;
  if (frame == 0) {
    const GameHookSwitches& s = hookSwitches();
    // Decided on the first movie frame alone. PSQT_SKIP_INTRO, when set, overrides the skip_logos
    // setting, so "0" keeps the movie.
    const bool wanted = s.skipIntro || (settingLoad(settings().skip_logos) && !s.skipIntroSet && !s.inputSet);
    if (gxFrameCount.load() > kIntroDecisionFrames || !wanted) st.introDone = true;
    return;
  }
  // The first test also keeps the unsigned subtraction from wrapping. Presses fall on frames 29,
  // 44, 59 and so on, the 24th on frame 374.
  if (frame < kFirstPress || (frame - kFirstPress) % kPressEvery != 0) return;
  holdStartFor(kStartHoldFrames);
  logMessage(kLogInfo, "skip intro: Start pressed in the opening movie (movie frame %d)", static_cast<int>(frame));
  if (++st.startPresses >= kPresses) st.introDone = true;
}
