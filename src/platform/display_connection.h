#pragma once
// The program's connections to the display server breaking under it (the X
// server ended or was killed). Xlib's own answer is exit(), whose static
// destructors would run under the program's threads.

namespace platform {

// From now on a broken connection to the X server calls `onLost`, on the
// thread that found it, in place of exit(). `onLost` ends the process itself:
// Xlib's state after the break is not safe to call into again. False when no
// X library is loaded (Wayland, offscreen): there is nothing to watch.
bool watchDisplayConnections(void (*onLost)());

}  // namespace platform
