// The rules beneath the main loop's services: render scale, resampler, view
// aspect, the game's pad records, fast-forward and the hotkeys' presses.
#include "app/main/main_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/main/main_loop.h"
#include "app/main/switches.h"
#include "app/settings.h"
#include "runtime/main_loop_state.h"
#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace {

// Catches supersampling applied when a scale is set or no height is known.
TEST(MainServices, EffectiveResolutionScale) {
  EXPECT_FLOAT_EQ(effectiveResolutionScale(0, 2, 1440), 6.0f);
  EXPECT_FLOAT_EQ(effectiveResolutionScale(3, 2, 1440), 3.0f);
  EXPECT_FLOAT_EQ(effectiveResolutionScale(0, 1, 1440), 0.0f);
  EXPECT_FLOAT_EQ(effectiveResolutionScale(0, 4, 0), 0.0f);
}

// Catches a render target beyond what the Display page offers (a scale of
// 16 made 13653x7680 for a 1152x648 window: a black window for minutes) or
// beyond the device's largest texture; supersampling keeps the menu's window
// multiples up to the device's limit.
TEST(MainServices, RenderScaleIsCapped) {
  const struct {
    float scale;
    bool supersampling;
    uint32_t maxTexture;
    float used;
  } cases[] = {
      {16, false, 16384, 9},    {9, false, 16384, 9},   {4.5f, false, 16384, 4.5f}, {16, false, 0, 9},
      {16, false, 2048, 4},     {4.2f, false, 2048, 4}, {0, false, 16384, 0},       {6.75f, true, 16384, 6.75f},
      {18, true, 16384, 18},    {40, true, 16384, 16384 / 480.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(cappedRenderScale(c.scale, c.supersampling, c.maxTexture), c.used)
        << c.scale << " " << c.supersampling << " " << c.maxTexture;
}

// Catches auto picking a magnifying filter for a shrink or the reverse.
TEST(MainServices, ResamplerChoice) {
  const KestrelWindowSize big{0, 0, 2560, 1920, 1280, 960, 1};
  const KestrelWindowSize small{0, 0, 640, 480, 1280, 960, 1};
  const KestrelWindowSize same{0, 0, 1280, 960, 1280, 960, 1};
  EXPECT_EQ(chooseResampler(kDownscaleAuto, big), 1u);
  EXPECT_EQ(chooseResampler(kDownscaleAuto, small), 2u);
  EXPECT_EQ(chooseResampler(kDownscaleAuto, same), 0u);
  EXPECT_EQ(chooseResampler(kDownscaleBilinear, big), 0u);
  EXPECT_EQ(chooseResampler(kDownscaleArea, small), 1u);
  EXPECT_EQ(chooseResampler(kDownscaleBicubic, same), 2u);
}

// Catches the 4:3 view following the window, and widescreen without the crop.
TEST(MainServices, ViewAspect) {
  EXPECT_FLOAT_EQ(viewAspect(false, 1920, 1080, 0.9f), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(viewAspect(true, 1920, 1080, 1.0f), 16.0f / 9.0f);
  EXPECT_FLOAT_EQ(viewAspect(true, 1920, 1080, 0.9f), 16.0f / 9.0f * 0.9f);
  EXPECT_FLOAT_EQ(viewAspect(true, 0, 0, 1.0f), 4.0f / 3.0f);
}

// Catches the menu's hold letting input through or dropping the connection
// state, and a missing port reaching the game as connected.
TEST(MainServices, GamePadStatus) {
  const HostPadStatus pressed{PAD_BUTTON_A, 10, -20, 30, -40, 50, 60, 70, 80, 0, 0, 0x2000};
  const hle::PADStatus live = gamePadStatus(pressed, false);
  EXPECT_EQ(live.button, PAD_BUTTON_A);
  EXPECT_EQ(live.stickY, -20);
  EXPECT_EQ(live.analogB, 80);
  const hle::PADStatus held = gamePadStatus(pressed, true);
  EXPECT_EQ(held.button, 0);
  EXPECT_EQ(held.stickX, 0);
  EXPECT_EQ(held.triggerR, 0);
  EXPECT_EQ(held.err, 0);
  HostPadStatus missing{};
  missing.err = -1;
  const hle::PADStatus none = gamePadStatus(missing, false);
  EXPECT_EQ(none.err, -1);
  EXPECT_EQ(none.button, 0);
}

// Catches hold mode surviving a release or the menu, and toggle mode losing
// its state while the menu is open.
TEST(MainServices, FastForward) {
  FastForward hold;
  EXPECT_EQ(hold.update(true, false, false, false, 3), 3u);
  EXPECT_EQ(hold.update(true, false, false, true, 3), 1u);   // menu opened while held
  EXPECT_EQ(hold.update(false, false, false, false, 3), 1u);
  EXPECT_EQ(hold.update(false, true, false, false, 3), 3u);  // a tap: one pass
  EXPECT_EQ(hold.update(false, false, false, false, 3), 1u);

  FastForward toggle;
  EXPECT_EQ(toggle.update(true, true, true, false, 5), 5u);
  EXPECT_EQ(toggle.update(false, false, true, false, 5), 5u);
  EXPECT_EQ(toggle.update(false, false, true, true, 5), 1u);  // menu open: shown as 1
  EXPECT_EQ(toggle.update(false, false, true, false, 5), 5u);  // and back when it closes
  EXPECT_EQ(toggle.update(true, false, true, false, 5), 1u);   // the pad's button
  EXPECT_EQ(toggle.update(true, false, true, false, 5), 1u);   // held: one press, one flip
  EXPECT_EQ(toggle.update(false, true, true, false, 5), 5u);   // a tap let go before the pass
}

SDL_KeyboardEvent pressOf(SDL_Scancode code, SDL_Keymod mod = SDL_KMOD_NONE) {
  SDL_KeyboardEvent key{};
  key.type = SDL_EVENT_KEY_DOWN;
  key.scancode = code;
  key.mod = mod;
  key.down = true;
  return key;
}

// Catches hotkey taps lost when the key is down and up again within one pass
// of the loop (read from the keyboard's state once per pass, 2 of 10 Esc taps
// toggled the menu at 12-18 frames/s): each press acts, whether or not the
// key is still down; and Esc still leaves a key capture alone.
TEST(MainServices, HotkeyTapsWithinOnePassAct) {
  ui::detail::resetMenu();
  takeHotkeyPress(pressOf(SDL_SCANCODE_ESCAPE));
  pollHotkeys();
  EXPECT_TRUE(ui::isMenuOpen());
  ui::menuState().keyRebindRow = 0;
  takeHotkeyPress(pressOf(SDL_SCANCODE_ESCAPE));
  EXPECT_TRUE(ui::isMenuOpen()) << "Esc belongs to the key capture";
  ui::menuState().keyRebindRow = -1;
  takeHotkeyPress(pressOf(SDL_SCANCODE_F1));
  pollHotkeys();
  EXPECT_FALSE(ui::isMenuOpen());

  Settings& set = settings();
  const Settings saved = set;
  set.fast_forward_toggle = true;
  set.fast_forward = 4;
  takeHotkeyPress(pressOf(SDL_SCANCODE_TAB));
  pollHotkeys();
  EXPECT_EQ(fastForwardSpeed.load(), 4u);
  pollHotkeys();
  EXPECT_EQ(fastForwardSpeed.load(), 4u) << "one tap, one flip";
  takeHotkeyPress(pressOf(SDL_SCANCODE_TAB));
  pollHotkeys();
  EXPECT_EQ(fastForwardSpeed.load(), 1u);

  // Without a window the full screen reads as off: each toggle asks for it on.
  set.fullscreen = false;
  takeHotkeyPress(pressOf(SDL_SCANCODE_F11));
  EXPECT_TRUE(set.fullscreen);
  set.fullscreen = false;
  takeHotkeyPress(pressOf(SDL_SCANCODE_RETURN));
  EXPECT_FALSE(set.fullscreen) << "Enter alone";
  takeHotkeyPress(pressOf(SDL_SCANCODE_RETURN, SDL_KMOD_RALT));
  EXPECT_TRUE(set.fullscreen);
  set = saved;
  fastForwardSpeed.store(1);
  ui::detail::resetMenu();
}

// Catches a seconds switch whose value overflows once counted in nanoseconds
// (a delay that wraps to the past, or undefined behaviour), or that is taken
// without a word in the log.
TEST(MainServices, SecondsSwitchesRefuseWhatTheClockCannotCount) {
  const struct {
    const char* value;
    std::optional<int64_t> ns;
    bool warned;
  } cases[] = {
      {"5", 5'000'000'000, false},
      {"0", 0, false},
      {"9223372036", 9'223'372'036'000'000'000, false},
      {"9223372037", std::nullopt, true},
      {"99999999999999999999999", std::nullopt, true},
      {"-1", std::nullopt, true},
      {"-9223372037", std::nullopt, true},
      {"soon", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    setenv("PSQT_TEST_AT", c.value, 1);
    std::optional<int64_t> ns;
    const std::string log = qvtest::captureLog([&] { ns = switchSecondsNs("PSQT_TEST_AT"); });
    EXPECT_EQ(ns, c.ns) << c.value;
    EXPECT_EQ(log.find("PSQT_TEST_AT: ") != std::string::npos, c.warned) << c.value << ": " << log;
  }
  unsetenv("PSQT_TEST_AT");
  EXPECT_EQ(switchSecondsNs("PSQT_TEST_AT"), std::nullopt);
}

// Catches PSQT_POST_AT read apart by the main loop and by the post-processing
// settings, each warning about a refused value: one value, one warning. In a
// fresh process, since each switch is read on first use only.
TEST(MainServices, PostProcessingDelayIsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSQT_POST_AT", "-1", 1);
        const std::string log = qvtest::captureLog([] {
          presentsPerFrame();
          applyPostProcessing();
        });
        std::fprintf(stderr, "warnings: %zu\n", qvtest::countOf(log, "PSQT_POST_AT: "));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "warnings: 1\n");
}

}  // namespace
