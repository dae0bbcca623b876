// Requests the X server refuses reach the program as text instead of ending
// it; the broken-connection end is run on the real program (Program tests).
#include "platform/display_connection.h"

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string g_refused;

void noteRefused(const char* text) { g_refused = text; }
void unexpectedLoss() { ADD_FAILURE() << "the connection broke"; }

// Catches Xlib's default answer to a refused request (print, then exit()).
TEST(DisplayConnection, RefusedRequestIsReportedAndTheProgramGoesOn) {
  const char* x = std::getenv("DISPLAY");
  if (!x || !*x) GTEST_SKIP() << "no X display";
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("display connection", 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  void* display = SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(platform::watchDisplayConnections(unexpectedLoss, noteRefused));

  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(xlib, nullptr);
  auto unmapWindow = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(xlib, "XUnmapWindow"));
  auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(xlib, "XSync"));
  unmapWindow(display, 0x7fffffff);  // no such window
  sync(display, 0);
  EXPECT_NE(g_refused.find("X server refused request 10.0: BadWindow"), std::string::npos) << g_refused;
  EXPECT_NE(g_refused.find("0x7fffffff"), std::string::npos) << g_refused;

  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
