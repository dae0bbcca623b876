/*
 * Replaces Xlib's two process-wide error handlers with ones that forward to the caller's
 * callbacks. Xlib passes its handlers no user pointer, so what they need is kept in atomics that
 * any thread may read. A broken connection and endForLostDisplay take the same path to onLost,
 * while the exit status is only stored here for others to read.
 */
#include "platform/display_connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

#include "platform/xlib_calls.h"

namespace platform {

namespace {

using GetErrorText = decltype(&XGetErrorText);

std::atomic<void (*)()> g_onLost{nullptr};
std::atomic<void (*)(const char*)> g_onRefused{nullptr};
std::atomic<GetErrorText> g_getErrorText{nullptr};
std::atomic<int> g_lostDisplayStatus{0};

int connectionBroken(Display*) {
  endForLostDisplay();
  return 0;  // not reached: onLost ends the process
}

int requestRefused(Display* display, XErrorEvent* error) {
  char name[128] = "";
  g_getErrorText.load()(display, error->error_code, name, sizeof name);
  char line[256];
  std::snprintf(line, sizeof line, "X server refused request %u.%u: %s (resource 0x%lx)",
                static_cast<unsigned>(error->request_code), static_cast<unsigned>(error->minor_code), name,
                static_cast<unsigned long>(error->resourceid));
  g_onRefused.load()(line);
  return 0;
}

}  // namespace

bool watchDisplayConnections(void (*onLost)(), void (*onRefused)(const char* text)) {
  // The copy SDL will load (or has loaded): one set of handlers for the
  // process.
  const auto setIoErrorHandler = xlibCall<decltype(&XSetIOErrorHandler)>("XSetIOErrorHandler");
  const auto setErrorHandler = xlibCall<decltype(&XSetErrorHandler)>("XSetErrorHandler");
  const auto getErrorText = xlibCall<GetErrorText>("XGetErrorText");
  // All three or nothing: when one is missing, the handlers and the stored callbacks stay as they
  // were.
  if (!setIoErrorHandler || !setErrorHandler || !getErrorText) return false;
  // Stored before the handlers go in: requestRefused calls g_getErrorText and g_onRefused without
  // a null check, and may run as soon as it is installed.
  g_onLost.store(onLost);
  g_onRefused.store(onRefused);
  g_getErrorText.store(getErrorText);
  setIoErrorHandler(connectionBroken);
  setErrorHandler(requestRefused);
  return true;
}

void endForLostDisplay() {
  if (void (*onLost)() = g_onLost.load()) onLost();
}

void setLostDisplayStatus(int status) { g_lostDisplayStatus.store(status); }

int lostDisplayStatus() { return g_lostDisplayStatus.load(); }

}  // namespace platform
