// The overlay as the player sees it: the real program under the virtual
// display, its window captured from the X server (the game-image shots leave
// the overlay out), probed where the menu's layout puts its colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/src/app/main/window_capture.h"
#include "tests/support/disc_images.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::has;
using qvtest::WindowView;

// Captures the screen until `seen` holds for the program's window or the
// program has run for the time limit (a sanitizer build starts slowly). The
// program runs on an X server of its own: on the shared one, other tests'
// windows lie over it and share its name.
// `log` gets the program's log; a run that did not end cleanly adds a failure.
bool lookUntil(const std::vector<std::string>& env, const std::function<bool(const WindowView&)>& seen,
               std::string& log) {
  qvtest::TempDir data, work;
  std::string display;
  bool found = false;
  const qvtest::SampleRun run = qvtest::runSampleAlone(
      data.path(), env,
      [&](const std::string& text) {
        if (!has(text, "first frame presented")) return false;
        const WindowView view = qvtest::lookAtWindow(display, work.path());
        found = view.window.width > 0 && !view.screen.rgb.empty() && seen(view);
        return found;
      },
      [](pid_t pid) { kill(pid, SIGTERM); }, &display);
  log = run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << log;
  return found;
}

// Catches a menu that opens without being drawn, drawn under the game or
// elsewhere than its layout: the title band's red and the stripe's blue lie
// where the centred window puts them, with the game's HUD bar still showing
// above the window.
TEST(OverlayProgram, MenuWindowShowsOverTheGame) {
  std::string log;
  const bool seen = lookUntil(
      {"PSQT_MENU_AT=1", "PSQT_SET=msaa=1"},
      [](const WindowView& v) {
        const double w = v.window.width, h = v.window.height, band = v.fontSize() / 3;
        return v.near(w / 2, 0.1 * h + 0.5 * band, {219, 31, 41}) &&
               v.near(w / 2, 0.1 * h + 1.3 * band, {41, 107, 219}) &&
               v.near(0.2 * w, 0.1 * h + 0.5 * band, {219, 31, 41}) && v.at(w / 2, 0.05 * h)[2] > 100;
      },
      log);
  EXPECT_TRUE(seen) << log;
  EXPECT_TRUE(has(log, "menu opened at frame")) << log;
}

// Catches the frame counter or the notice not drawn, or drawn elsewhere:
// white text in the top-left counter and in the lower-right notice that a
// saved screenshot shows (one every twenty frames, so a fresh one keeps coming).
TEST(OverlayProgram, FpsCounterAndNoticeShow) {
  std::string frames;
  for (int f = 5; f <= 4000; f += 20) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  std::string log;
  bool counter = false, notice = false;
  lookUntil(
      {"PSQT_SET=show_fps=on;msaa=1", "PSQT_PRESENT_SHOT=" + frames},
      [&](const WindowView& v) {
        const double f = v.fontSize(), w = v.window.width, h = v.window.height;
        counter = counter || v.whitePixels(8, 8, 8 + 6 * f, 8 + 3 * f) >= 15;
        notice = notice || v.whitePixels(w - 8 - 10 * f, h - 8 - 2.5 * f, w - 8, h - 8) >= 15;
        return counter && notice;
      },
      log);
  EXPECT_TRUE(counter) << log;
  EXPECT_TRUE(notice) << log;
}

// Catches Start+Z on the pad not reaching the menu, or a game that runs on
// (or never resumes) while it is open: opened and closed at the same game
// frame, opened again at a later one.
TEST(OverlayProgram, StartAndZOnThePadToggleTheMenuAndHoldTheGame) {
  // Start and Z pressed together and held for ten of the main loop's polls,
  // which the menu sees however slowly a loaded machine runs the loop. The
  // game runs 300 polls between the close and the second open: at least one
  // frame unless it stalls for seconds (a poll without a frame waits 8 ms).
  std::string plan;
  for (const int down : {200, 240, 540}) {
    const std::string at = std::to_string(down), up = std::to_string(down + 10);
    plan += (plan.empty() ? "" : ",") + at + ":down:start," + at + ":down:rb," + up + ":up:rb," + up + ":up:start";
  }
  qvtest::TempDir data;
  std::vector<std::string> env = qvtest::padPlanEnvironment(plan);
  env.insert(env.end(), {"PSQT_VPAD_CLOCK=polls", "PSQT_SET=msaa=1;window_width=640;window_height=480"});
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(), env, [](const std::string& log) {
        size_t opened = log.find("menu opened at frame");
        return opened != std::string::npos && log.find("menu opened at frame", opened + 1) != std::string::npos;
      });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;
  const std::string& log = run.run.output;
  unsigned long long open1 = 0, closed = 0, open2 = 0;
  const size_t a = log.find("menu opened at frame"), b = log.find("menu closed at frame"),
               c = log.find("menu opened at frame", a + 1);
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);
  std::sscanf(log.c_str() + a, "menu opened at frame %llu", &open1);
  std::sscanf(log.c_str() + b, "menu closed at frame %llu", &closed);
  std::sscanf(log.c_str() + c, "menu opened at frame %llu", &open2);
  EXPECT_EQ(open1, closed) << "the game ran while the menu was open\n" << log;
  EXPECT_GT(open2, closed) << "the game did not resume\n" << log;
}

// The settings.ini lines that differ between two versions of the file.
std::vector<std::string> changedLines(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  };
  const std::vector<std::string> a = lines(before), b = lines(after);
  std::vector<std::string> changed;
  for (const std::string& line : b)
    if (std::find(a.begin(), a.end(), line) == a.end()) changed.push_back(line);
  return changed;
}

// Catches settings the pad cannot reach, a change that is not saved, and a
// save that writes more than the player changed: with the pad alone the
// menu is opened, the Display page's last control (the FPS counter) and the
// Audio page's Mute are switched on, and the menu is closed again. The plan
// counts the main loop's polls and moves by taps, and the moves run into the
// ends of the pages (where more taps change nothing), so a slow or loaded
// machine takes the same path; the program is alone on its display, so no
// other window takes the focus (and a press with it).
TEST(OverlayProgram, PadPlanChangesSettingsOnTwoPages) {
  std::vector<std::string> steps = {"20:tap:back", "30:tap:south"};  // open on the Display entry, into its page
  const auto downs = [&](int first, int count) {
    for (int i = 0; i < count; ++i) steps.push_back(std::to_string(first + 3 * i) + ":tap:down");
  };
  downs(40, 60);                                                   // to its last control
  steps.insert(steps.end(), {"230:tap:south",                      // Show FPS counter on
                             "240:tap:rt", "245:tap:rt", "250:tap:rt",  // R R R: Audio
                             "260:tap:west",                       // B: back to the page list
                             "270:tap:south"});                    // into the Audio page
  downs(280, 20);                                                  // to Mute
  steps.insert(steps.end(), {"350:tap:south",                      // Mute on
                             "360:tap:back"});                     // close
  std::string plan;
  for (const std::string& step : steps) plan += (plan.empty() ? "" : ",") + step;
  qvtest::TempDir data;
  const std::filesystem::path ini = data.path() / "settings.ini";
  std::string before;
  std::vector<std::string> planEnv = qvtest::padPlanEnvironment(plan);
  planEnv.insert(planEnv.end(), {"PSQT_VPAD_CLOCK=polls", "PSQT_SET=msaa=1;window_width=640;window_height=480"});
  const qvtest::SampleRun run = qvtest::runSampleAlone(
      data.path(), planEnv,
      [&](const std::string& log) {
        if (before.empty() && has(log, "first frame presented")) before = qvtest::readText(ini);
        const size_t opened = log.find("menu opened at frame");
        return opened != std::string::npos && log.find("menu closed at frame", opened) != std::string::npos;
      },
      [](pid_t pid) { kill(pid, SIGTERM); });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;
  ASSERT_FALSE(before.empty());
  std::vector<std::string> changed = changedLines(before, qvtest::readText(ini));
  std::sort(changed.begin(), changed.end());
  ASSERT_EQ(changed.size(), 2u) << qvtest::readText(ini) << "\n" << run.run.output;
  EXPECT_EQ(changed[0].rfind("mute", 0), 0u) << changed[0];
  EXPECT_EQ(changed[1].rfind("show_fps", 0), 0u) << changed[1];
}

// The controller binding file the data folder holds, whole; empty when none.
std::vector<uint8_t> bindingFile(const std::filesystem::path& data) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data, error))
    if (entry.path().extension() == ".controller") return qvtest::readBytes(entry.path());
  return {};
}

// The SDL button the file binds to the GameCube button `bit`; -1 when none.
int boundButton(const std::vector<uint8_t>& file, uint32_t bit) {
  constexpr size_t kHeader = 32, kDeadZones = 10, kButtons = 12;
  for (size_t i = 0; i < kButtons; ++i) {
    const size_t at = kHeader + kDeadZones + 8 * i;
    if (at + 8 > file.size()) break;
    uint32_t native = 0, pad = 0;
    std::memcpy(&native, &file[at], 4);
    std::memcpy(&pad, &file[at + 4], 4);
    if (pad == bit) return static_cast<int>(native);
  }
  return -1;
}

// Catches a rebinding the pad cannot make, one that is not saved, and one
// the game does not follow: on the Controls page A's "Change" is pressed and
// the pad's north button (Y until then) is given; after the menu closes,
// north alone is held, and the game's rumble on A answers. The plan counts
// the main loop's polls, so no tap is lost or merged however loaded the
// machine is, and the program is alone on its display, so no other window
// takes the focus (and a press with it).
TEST(OverlayProgram, PadRebindsAButtonThatTheGameFollows) {
  const std::vector<std::string> steps = {
      "20:tap:back",                   // open, on the Controls entry
      "30:tap:south",                  // into the page: the prompt style has the focus
      "40:tap:down",   "45:tap:down",  // the table's first heading, then A's "Change"
      "55:tap:south",                  // capture
      "60:down:north", "63:up:north",  // the new button for A
      "75:tap:back",                   // close
      "85:down:north"};                // held: the game sees A from now on
  std::string plan;
  for (const std::string& step : steps) plan += (plan.empty() ? "" : ",") + step;
  std::vector<std::string> env = qvtest::padPlanEnvironment(plan);
  env.insert(env.end(), {"PSQT_VPAD_CLOCK=polls", "PSQT_MENU_TAB=Controls",
                         "PSQT_SET=msaa=1;window_width=640;window_height=480"});
  qvtest::TempDir data;
  const qvtest::SampleRun run = qvtest::runSampleAlone(
      data.path(), env,
      [](const std::string& log) {
        const size_t closed = log.find("menu closed at frame");
        if (closed == std::string::npos) return false;
        if (log.find("memory card: create", closed) != std::string::npos) return true;  // Y: the save
        for (size_t at = log.find("vpad: rumble ", closed); at != std::string::npos;
             at = log.find("vpad: rumble ", at + 1))
          if (log.compare(at, 17, "vpad: rumble 0 0\n") != 0) return true;
        return false;
      },
      [](pid_t pid) { kill(pid, SIGTERM); });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;
  const std::vector<uint8_t> file = bindingFile(data.path());
  ASSERT_FALSE(file.empty()) << run.run.output;
  std::string table;
  for (const uint32_t bit : {0x0100u, 0x0200u, 0x0400u, 0x0800u, 0x0010u, 0x1000u})
    table += std::to_string(bit) + "=" + std::to_string(boundButton(file, bit)) + " ";
  EXPECT_EQ(boundButton(file, 0x0100), 3) << table << "\n" << run.run.output;  // A on north
  EXPECT_EQ(boundButton(file, 0x0800), 0) << table;                            // Y takes A's south
  EXPECT_FALSE(has(run.run.output.substr(run.run.output.find("menu closed at frame")), "memory card: create"))
      << "north still asks for a save: the game sees Y\n" << run.run.output;
}

// Where the settings window's page list lies, in window coordinates, and
// the rows of its entries' names.
struct PageList {
  double left = 0;    // the settings window's left edge
  double width = 0;   // and its width
  double x = 0;       // a column inside the entries, left of their text
  double top = 0;     // first row of the list's background
  double bottom = 0;  // last row of the list's background
  std::vector<std::pair<double, double>> names;  // first and last row of each name shown
};

constexpr std::array<int, 3> kListBackground = {18, 26, 48}, kSelectedRed = {219, 31, 41};

// Rows of white text across the list's width, one run per name (a name cut
// by the list's edge counts too).
std::vector<std::pair<double, double>> nameRows(const WindowView& v, const PageList& list) {
  const double right = list.x + 0.22 * list.width - 12, gapInName = 0.25 * v.fontSize();
  std::vector<std::pair<double, double>> names;
  for (double y = list.top; y <= list.bottom; ++y) {
    bool text = false;
    for (double x = list.x; x < right && !text; ++x) {
      const std::array<int, 3> p = v.at(x, y);
      text = p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    if (!text) continue;
    if (!names.empty() && y - names.back().second <= gapInName)
      names.back().second = y;
    else
      names.push_back({y, y});
  }
  return names;
}

PageList pageList(const WindowView& v) {
  const double w = v.window.width, h = v.window.height, f = v.fontSize();
  PageList list;
  // The window's edges from its title band, whose width depends on the
  // window's shape.
  const double band = 0.1 * h + 0.5 * f / 3;
  for (double x = 0; x < w; ++x)
    if (v.near(x, band, kSelectedRed)) {
      if (list.width == 0) list.left = x;
      list.width = x - list.left + 1;
    }
  if (list.width == 0) return list;
  list.x = list.left + 18 + 3;
  const double below = 0.1 * h + 1.6 * f / 3 + 4;  // under the stripe
  auto inList = [&](double y) { return v.near(list.x, y, kListBackground) || v.near(list.x, y, kSelectedRed); };
  // Its first rows of a run (the title's edges may blend to a like colour).
  for (double y = below, run = 0; y < 0.9 * h && list.top == 0; ++y) {
    run = inList(y) ? run + 1 : 0;
    if (run == 6) list.top = y - 5;
  }
  if (list.top == 0) return list;
  // The list ends where neither its background nor the red entry goes on
  // (the cursor's frame around an entry is a few rows at most).
  list.bottom = list.top;
  for (double y = list.top, gap = 0; y < h && gap < 6; ++y) {
    gap = inList(y) ? 0 : gap + 1;
    if (gap == 0) list.bottom = y;
  }
  list.names = nameRows(v, list);
  return list;
}

// The index of the name shown on the red entry; -1 when there is none.
int selectedEntry(const WindowView& v, const PageList& list) {
  for (double y = list.top; list.top > 0 && y <= list.bottom; ++y) {
    if (!v.near(list.x, y, kSelectedRed)) continue;
    double end = y;
    while (end <= list.bottom && v.near(list.x, end, kSelectedRed)) ++end;
    for (size_t i = 0; i < list.names.size(); ++i) {
      const double middle = 0.5 * (list.names[i].first + list.names[i].second);
      if (middle > y && middle < end) return static_cast<int>(i);
    }
    return -1;
  }
  return -1;
}

// Accent-coloured pixels (the page title) at the top of the page area.
int titlePixels(const WindowView& v, const PageList& list) {
  const double f = v.fontSize();
  const double x0 = list.left + 18 + 0.22 * list.width + 10;
  int count = 0;
  for (double y = list.top; y < list.top + 3 * f; ++y)
    for (double x = x0; x < x0 + 8 * f; ++x) {
      const std::array<int, 3> p = v.at(x, y);
      count += p[0] >= 230 && p[1] >= 175 && p[1] <= 225 && p[2] <= 110;
    }
  return count;
}

// The default window (fitted to the 1280x1024 screen), where a page list
// too short for its entries once cut the last ones, and the screen's full
// size. A view counts once the window has its size: it opens at another
// before it is fitted.
constexpr const char* kPageNames[] = {"Display", "Game", "Cheats", "Audio", "Controls", "Disc", "Update", "About"};
struct WindowSize {
  const char* settings;
  int width, height;
  const char* name;
};
constexpr WindowSize kWindowSizes[] = {{"", 1152, 648, "AtTheDefaultSize"},
                                       {";window_width=1280;window_height=1024", 1280, 1024, "At1280x1024"}};

class OverlayProgramPages : public testing::TestWithParam<std::tuple<int, int>> {};

// Catches PSQT_MENU_TAB not opening its page (or opening another), a page
// list that does not show all eight entries or the selected one in red,
// and a page area without its title.
TEST_P(OverlayProgramPages, MenuTabOpensThePage) {
  const auto [page, size] = GetParam();
  std::string log;
  int seenEntry = -2, seenTitle = 0, viewsInARow = 0;
  size_t seenNames = 0;
  const bool seen = lookUntil(
      {"PSQT_MENU_AT=1", std::string("PSQT_MENU_TAB=") + kPageNames[page], "PSQT_MENU_SCROLL=0",
       std::string("PSQT_SET=msaa=1") + kWindowSizes[size].settings},
      [&](const WindowView& v) {
        if (v.window.width != kWindowSizes[size].width || v.window.height != kWindowSizes[size].height) return false;
        const PageList list = pageList(v);
        seenNames = list.names.size();
        seenEntry = selectedEntry(v, list);
        seenTitle = titlePixels(v, list);
        // Twice in a row: the menu's first frame lays out its footer on one
        // line, before it knows the buttons' width.
        viewsInARow = seenNames == 8 && seenEntry == page && seenTitle >= 20 ? viewsInARow + 1 : 0;
        return viewsInARow == 2;
      },
      log);
  EXPECT_TRUE(seen) << seenNames << " entry names shown, entry " << seenEntry << " in red, title pixels "
                    << seenTitle << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(EachPage, OverlayProgramPages, testing::Combine(testing::Range(0, 8), testing::Range(0, 2)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(kPageNames[std::get<0>(info.param)]) +
                                  kWindowSizes[std::get<1>(info.param)].name;
                         });

}  // namespace
