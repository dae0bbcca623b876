#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu_fixture.h"
#include "kestrel/clock.h"

namespace {

using namespace kestrel_test;
namespace win = kestrel::window;

// The window system on SDL's offscreen driver: real SDL events, no display needed.
class WindowEvents : public WindowFixture {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    open_window();
    win::show_window();
    drain();
  }
  std::vector<KestrelEvent> pump() {
    std::vector<KestrelEvent> out;
    const KestrelEvent* e = win::poll_events();
    for (; e->type != 0; ++e) out.push_back(*e);
    out.push_back(*e);
    return out;
  }
  void drain() {
    for (int i = 0; i < 5; ++i) pump();
  }
  static int count(const std::vector<KestrelEvent>& events, uint32_t type) {
    int n = 0;
    for (const auto& e : events) n += e.type == type;
    return n;
  }
};

// Catches a pump that drops SDL events, translates them after the raw copy, or
// forgets the closing type 0.
TEST_F(WindowEvents, EverySdlEventArrivesOnceAfterItsTranslation) {
  EXPECT_EQ(pump().size(), 1u);  // nothing pending: only the end marker
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  const auto events = pump();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, KestrelEvent_Exit);
  EXPECT_EQ(events[1].type, KestrelEvent_SDLEvent);
  EXPECT_EQ(events[1].payload.sdl.type, SDL_EVENT_QUIT);
  EXPECT_EQ(events[2].type, KestrelEvent_None);
}

// Catches a drop event whose text dies with SDL's copy before the next pump.
TEST_F(WindowEvents, DropTextLivesUntilTheNextPump) {
  char path[] = "/tmp/dropped file.iso";
  SDL_Event drop{};
  drop.type = SDL_EVENT_DROP_FILE;
  drop.drop.windowID = SDL_GetWindowID(win::get_sdl_window());
  drop.drop.data = path;
  ASSERT_TRUE(SDL_PushEvent(&drop));
  const KestrelEvent* e = win::poll_events();
  while (e->type != 0 && !(e->type == KestrelEvent_SDLEvent && e->payload.sdl.type == SDL_EVENT_DROP_FILE)) ++e;
  ASSERT_EQ(e->type, KestrelEvent_SDLEvent);
  std::memset(path, 'x', sizeof(path) - 1);
  EXPECT_STREQ(e->payload.sdl.drop.data, "/tmp/dropped file.iso");
}

// Catches a deferred resize that produces no size event (the reconfigure
// event is checked with a device, in GpuFixture).
TEST_F(WindowEvents, DeferredResizeReportsTheSize) {
  win::request_resize();
  const auto events = pump();
  ASSERT_EQ(count(events, KestrelEvent_WindowResized), 1);
  for (const auto& e : events) {
    if (e.type != KestrelEvent_WindowResized) continue;
    EXPECT_EQ(e.payload.windowSize.width, 640u);
    EXPECT_EQ(e.payload.windowSize.height, 480u);
    EXPECT_EQ(e.payload.windowSize.fbWidth, e.payload.windowSize.nativeFbWidth);
  }
  EXPECT_EQ(count(events, KestrelEvent_SDLEvent), 1);
}

// Catches the Null back end's SDL renderer not following size changes.
TEST_F(WindowEvents, RendererFollowsTheWindowSize) {
  ASSERT_TRUE(win::create_renderer());
  ASSERT_NE(win::get_sdl_renderer(), nullptr);
  SDL_SetWindowSize(win::get_sdl_window(), 800, 600);
  KestrelEvent resized{};
  ASSERT_TRUE(pump_until(KestrelEvent_WindowResized, 200, &resized));
  int w = 0, h = 0;
  SDL_RendererLogicalPresentation mode{};
  ASSERT_TRUE(SDL_GetRenderLogicalPresentation(win::get_sdl_renderer(), &w, &h, &mode));
  EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_DISABLED);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(resized.payload.windowSize.nativeFbWidth, 800u);
  EXPECT_EQ(resized.payload.windowSize.fbHeight, 600u);
}

// Catches repeated or missing pause events, and a clock that keeps running while hidden.
TEST_F(WindowEvents, HidingPausesOnceAndShowingResumes) {
  SDL_HideWindow(win::get_sdl_window());
  auto events = pump();
  EXPECT_EQ(count(events, KestrelEvent_Paused), 1);
  EXPECT_TRUE(win::is_paused());
  const int64_t frozen = kestrel::clock::now();
  SDL_Delay(2);
  EXPECT_EQ(kestrel::clock::now(), frozen);
  // While paused the pump blocks for one event: give it one.
  SDL_ShowWindow(win::get_sdl_window());
  events = pump();
  EXPECT_EQ(count(events, KestrelEvent_Paused), 0);
  EXPECT_EQ(count(events, KestrelEvent_Unpaused), 1);
  EXPECT_FALSE(win::is_paused());
  SDL_Delay(2);
  EXPECT_GT(kestrel::clock::now(), frozen);
}

// Catches focus loss or minimising pausing a host that did not ask for it (or
// not pausing one that did), and a pause for lack of focus before the first focus.
TEST(WindowPauseRule, Table) {
  const SDL_WindowFlags focus = SDL_WINDOW_INPUT_FOCUS;
  const SDL_WindowFlags minimised = SDL_WINDOW_MINIMIZED | SDL_WINDOW_INPUT_FOCUS;
  const struct {
    bool presentable;
    SDL_WindowFlags flags;
    bool hadFocus, pauseOnFocusLost, want, hadFocusAfter;
  } cases[] = {
      {false, focus, true, false, true, true},
      {true, SDL_WINDOW_HIDDEN | focus, true, false, true, true},
      {true, 0, false, true, false, false},      // never focused yet: not paused
      {true, focus, false, true, false, true},   // first focus is remembered
      {true, 0, true, true, true, true},         // focus lost
      {true, 0, true, false, false, true},
      {true, minimised, true, true, true, true},
      {true, minimised, true, false, false, true},
      {true, focus, true, true, false, true},
  };
  for (const auto& c : cases) {
    bool hadFocus = c.hadFocus;
    EXPECT_EQ(win::pause_rule(c.presentable, c.flags, hadFocus, c.pauseOnFocusLost), c.want)
        << c.presentable << " " << c.flags << " " << c.hadFocus << " " << c.pauseOnFocusLost;
    EXPECT_EQ(hadFocus, c.hadFocusAfter);
  }
}

// Catches window sizes below the minimum or a zero size not becoming the default.
TEST_F(WindowEvents, CreationSizesFollowTheConfiguration) {
  const struct {
    int32_t w, h, wantW, wantH;
  } cases[] = {{320, 200, 640, 480}, {800, 0, 1280, 960}, {1024, 768, 1024, 768}};
  for (const auto& c : cases) {
    win::destroy_window();
    kestrel::library_config().windowWidth = c.w;
    kestrel::library_config().windowHeight = c.h;
    ASSERT_TRUE(win::create_window(KestrelBackend_Vulkan));
    int w = 0, h = 0;
    SDL_GetWindowSize(win::get_sdl_window(), &w, &h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
  }
}

}  // namespace
