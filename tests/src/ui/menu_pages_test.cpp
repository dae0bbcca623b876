// The settings window's pages: page cycling and the start-up tab, the edits
// that reach settings.ini once per changed window and the callbacks they
// call, the Display page's rules, and binding capture on the Controls page.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "kestrel/config.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/input/pad.h"
#include "online/update_check.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/fsync_spy.h"
#include "tests/support/loopback_http.h"
#include "tests/support/menu_frame.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/virtual_gamepad.h"
#include "ui/menu.h"
#include "ui/menu_pages.h"
#include "ui/menu_state.h"

namespace {

using namespace ui;

constexpr uint16_t kPadL = 0x0040, kPadR = 0x0020, kPadA = 0x0100, kPadB = 0x0200, kPadZ = 0x0010,
                   kPadStart = 0x1000;

// What the window's callbacks were asked to do.
struct Calls {
  std::vector<float> volumes;
  int postProcessing = 0;
  int display = 0;
  std::vector<std::string> discAnswers;  // answered in order; "ok" stores a disc
};
Calls g_calls;

MenuCallbacks recordingCallbacks() {
  MenuCallbacks c{};
  c.setAudioVolume = [](float gain) { g_calls.volumes.push_back(gain); };
  c.applyPostProcessing = [] { ++g_calls.postProcessing; };
  c.applyDisplaySettings = [] { ++g_calls.display; };
  c.changeDisc = [](std::string& message) {
    if (g_calls.discAnswers.empty()) return false;
    const std::string answer = g_calls.discAnswers.front();
    g_calls.discAnswers.erase(g_calls.discAnswers.begin());
    if (answer == "ok") return true;
    message = answer;
    return false;
  };
  return c;
}

// The open menu with callbacks that record what they were asked.
class MenuPages : public qvtest::MenuFrame {
 protected:
  void SetUp() override {
    MenuFrame::SetUp();
    g_calls = {};
    openMenu(recordingCallbacks());
  }
  size_t saves() const {
    const std::string path = (dir_ / "settings.ini").string();
    // Each write syncs its temporary file beside settings.ini once.
    size_t count = 0;
    for (const std::string& synced : qvtest::syncedPaths()) count += synced.rfind(path + ".tmp-", 0) == 0;
    return count;
  }
  std::string file() const { return qvtest::readText(dir_ / "settings.ini"); }
};

// Catches L and R that stop at the ends instead of wrapping.
TEST_F(MenuPages, LAndRCycleThroughThePages) {
  menuState().newPresses = kPadL;
  present();
  EXPECT_EQ(menuState().page, kPageAbout);
  menuState().newPresses = kPadR;
  present();
  EXPECT_EQ(menuState().page, kPageDisplay);
}

// Catches a start-up tab applied on every draw (pages could never change) or
// matched without case.
TEST_F(MenuPages, MenuTabOpensItsPageOnce) {
  setenv("PSQT_MENU_TAB", "Audio", 1);
  present();
  EXPECT_EQ(menuState().page, kPageAudio);
  menuState().newPresses = kPadR;
  present();
  present();
  EXPECT_EQ(menuState().page, kPageControls);

  detail::resetMenu();
  toggleMenu();
  setenv("PSQT_MENU_TAB", "audio", 1);
  present();
  EXPECT_EQ(menuState().page, kPageDisplay);
}

// Catches Backspace that throws the focus back to the page list while the
// player types into a slider, and B that never does.
TEST_F(MenuPages, BackReturnsToThePageListOnlyWhenNothingIsActive) {
  openPage(kPageAudio);
  EXPECT_FALSE(ImGui::IsAnyItemActive()) << "the focus alone starts no edit";
  tap(ImGuiKey_Enter);  // the focused volume slider takes typed text
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  tap(ImGuiKey_Backspace);
  EXPECT_TRUE(ImGui::IsAnyItemActive());
  EXPECT_NE(navWindow().find("##content"), std::string::npos) << navWindow();
  tap(ImGuiKey_Escape);
  ASSERT_FALSE(ImGui::IsAnyItemActive());
  menuState().newPresses = kPadB;
  present();
  present();
  EXPECT_NE(navWindow().find("##sections"), std::string::npos) << navWindow();
}

// Catches the pad's B landing the focus on the page list's frame instead of
// its selected entry (ImGui's Escape leaving the list again), which leaves
// A with nothing to select.
TEST_F(MenuPages, PadBPutsTheFocusOnTheSelectedEntry) {
  openPage(kPageAudio);
  padTap(kPadB);
  EXPECT_NE(navWindow().find("##sections"), std::string::npos) << navWindow();
  padTap(kPadA);
  EXPECT_EQ(menuState().page, kPageAudio);
  EXPECT_NE(navWindow().find("##content"), std::string::npos) << "A went back into the page: " << navWindow();
}

// Catches the page list's cursor left on the old entry after paging with L
// or R (drawn next to the red selected one): A then opened that entry,
// usually Display, instead of the page shown.
TEST_F(MenuPages, PagingWithLAndRTakesTheCursorAlong) {
  present();
  present();
  EXPECT_NE(navWindow().find("##sections"), std::string::npos) << navWindow();
  menuState().newPresses = kPadR;
  present();
  menuState().newPresses = kPadR;
  present();
  ASSERT_EQ(menuState().page, kPageCheats);
  padTap(kPadA);
  EXPECT_EQ(menuState().page, kPageCheats);
  EXPECT_NE(navWindow().find("##content"), std::string::npos) << "A opened the page: " << navWindow();
}

// Catches the keys that the footer names for "section" (the keys bound to
// the pad's L and R, Q and E at first) doing nothing: while the menu has
// keyboard navigation ImGui holds the keyboard, so the pad never sees them.
// Other keys, and keys taken by a capture, change no page.
TEST_F(MenuPages, KeysBoundToLAndRChangeThePage) {
  namespace pad = kestrel::pad;
  pad::PADSetKeyboardActive(0, true);
  pad::PADSetKeyButtonBinding(0, {SDL_SCANCODE_Q, kPadL});
  pad::PADSetKeyButtonBinding(0, {SDL_SCANCODE_E, kPadR});
  present();
  takeMenuKey(SDL_SCANCODE_E);
  present();
  EXPECT_EQ(menuState().page, kPageGame);
  takeMenuKey(SDL_SCANCODE_Q);
  present();
  takeMenuKey(SDL_SCANCODE_Q);
  present();
  EXPECT_EQ(menuState().page, kPageAbout);
  takeMenuKey(SDL_SCANCODE_W);
  present();
  EXPECT_EQ(menuState().page, kPageAbout);
  openPage(kPageControls);
  menuState().keyRebindRow = 0;
  takeMenuKey(SDL_SCANCODE_E);
  present();
  EXPECT_EQ(menuState().page, kPageControls) << "E is the key being captured";
  pad::PADSetKeyButtonBinding(0, {-1, kPadL});
  pad::PADSetKeyButtonBinding(0, {-1, kPadR});
  pad::PADSetKeyboardActive(0, false);
}

// Catches a binding capture that outlives the menu or its page: after
// "Resume" the next key, the F1 that opened the menu again, was taken as the
// new binding and saved; and while a capture waited on another page, Esc
// and F1 no longer closed the menu. Each way of leaving ends both captures
// (the pad's Start+Z only the key capture: the pad is the gamepad capture's).
TEST_F(MenuPages, CapturesEndWhenTheMenuClosesOrThePageChanges) {
  const auto capture = [](bool gamepad) {
    openPage(kPageControls);
    MenuState& s = menuState();
    s.keyRebindRow = 100;
    s.buttonCaptureState = gamepad ? 2 : 0;
    s.captureStart = ImGui::GetTime();
    present();
    return s.keyRebindRow == 100 && s.buttonCaptureState == (gamepad ? 2 : 0) && menuCapturesEscape();
  };
  const std::array<int8_t, 4> still{};
  const struct {
    const char* way;
    bool gamepad;
    std::function<void()> leave;
    bool open;
  } ways[] = {
      {"Resume", true, [] { activate("##settings", "Resume"); }, false},
      {"Esc or F1", true, [] { toggleMenu(); }, false},
      {"a pad's Start+Z", false,
       [&] {
         std::array<uint16_t, 4> buttons{};
         buttons[3] = kPadStart | kPadZ;
         feedMenuPadInput(buttons.data(), still.data(), still.data());
         buttons[3] = 0;
         feedMenuPadInput(buttons.data(), still.data(), still.data());
       },
       false},
      {"R", true, [] { menuState().newPresses = kPadR; present(); }, true},
      {"a page of the list", true, [] { activate("##sections", "Audio"); }, true},
  };
  for (const auto& w : ways) {
    if (!isMenuOpen()) toggleMenu();
    ASSERT_TRUE(capture(w.gamepad)) << w.way;
    w.leave();
    EXPECT_EQ(isMenuOpen(), w.open) << w.way;
    EXPECT_EQ(menuState().keyRebindRow, -1) << w.way;
    EXPECT_EQ(menuState().buttonCaptureState, 0) << w.way;
    EXPECT_FALSE(menuCapturesEscape()) << w.way << ": Esc and F1 close the menu again";
  }
}

// Catches a volume that is stored but not heard, a mute that is not
// silence, and a window that saves for every control or frame.
TEST_F(MenuPages, AudioEditsSaveOnceAndSetTheVolume) {
  openPage(kPageAudio);
  tap(ImGuiKey_Enter);
  qvtest::clearSyncedPaths();
  type("35");  // both digits in one frame: one change of the window
  EXPECT_EQ(saves(), 1u);
  tap(ImGuiKey_Enter);
  EXPECT_EQ(settings().volume, 35);
  ASSERT_FALSE(g_calls.volumes.empty());
  EXPECT_FLOAT_EQ(g_calls.volumes.back(), 0.35f);
  EXPECT_NE(file().find("volume = 35"), std::string::npos) << file();
  const size_t afterVolume = saves();
  EXPECT_EQ(afterVolume, 1u) << "Enter changes nothing more";
  for (int i = 0; i < 5; ++i) present();
  EXPECT_EQ(saves(), afterVolume) << "frames without a change write nothing";

  tap(ImGuiKey_DownArrow);  // to Mute
  tap(ImGuiKey_Space);
  EXPECT_TRUE(settings().mute);
  EXPECT_FLOAT_EQ(g_calls.volumes.back(), 0.0f);
  EXPECT_EQ(saves(), afterVolume + 1);
}

// Catches "Reset colour" saving once per setting (or touching sharpening)
// and post-processing not applied.
TEST_F(MenuPages, ResetColourIsOneChangeOfTheWindow) {
  Settings& s = settings();
  s.brightness = 10;
  s.contrast = 60;
  s.gamma = 150;
  s.saturation = 0;
  s.sharpen = 40;
  menuState().page = kPageDisplay;
  present();
  ASSERT_NE(findWindow("##content"), nullptr);
  qvtest::clearSyncedPaths();
  activate("##content", "Reset colour");
  EXPECT_EQ(s.brightness, 0);
  EXPECT_EQ(s.contrast, 100);
  EXPECT_EQ(s.gamma, 100);
  EXPECT_EQ(s.saturation, 100);
  EXPECT_EQ(s.sharpen, 40);
  EXPECT_GE(g_calls.postProcessing, 1);
  EXPECT_EQ(saves(), 1u);
}

// Catches the stored ID overwriting what the player types, and a typed ID
// that is not stored when the field is left with Enter.
TEST_F(MenuPages, ApplicationIdIsStoredWhenCommitted) {
  settings().discord_client_id = "111";
  openPage(kPageGame);
  ImGuiWindow* content = ImGui::GetCurrentContext()->NavWindow;
  ASSERT_NE(content, nullptr);
  ImGui::SetFocusID(content->GetID("Application ID"), content);
  ImGui::ActivateItemByID(content->GetID("Application ID"));
  present();
  present();
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  tap(ImGuiKey_A);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  type("42x7");  // letters are filtered out
  settings().discord_client_id = "999";  // a change from elsewhere meanwhile
  present();
  qvtest::clearSyncedPaths();
  tap(ImGuiKey_Enter);
  EXPECT_EQ(settings().discord_client_id, "427");
  EXPECT_NE(file().find("427"), std::string::npos) << file();
  EXPECT_EQ(saves(), 1u);
}

// Catches a cancelled disc dialog that wipes the error the player has not
// read yet, and a stored disc that leaves the old error up.
TEST_F(MenuPages, CancelledDiscDialogKeepsTheEarlierError) {
  g_calls.discAnswers = {"not a disc image", "", "ok"};
  openPage(kPageDisc);
  const auto chooseOnce = [] { tap(ImGuiKey_Space); };
  chooseOnce();
  EXPECT_EQ(detail::discPageError(), "not a disc image");
  chooseOnce();
  EXPECT_EQ(detail::discPageError(), "not a disc image");
  chooseOnce();
  EXPECT_EQ(detail::discPageError(), "");
  EXPECT_TRUE(g_calls.discAnswers.empty());
}

// Catches presets beyond the GPU's texture size being offered, a scale
// without a preset shown as a wrong preset, and a choice stored in the
// wrong pair of settings.
TEST(DisplayPageRules, ResolutionPresets) {
  auto find = [](const char* name) {
    for (int i = 0; i < kResolutionPresetCount; ++i)
      if (std::string(kResolutionPresets[i].name) == name) return i;
    return -1;
  };
  EXPECT_FALSE(resolutionPresetOffered(find("4320p (9x)"), 4096));
  EXPECT_TRUE(resolutionPresetOffered(find("3840p (8x)"), 4096));
  EXPECT_TRUE(resolutionPresetOffered(find("4320p (9x)"), 0)) << "an unknown limit hides nothing";
  EXPECT_TRUE(resolutionPresetOffered(find("Window x4 (supersampling)"), 1024));

  EXPECT_EQ(currentResolutionPreset(2.5f, 1), -1);
  EXPECT_EQ(resolutionPreview(2.5f, 1), "1200p (2.5x)");
  EXPECT_EQ(resolutionPreview(0.0f, 3), "Window x3 (supersampling)");
  EXPECT_EQ(currentResolutionPreset(0.0f, 1), find("Match window"));
  EXPECT_EQ(currentResolutionPreset(4.5f, 1), find("2160p (4.5x)"));

  Settings& s = settings();
  s = Settings{};
  chooseResolutionPreset(find("Window x3 (supersampling)"));
  EXPECT_EQ(s.resolution_scale, 0.0f);
  EXPECT_EQ(s.ssaa, 3u);
  chooseResolutionPreset(find("960p (2x)"));
  EXPECT_EQ(s.resolution_scale, 2.0f);
  EXPECT_EQ(s.ssaa, 1u);
  s = Settings{};
}

// Catches the automatic factor computed from a wrong rate or the latency
// from the wrong factor.
TEST(DisplayPageRules, InterpolationLine) {
  EXPECT_EQ(interpolationLine(1, 60, false), "Display 60 Hz: Auto stays off below 120 Hz.");
  EXPECT_EQ(interpolationLine(1, 144, false), "Display 144 Hz: 2 pictures per game frame, 3D +8.3 ms.");
  EXPECT_EQ(interpolationLine(4, 60, true),
            "Display 60 Hz: 4 pictures per game frame, 3D +12.5 ms. Best with VSync off on a VRR display.");
  EXPECT_EQ(interpolationLine(1, 600, false), "Display 600 Hz: 4 pictures per game frame, 3D +12.5 ms.");
}

// Vertices of the settings window in `colour`.
int settingsVertices(ImU32 colour) {
  const ImGuiWindow* window = ImGui::FindWindowByName("##settings");
  if (window == nullptr) return 0;
  int count = 0;
  for (const ImDrawVert& v : window->DrawList->VtxBuffer) count += v.col == colour;
  return count;
}

// Catches an update check whose news never reaches the footer: with a newer
// release published the first button turns its own colour.
// The update check runs on a thread of its own: a suite of the race stage.
class MenuUpdateButton : public MenuPages {};

TEST_F(MenuUpdateButton, TurnsWhenAReleaseIsAvailable) {
  const ImU32 highlight = ImGui::GetColorU32(ImVec4(0.55f, 0.42f, 0.08f, 1.0f));
  present();
  EXPECT_EQ(settingsVertices(highlight), 0);
  qvtest::LoopbackHttpServer service([](const qvtest::HttpRequest&) {
    qvtest::HttpReply reply;
    reply.body = R"({"tag_name":"v99.0.0"})";
    return reply;
  });
  setenv("PSQT_UPDATE_API", service.url().c_str(), 1);
  update::startCheck();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (update::checkStatus().state == update::CheckState::Checking && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  unsetenv("PSQT_UPDATE_API");
  ASSERT_EQ(update::checkStatus().state, update::CheckState::Available) << update::checkStatus().error;
  present();
  EXPECT_GE(settingsVertices(highlight), 4);
}

// Catches the footer button that does not follow the update check.
TEST(MenuWindowRules, UpdateButtonFollowsTheCheck) {
  for (int state = 0; state <= 5; ++state) {
    const UpdateButtonLook look = updateButtonLook(state);
    EXPECT_EQ(std::string(look.label), state == update::CheckState::Available ? "Update available" : "Update");
    EXPECT_EQ(look.highlighted, state == update::CheckState::Available);
  }
}

constexpr int kScanD = 7, kScanG = 10, kScanEnter = 40, kScanEscape = 41;

int32_t keyFor(uint32_t bit) {
  uint32_t count = 0;
  const PADKeyButtonBinding* b = kestrel::pad::PADGetKeyButtonBindings(0, &count);
  for (uint32_t i = 0; b != nullptr && i < count; ++i)
    if (b[i].pad_button == bit) return b[i].key;
  return -100;
}

int rowOf(uint32_t bit) {
  uint32_t count = 0;
  const PADKeyButtonBinding* b = kestrel::pad::PADGetKeyButtonBindings(0, &count);
  for (uint32_t i = 0; b != nullptr && i < count; ++i)
    if (b[i].pad_button == bit) return static_cast<int>(i);
  return -1;
}

// Catches the key that pressed "Change" taken as the binding, Esc bound
// instead of cancelling, two keys pressed in one frame bound to the higher
// scancode or to the one pressed last, and a binding that is not saved to the
// keyboard-binding file.
// PAD state is the process's, so the child keeps it away from the other tests.
TEST(BindingCapture, KeysAreTakenFromPressesAfterTheCaptureBegan) {
  qvtest::TempDir config;
  const qvtest::ChildResult child = qvtest::runInChild([&]() -> std::string {
    const std::string folder = config.path().string();
    kestrel::library_config().configPath = folder.c_str();
    kestrel::pad::PADInit();
    kestrel::pad::PADSetKeyboardActive(0, true);
    detail::resetMenu();
    toggleMenu();
    const int row = rowOf(kPadA);
    if (row < 0) return "no keyboard bindings";
    const int32_t before = keyFor(kPadA);
    MenuState& s = menuState();
    takeMenuKey(kScanEnter);  // pressed "Change", which starts the capture afterwards
    s.keyRebindRow = row;
    runKeyRebind();
    if (s.keyRebindRow != row || keyFor(kPadA) != before) return "bound the key that started the capture";
    if (!menuCapturesEscape() || !menuCapturesKeys()) return "capture not reported";
    takeMenuKey(kScanEscape);
    runKeyRebind();
    if (s.keyRebindRow != -1 || keyFor(kPadA) != before) return "Esc did not cancel";
    if (std::filesystem::exists(config / "keyboard_bindings.dat")) return "saved on cancel";

    // Two keys in one frame, in either order: the lower scancode.
    for (const auto& [first, second] : {std::pair{kScanG, kScanD}, std::pair{kScanD, kScanG}}) {
      kestrel::pad::PADRestoreDefaultKeyBindings(0);
      s.keyRebindRow = row;
      takeMenuKey(first);
      takeMenuKey(second);
      runKeyRebind();
      if (keyFor(kPadA) != kScanD) {
        return "keys " + std::to_string(first) + ", " + std::to_string(second) + ": bound " +
               std::to_string(keyFor(kPadA));
      }
      if (s.keyRebindRow != -1) return "capture still running";
    }
    if (!std::filesystem::exists(config / "keyboard_bindings.dat")) return "not saved";
    return "ok";
  });
  EXPECT_EQ(child.output, "ok") << child.log;
}

// Catches key taps lost by a capture that read the keyboard's state once per
// frame: a key pressed and let go before the page was drawn (as remote
// desktops, key mappers and on-screen keyboards send them) was not taken, and
// a lost Esc left the capture to bind the next key, often F1.
TEST_F(MenuPages, KeyCaptureTakesTaps) {
  namespace pad = kestrel::pad;
  pad::PADSetKeyboardActive(0, true);
  openPage(kPageControls);
  const int row = rowOf(kPadA);
  ASSERT_GE(row, 0);
  const int32_t before = keyFor(kPadA);
  MenuState& s = menuState();
  s.keyRebindRow = row;  // as "Change" starts it
  present();
  takeMenuKey(kScanEscape);  // down and up again before the next draw
  present();
  EXPECT_EQ(s.keyRebindRow, -1) << "Esc did not cancel";
  EXPECT_TRUE(isMenuOpen());
  EXPECT_EQ(keyFor(kPadA), before);

  s.keyRebindRow = row;
  present();
  takeMenuKey(kScanG);
  present();
  EXPECT_EQ(keyFor(kPadA), kScanG);
  EXPECT_EQ(s.keyRebindRow, -1);
  pad::PADRestoreDefaultKeyBindings(0);
  pad::PADSetKeyboardActive(0, false);
}

// Catches a key taken by the capture pressing "Change" again: with the
// keyboard's focus on it, the Enter being bound started a new capture, which
// bound the next key instead.
TEST_F(MenuPages, KeyTakenByTheCaptureStartsNoOther) {
  namespace pad = kestrel::pad;
  pad::PADSetKeyboardActive(0, true);
  openPage(kPageControls);
  // Down through the page until the focus is on the key table (drawn once
  // it scrolls into view).
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const auto onKeyTable = [&g] {
    const ImGuiWindow* keys = findWindow("keys");
    return keys != nullptr && g.NavId == keys->ChildId;
  };
  for (int i = 0; i < 20 && !onKeyTable(); ++i) tap(ImGuiKey_DownArrow);
  ASSERT_TRUE(onKeyTable()) << "the key table never had the focus";
  tap(ImGuiKey_Enter);  // into the table: the first row's "Change"
  const auto enter = [] {
    takeMenuKey(kScanEnter);  // as the main loop hands the press over
    tap(ImGuiKey_Enter);
  };
  enter();
  ASSERT_EQ(menuState().keyRebindRow, 100) << "Enter on \"Change\" started no capture";
  enter();
  uint32_t count = 0;
  const PADKeyAxisBinding* axes = pad::PADGetKeyAxisBindings(0, &count);
  ASSERT_NE(axes, nullptr);
  const int32_t bound = axes[0].key;  // the records are packed
  EXPECT_EQ(bound, kScanEnter);
  EXPECT_EQ(menuState().keyRebindRow, -1) << "the bound Enter started another capture";
  pad::PADRestoreDefaultKeyBindings(0);
  pad::PADSetKeyboardActive(0, false);
}

// Catches a gamepad capture that never ends without a press (Esc, Back,
// the timeout), ends while the cancelling button is still held, or binds
// the button that pressed "Change".
TEST(BindingCapture, GamepadCaptureCancelsAndWaitsForRelease) {
  MenuState& s = menuState();
  detail::resetMenu();
  struct Case {
    const char* what;
    int32_t pressed;
    bool escape;
    double now;
    int32_t after;
  };
  for (const Case& c : {Case{"Esc", -1, true, 1, 0}, Case{"Esc held with A", 0, true, 1, 3},
                        Case{"timeout", -1, false, 5.5, 0}, Case{"Back", SDL_GAMEPAD_BUTTON_BACK, false, 1, 3}}) {
    for (int32_t state : {1, 2}) {
      s.buttonCaptureState = state;
      s.captureStart = 0;
      runButtonRebind(c.pressed, c.escape, c.now);
      EXPECT_EQ(s.buttonCaptureState, c.after) << c.what << " in state " << state;
    }
  }
  s.buttonCaptureState = 3;
  runButtonRebind(SDL_GAMEPAD_BUTTON_BACK, false, 0);
  EXPECT_EQ(s.buttonCaptureState, 3) << "held: still waiting";
  runButtonRebind(-1, false, 0);
  EXPECT_EQ(s.buttonCaptureState, 0);

  s.buttonCaptureState = 1;  // "Change" pressed with the south button still down
  runButtonRebind(SDL_GAMEPAD_BUTTON_SOUTH, false, 1);
  EXPECT_EQ(s.buttonCaptureState, 1);
  runButtonRebind(-1, false, 1.1);
  EXPECT_EQ(s.buttonCaptureState, 2);
  runButtonRebind(-1, false, 1.2);
  EXPECT_EQ(s.buttonCaptureState, 2) << "waits for a press";
  detail::resetMenu();
}

uint32_t nativeFor(uint32_t port, uint32_t bit) {
  uint32_t count = 0;
  const PADButtonMapping* m = kestrel::pad::PADGetButtonMappings(port, &count);
  uint32_t native = 999;
  for (uint32_t i = 0; m != nullptr && i < count; ++i)
    if (m[i].pad_button == bit) native = m[i].native_button;
  return native;
}

// In a child: a virtual gamepad on port 0 with a mapping for A and B; what
// failed, or nothing.
std::string attachPadOnPort0(SDL_JoystickID& id) {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return std::string("gamepad: ") + SDL_GetError();
  id = qvtest::attachVirtualGamepad("Test Pad");
  if (id == 0) return std::string("attach: ") + SDL_GetError();
  kestrel::gamepad::on_gamepad_added(id);
  kestrel::pad::PADInit();
  if (nativeFor(0, kPadA) == 999 || nativeFor(0, kPadB) == 999) return "no mapping on port 0";
  return "";
}

// Catches a rebinding that leaves two PAD buttons on one gamepad button
// instead of swapping them, and a swap that is not saved.
TEST(BindingCapture, GamepadButtonsSwapAndAreSaved) {
  qvtest::TempDir config;
  const qvtest::ChildResult child = qvtest::runInChild([&]() -> std::string {
    const std::string folder = config.path().string();
    kestrel::library_config().configPath = folder.c_str();
    SDL_JoystickID id = 0;
    if (const std::string failed = attachPadOnPort0(id); !failed.empty()) return failed;
    const uint32_t a = nativeFor(0, kPadA), b = nativeFor(0, kPadB);
    detail::resetMenu();
    MenuState& s = menuState();
    s.buttonCaptureState = 2;
    s.captureTarget = kPadA;
    s.captureStart = 0;
    runButtonRebind(static_cast<int32_t>(b), false, 1);
    if (nativeFor(0, kPadA) != b || nativeFor(0, kPadB) != a)
      return "A " + std::to_string(nativeFor(0, kPadA)) + " B " + std::to_string(nativeFor(0, kPadB));
    if (s.buttonCaptureState != 3) return "not waiting for the release";
    bool saved = false;
    for (const auto& entry : std::filesystem::directory_iterator(config.path()))
      saved = saved || entry.path().filename() != "keyboard_bindings.dat";
    if (!saved) return "mapping file not written";
    return "ok";
  });
  EXPECT_EQ(child.output, "ok") << child.log;
}

// Catches gamepad buttons tapped between two draws (pressed and let go
// together, as remote play and button mappers send them) lost by the
// capture: Back no longer cancelled it, and the tapped button was not bound.
TEST_F(MenuPages, GamepadCaptureTakesTaps) {
  qvtest::TempDir config;
  const std::string folder = config.path().string();
  const qvtest::ChildResult child = qvtest::runInChild([&]() -> std::string {
    kestrel::library_config().configPath = folder.c_str();
    SDL_JoystickID id = 0;
    if (const std::string failed = attachPadOnPort0(id); !failed.empty()) return failed;
    const uint32_t a = nativeFor(0, kPadA), b = nativeFor(0, kPadB);
    openPage(kPageControls);
    MenuState& s = menuState();
    const auto capture = [&s] {
      s.buttonCaptureState = 2;
      s.captureTarget = kPadA;
      s.captureStart = ImGui::GetTime();
    };
    capture();
    takeMenuButton(id, SDL_GAMEPAD_BUTTON_BACK);
    present();
    present();
    if (s.buttonCaptureState != 0 || nativeFor(0, kPadA) != a) return "a tapped Back did not cancel";
    capture();
    takeMenuButton(id, static_cast<int32_t>(b));
    present();
    if (nativeFor(0, kPadA) != b) return "the tapped button was not bound";
    present();
    if (s.buttonCaptureState != 0) return "capture still waiting";
    return "ok";
  });
  EXPECT_EQ(child.output, "ok") << child.log;
}

}  // namespace
