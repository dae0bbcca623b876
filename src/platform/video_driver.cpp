/*
 * Chooses X11 only when the Wayland socket path cannot be found by stat.
 */
#include "platform/video_driver.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace platform {

const char* videoDriverToPrefer(const char* display, const char* waylandSocket, const char* waylandDisplay,
                                const char* runtimeDir) {
  if (display == nullptr || *display == '\0' || waylandSocket != nullptr) return nullptr;
  // Unset and empty both mean wayland-0: with runtimeDir /run/user/1000 the path becomes
  // /run/user/1000/wayland-0. An absolute name needs no runtimeDir.
  const std::string name = waylandDisplay != nullptr && *waylandDisplay != '\0' ? waylandDisplay : "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    if (runtimeDir == nullptr || *runtimeDir == '\0') return "x11";  // Wayland's library refuses to connect
    path = std::string(runtimeDir) + "/" + name;
  }
  struct stat info {};
  // Only existence is tested, so a leftover socket file also keeps SDL's order.
  return stat(path.c_str(), &info) == 0 ? nullptr : "x11";
}

const char* videoDriverToPrefer() {
  return videoDriverToPrefer(std::getenv("DISPLAY"), std::getenv("WAYLAND_SOCKET"), std::getenv("WAYLAND_DISPLAY"),
                             std::getenv("XDG_RUNTIME_DIR"));
}

}  // namespace platform
