#pragma once
// Xlib's calls, looked up at run time: the program does not link the library
// (it runs where there is none), and takes the copy SDL loads, so that both
// share one set of handlers and connections. The library stays loaded.

namespace platform {

// Xlib's call `name`; null when there is no Xlib or no such call.
void* xlibCall(const char* name);

// The same as a pointer to the call: `xlibCall<decltype(&XOpenDisplay)>("XOpenDisplay")`.
template <class Call>
Call xlibCall(const char* name) {
  return reinterpret_cast<Call>(xlibCall(name));
}

}  // namespace platform
