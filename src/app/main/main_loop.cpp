/*
 * Runs the game's presentation loop on one thread. A pass pumps events, polls hotkeys and input,
 * takes a recorded frame from the bridge and presents it once or, with interpolation, several
 * times. The first present acknowledges the frame, or holds it while the menu is open so that the
 * next pass draws it again. Metadata of the previous and the current frame is kept side by side,
 * because in-between pictures are worked out from both. Times measured around each present feed
 * the logs and the guard that lowers the interpolation factor when presents cost too much.
 */
#include "app/main/main_loop.h"

#include <SDL3/SDL_video.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/main/frame_cpu.h"
#include "app/main/frame_pacing.h"
#include "app/main/loop_diagnostics.h"
#include "app/main/main_services.h"
#include "app/main/startup_phases.h"
#include "app/main/switches.h"
#include "app/settings.h"
#include "gx/bridge.h"
#include "gx/frame_interpolation.h"
#include "gx/game_hooks.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "online/discord.h"
#include "online/update_check.h"
#include "online/update_install.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/time_base.h"
#include "runtime/vi.h"
#include "ui/active_gamepad.h"
#include "ui/frame_shots.h"
#include "ui/menu.h"
#include "ui/notice.h"
#include "ui/screenshots.h"

namespace {

// Bounds the wait for a new frame, so events and hotkeys are still served while the game delivers
// none.
constexpr int64_t kTakeWaitMs = 8;
// Pacing is skipped while the menu is open and a held frame needs no wait, so this sleep keeps the
// loop from spinning.
constexpr auto kMenuSleep = std::chrono::milliseconds(12);
constexpr int64_t kFpsWindowNs = 500'000'000;
constexpr int64_t kAutoFactorPeriodNs = 2'000'000'000;

// The loop's switches, read once.
struct LoopSwitches {
  std::optional<int64_t> interp = integerSwitch("PSQT_INTERP").value;
  std::optional<double> forceAlpha =
      decimalSwitch("PSQT_INTERP_FORCE_ALPHA", -kMaxSwitchFloat, kMaxSwitchFloat).value;
  bool emptyFrames = switchSet("PSQT_EMPTY_FRAMES");
  bool noTickPacing = switchSet("PSQT_NO_TICK_PACING");
  bool perf = switchSet("PSQT_PERF");
  bool memWatch = switchSet("PSQT_MEMWATCH");
  bool autoInstall = switchSet("PSQT_UPDATE_AUTOINSTALL");
  std::optional<int64_t> postAtNs = postProcessingAt();
  std::optional<int64_t> menuAtNs = switchSecondsNs("PSQT_MENU_AT");
  // On unless the switch is 0: an unset switch counts as 1.
  bool guard = integerSwitch("PSQT_INTERP_GUARD").value.value_or(1) != 0;
};
const LoopSwitches& loopSwitches() {
  static const LoopSwitches s;
  return s;
}

// Outside the class because presentsPerFrame, a free function, reads the cap that endIteration
// adjusts.
InterpolationGuard g_guard;

void toggleHud() {
  const bool hidden = !settings().hide_hud;
  settingStore(settings().hide_hud, hidden);  // the bridge reads it on the game thread
  saveSettings();
  ui::showNotice(hidden ? "HUD hidden (F9 shows it)" : "HUD shown", 3.0);
}

// The factor is cached for two seconds, so the display is not queried on each pass and a move to
// another display is noticed at the next evaluation. A zero evaluatedAt means nothing has been
// evaluated yet.
uint32_t autoInterpolationFactor() {
  static uint32_t factor = 1;
  static int64_t evaluatedAt = 0;
  const int64_t now = guest::steadyNowNs();
  if (evaluatedAt != 0 && now - evaluatedAt < kAutoFactorPeriodNs) return factor;
  evaluatedAt = now;
  float hz = 0;
  if (SDL_Window* window = kestrel_get_sdl_window()) {
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window)))
      hz = mode->refresh_rate;
  }
  // Without a window or a display mode, hz is still 0 here.
  factor = refreshRateFactor(hz);
  return factor;
}

// The frame shown this iteration, and how it came.
struct Shown {
  bool haveFrame = false;
  // Implies haveFrame. A held frame sets haveFrame alone, which keeps it out of interpolation, the
  // shots and the swap of metadata.
  bool newFrame = false;
  bool menuOpen = false;
};

class MainLoop {
 public:
  void run() {
    fpsSince_ = guest::steadyNowNs();
    // The quit request is tested between passes, so one made from the menu lets the current pass
    // finish.
    while (!quitRequested() && iterate()) {
    }
    if (loopSwitches().perf) perf_.logRun();
  }

 private:
  // One iteration; false when a quit event ended the loop.
  bool iterate();
  bool pumpEvents();
  void timedActions();
  void present(uint32_t i, uint32_t presents, const Shown& shown, int64_t offset, uint64_t shotFrame);
  void pace(uint32_t i, uint32_t presents, int64_t offset);
  void endIteration(const Shown& shown, uint32_t kPrime, bool interpolated);

  // Keeps its content while held_ is set, since a held frame is drawn from it again.
  FrameStream stream_;
  FrameMeta previous_, current_;
  // A frame was taken but not acknowledged; the next pass must show it instead of taking another.
  bool held_ = false;
  // ackCount_ restarts with each frame rate window, while ackedFrames_ runs on and numbers the
  // frame shots.
  uint64_t ackCount_ = 0, ackedFrames_ = 0, iterations_ = 0;
  float fps_ = 0;
  int64_t fpsSince_ = 0;
  // End of the last measured frame's final present; 0 until there is one.
  int64_t lastPresentTime_ = 0;
  int64_t pacingBase_ = 0;
  double arrivalMs_ = 0;
  // Sum over the presents of one pass, without the pacing waits.
  double workMs_ = 0;
  bool firstFrameLogged_ = false;
  bool lastInMatch_ = false;
  // Once-per-run actions.
  bool installStarted_ = false, restarted_ = false, postApplied_ = false, menuOpened_ = false;
  int64_t menuAtBase_ = 0;
  PerfStats perf_;
  KestrelTimings timings_;
  InterpDiagnostics interp_;
  MemWatch memWatch_;
};

bool MainLoop::pumpEvents() { return takeLoopEvents(kestrel_update()); }

void MainLoop::timedActions() {
  const LoopSwitches& s = loopSwitches();
  if (s.autoInstall) {
    if (!installStarted_) {
      const update::Release release = update::checkStatus();
      if (release.state == update::CheckState::Available) {
        update::startInstall(release);
        installStarted_ = true;
      }
    }
    if (!restarted_ && update::installStatus().state == update::InstallState::Installed) {
      // Set before the attempt, so a restart that fails is not tried again on each pass.
      restarted_ = true;
      restartGame();
    }
  }
  if (s.postAtNs && !postApplied_ && delaySinceStartReached(*s.postAtNs)) {
    postApplied_ = true;
    applyPostProcessing();
  }
  if (s.menuAtNs && !menuOpened_) {
    const int64_t now = guest::steadyNowNs();
    // This delay counts from the first pass, whereas the post-processing delay counts from process
    // start.
    if (menuAtBase_ == 0) menuAtBase_ = now;
    if (now - menuAtBase_ > *s.menuAtNs) {
      menuOpened_ = true;
      if (!ui::isMenuOpen()) ui::toggleMenu();
    }
  }
}

bool MainLoop::iterate() {
  if (!pumpEvents()) return false;
  pollHotkeys();
  timedActions();
  updateRenderTarget();
  pollInput();

  Shown shown;
  // Read after the hotkeys and input, which can toggle the menu, then kept for the whole pass so
  // that its presents agree.
  shown.menuOpen = ui::isMenuOpen();
  const uint32_t k = shown.menuOpen ? 1 : presentsPerFrame();
  gxbridge::setInterpolating(k >= 2);
  if (held_) {
    shown.haveFrame = true;
  } else {
    shown.haveFrame = shown.newFrame = gxbridge::takeFrame(stream_, &current_, kTakeWaitMs);
    // Goes back to pumping events without counting a pass. With the menu open the pass continues
    // even without a frame, so the overlay is still drawn.
    if (!shown.haveFrame && !shown.menuOpen) return true;
  }
  if (shown.menuOpen) std::this_thread::sleep_for(kMenuSleep);
  if (shown.newFrame && lastPresentTime_ != 0) arrivalMs_ = (guest::steadyNowNs() - lastPresentTime_) / 1e6;

  const uint32_t kPrime = shown.newFrame && k >= 2 && !shown.menuOpen ? k : 1;
  // The analysis runs only for a new frame with a factor of at least 2. If it returns false, the
  // frame is presented once, as recorded.
  const bool interpolated =
      shown.newFrame && kPrime >= 2 && analyzeInterpolation(previous_, current_, interpolateObjects(), interp_.statsOrNull());
  interp_.check(stream_, current_);
  if (interpolated) interp_.hashBuffers(current_);
  const uint32_t presents = interpolated ? kPrime : 1;
  const int64_t offset = latencyOffset(kPrime, interpolated, current_.eligible == 1);

  // Taken before the presents because the first one raises ackedFrames_; the shots of one frame
  // thus share a number.
  const uint64_t shotFrame = ackedFrames_;
  workMs_ = 0;
  for (uint32_t i = 0; i < presents; ++i) present(i, presents, shown, offset, shotFrame);
  endIteration(shown, kPrime, interpolated);
  return true;
}

void MainLoop::present(uint32_t i, uint32_t presents, const Shown& shown, int64_t offset, uint64_t shotFrame) {
  const LoopSwitches& s = loopSwitches();
  const bool last = i + 1 == presents;
  // Three presents give alphas of 1/3, 2/3 and 1. The last present draws the recorded frame
  // without interpolation, so alpha matters only for the ones before it. A negative forced value
  // is ignored.
  const float alpha = s.forceAlpha && *s.forceAlpha >= 0 ? static_cast<float>(*s.forceAlpha)
                                                          : static_cast<float>(i + 1) / static_cast<float>(presents);
  PresentTimes t;
  t.t0 = guest::steadyNowNs();
  const bool begun = kestrel_begin_frame();
  t.t1 = guest::steadyNowNs();
  const bool shownAnew = shown.newFrame;
  if (begun) {
    if (s.memWatch) memWatch_.before();
    // Order matters: the in-between state is applied before the stream is written and undone only
    // after the FIFO has drained. The next present then starts from the recorded frame again.
    if (!last) applyInterpolation(stream_, current_, alpha);
    if (shown.haveFrame && !s.emptyFrames) GXKestrelWriteCommands(stream_.data(), static_cast<uint32_t>(stream_.size()));
    if (!last && !current_.restoreTail.empty())
      GXKestrelWriteCommands(current_.restoreTail.data(), static_cast<uint32_t>(current_.restoreTail.size()));
    if (shownAnew) last ? ui::captureFrameShot(shotFrame) : ui::captureSubFrameShot(shotFrame, i);
    ui::collectFrameShots();
    if (last && shownAnew) ui::checkPresentShot(shotFrame);
    ui::pollScreenshot();
    ui::drawOverlay(fps_, ackedFrames_);
    kestrel::gx::fifo::drain();
    if (!last) restoreInterpolation(stream_, current_);
    if (s.memWatch) memWatch_.after(iterations_, stream_);
  }
  // Runs even when kestrel_begin_frame failed, so a failed present does not leave the frame
  // unacknowledged. It also comes before the pacing wait and the remaining presents, which
  // therefore do not delay the acknowledgement.
  if (i == 0) {
    if (shown.menuOpen || !shown.haveFrame) {
      held_ = shown.haveFrame;
    } else {
      gxbridge::ackFrame();
      ++ackCount_;
      ++ackedFrames_;
      held_ = false;
    }
    gamePaused.exchange(held_ && shown.menuOpen);
  }
  if (!begun) return;

  const int64_t t2 = guest::steadyNowNs();
  // With vsync on, this wait is left out.
  const bool paced = !shown.menuOpen && shown.haveFrame && !s.noTickPacing && !settings().vsync;
  if (paced) pace(i, presents, offset);
  t.t3 = guest::steadyNowNs();
  kestrel_end_frame();
  t.t4 = guest::steadyNowNs();
  // Leaves out the wait between t2 and t3: 3 ms of drawing, 5 ms of waiting and 1 ms of ending the
  // frame count as 4 ms.
  workMs_ += ((t2 - t.t0) + (t.t4 - t.t3)) / 1e6;
  timings_.add(t);

  const bool measured = !shown.menuOpen && shown.haveFrame;
  if (s.perf && measured) perf_.notePresent(t.t4);
  if (!last) return;
  if (s.perf && measured) {
    perf_.noteFrameShown(t.t4, lastPresentTime_, arrivalMs_, t, stream_.size(),
                         kestrel::gfx::frame_times().surfaceNs.load());
  }
  // Must follow noteFrameShown, which needs the previous frame's time.
  if (measured) lastPresentTime_ = t.t4;
  if (shown.haveFrame) framecpu::noteFrameShown(ackedFrames_);
  timings_.endIteration(iterations_ + 1, s.perf);
  if (shown.haveFrame && !firstFrameLogged_) {
    firstFrameLogged_ = true;
    logMessage(kLogInfo, "first frame presented %.1f ms after start", (t.t4 - processStartTime) / 1e6);
    startup::logPhases(t.t4);
  }
}

void MainLoop::pace(uint32_t i, uint32_t presents, int64_t offset) {
  // Read once per frame, so all its presents are spaced from the same retrace even if that retrace
  // passes meanwhile.
  if (i == 0) pacingBase_ = hw::nextRetraceTime();
  const int64_t target = presentTarget(pacingBase_, offset, i, presents);
  const int64_t before = guest::steadyNowNs();
  const int64_t woke = waitUntil(target);
  // A target that needed no wait is not counted as a pacing error.
  if (loopSwitches().perf && planPacingWait(target - before).wait) perf_.notePacingError(woke - target);
}

void MainLoop::endIteration(const Shown& shown, uint32_t kPrime, bool interpolated) {
  const int64_t now = guest::steadyNowNs();
  if (shown.newFrame) {
    if (interpolated) interp_.compareBuffers(current_);
    // A frame shown without interpolation is noted as 0. When the cap drops, presentsPerFrame
    // picks it up on the next pass.
    if (g_guard.note(interpolated ? kPrime : 0, workMs_, now, loopSwitches().guard)) {
      logMessage(kLogWarn, "frame interpolation: %d presents per frame take %.1f ms; lowered to %d",
                 static_cast<int>(kPrime), workMs_, static_cast<int>(g_guard.cap()));
    }
    interp_.maybeLog(now, kPrime);
    // Makes this frame the reference for the next one and leaves the older metadata to be
    // refilled. It has to come after the checks that read current_.
    previous_.swap(current_);
  }
  if (now - fpsSince_ >= kFpsWindowNs) {
    // Counts acknowledged game frames, not presents, so interpolation does not raise the figure:
    // 30 frames in 0.5 s show as 60.
    fps_ = static_cast<float>(static_cast<double>(ackCount_) / ((now - fpsSince_) / 1e9));
    ackCount_ = 0;
    fpsSince_ = now;
  }
  ++iterations_;
  if (iterations_ % 600 == 0)
    logMessage(kLogInfo, "presented %llu frames", static_cast<unsigned long long>(iterations_));
  const bool inMatch = isCourseOverlayLoaded();
  if (loopSwitches().perf) perf_.maybeLog(now, inMatch);
  discordUpdatePresence(inMatch);
  if (inMatch != lastInMatch_) {
    lastInMatch_ = inMatch;
    logMessage(kLogInfo, "match %s at frame %llu", inMatch ? "on" : "off",
               static_cast<unsigned long long>(iterations_));
  }
}

}  // namespace

bool takeLoopEvents(const KestrelEvent* events) {
  bool quit = false;
  for (const KestrelEvent* e = events; e && e->type != KestrelEvent_None; ++e) {
    if (e->type == KestrelEvent_Exit) {
      // The remaining events are still handled; the quit is reported after the walk.
      quit = true;
      continue;
    }
    if (e->type != KestrelEvent_SDLEvent) continue;
    const SDL_Event& event = e->payload.sdl;
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) ui::takeMenuButton(event.gbutton.which, event.gbutton.button);
    if (event.type != SDL_EVENT_KEY_DOWN) continue;
    // Comes before the repeat test, so a held key also clears the active gamepad.
    ui::clearActiveGamepad();
    const SDL_KeyboardEvent& key = e->payload.sdl.key;
    if (key.repeat) continue;
    takeHotkeyPress(key);
    ui::takeMenuKey(key.scancode);
    if (ui::menuCapturesKeys()) continue;
    if (key.scancode == SDL_SCANCODE_F12) ui::requestScreenshot();
    if (key.scancode == SDL_SCANCODE_F9) toggleHud();
  }
  return !quit;
}

uint32_t presentsPerFrame() {
  const std::optional<int64_t>& forced = loopSwitches().interp;
  const int64_t choice = forced ? *forced : settingLoad(settings().frame_interpolation);
  // The display is consulted only for the automatic choice; other choices pass a factor of 1.
  const uint32_t factor = choice == 1 ? autoInterpolationFactor() : 1;
  return presentsPerFrameFor(choice, factor, fastForwardSpeed.load(), g_guard.cap());
}

bool interpolateObjects() {
  static const std::optional<int64_t> forced = integerSwitch("PSQT_INTERP_OBJECTS").value;
  return forced ? *forced != 0 : settings().interp_objects;
}

void runMainLoop() {
  MainLoop loop;
  loop.run();
}
