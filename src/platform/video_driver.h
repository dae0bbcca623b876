#pragma once
// SDL tries Wayland before X11: where no compositor listens, that try only
// loads Wayland's libraries (each load waits while the graphics driver loads
// beside the display's opening) and prints an error, then X11 is taken.
namespace platform {

// "x11" where an X display is named and no Wayland compositor can be reached:
// no socket handed over, none at the path the Wayland library would connect
// to. Null otherwise: SDL keeps its own order.
const char* videoDriverToPrefer();
// The same from the given variables, each null when unset.
const char* videoDriverToPrefer(const char* display, const char* waylandSocket, const char* waylandDisplay,
                                const char* runtimeDir);

}  // namespace platform
