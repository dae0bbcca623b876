#pragma once
// Third-party modules that a test process loads and unloads again (SDL: Xlib, EGL and
// D-Bus; Dawn: the Vulkan loader, which loads the driver) stay mapped until exit.
// LeakSanitizer then names them and tests/lsan.supp matches them by name on every
// machine; once unloaded they would show up as "<unknown module>", which no
// suppression can match.
#include <dlfcn.h>

#include <initializer_list>

namespace qvtest {

inline void keep_modules_mapped() {
  static const bool kept = [] {
    for (const char* name : {"libX11.so.6", "libEGL.so.1", "libdbus-1.so.3", "libvulkan.so.1", "libvulkan_lvp.so"})
      dlopen(name, RTLD_NOW | RTLD_NODELETE);
    return true;
  }();
  (void)kept;
}

}  // namespace qvtest
