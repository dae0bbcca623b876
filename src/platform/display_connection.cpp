#include "platform/display_connection.h"

#include <dlfcn.h>

#include <atomic>

namespace platform {

namespace {

// Xlib's call, looked up in the copy SDL loaded: the program does not link it.
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);

std::atomic<void (*)()> g_onLost{nullptr};

int connectionBroken(void*) {
  g_onLost.load()();
  return 0;  // not reached: onLost ends the process
}

}  // namespace

bool watchDisplayConnections(void (*onLost)()) {
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  auto setIoErrorHandler = xlib ? reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler")) : nullptr;
  if (!setIoErrorHandler) return false;
  g_onLost.store(onLost);
  setIoErrorHandler(connectionBroken);
  return true;
}

}  // namespace platform
