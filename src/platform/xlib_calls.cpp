/*
 * Opens Xlib once, at the first lookup; a failure is remembered.
 */
#include "platform/xlib_calls.h"

#include <dlfcn.h>

namespace platform {

void* xlibCall(const char* name) {
  static void* const xlib = dlopen("libX11.so.6", RTLD_LAZY);
  return xlib ? dlsym(xlib, name) : nullptr;
}

}  // namespace platform
