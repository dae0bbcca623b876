#pragma once
// Device errors of the objects one thread makes, caught in error scopes on
// that thread instead of reaching the device's uncaptured-error handler (which
// ends the process): Dawn hands out a handle even for an object it could not
// make, so a creation that may meet bad input is checked here.
//
// Threads: the scopes belong to the thread that opened them; open and close
// on the same thread, nothing made on it in between by anyone else's code.
#include <string>

namespace kestrel::gfx {

class DeviceErrorScope {
 public:
  // Pushes the validation, out-of-memory and internal scopes (none without an
  // instance and a device).
  DeviceErrorScope();
  // Pops them if close() was not called; a late error is then only logged.
  ~DeviceErrorScope();
  DeviceErrorScope(const DeviceErrorScope&) = delete;
  DeviceErrorScope& operator=(const DeviceErrorScope&) = delete;

  // Pops the scopes and waits for them; the first error's message, or empty
  // when none came. Once.
  std::string close();

 private:
  bool open_;
};

}  // namespace kestrel::gfx
