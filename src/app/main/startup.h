#pragma once
// The pieces of start-up that main runs in order: the process's first steps,
// the graphics library's configuration and log sink, the first window size,
// the shader warm-up, the default keyboard bindings and the game thread.
// Main thread.
#include <SDL3/SDL_video.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/config.h"
#include "runtime/program_arguments.h"

// The process's first steps, before it opens a file or starts a thread: its
// standard streams and signal handling as the program needs them whatever
// the launcher left, a hang-up taken as a quit request, a message box's own
// process run and ended here, and the command line kept, read and its
// problems logged. Until SDL's events start, a quit request (SIGTERM,
// SIGINT, a hang-up as SIGTERM) ends the process by the signal in whatever
// wait the start is; a message box up meanwhile passes it on as it closes.
ProgramArguments beginProcess(int argc, char** argv);

// "d3d12" 2, "vulkan" 4, anything else (auto, d3d11) 1.
KestrelBackend backendFromName(std::string_view name);
// The graphics library's log callback: its lines go into the program's log;
// its fatal level (4) ends the process.
void kestrelLogSink(uint32_t level, const char* module, const char* text, uint32_t length);
// The library's configuration from the settings and the switches;
// `folderWithSlash` (the data folder and "/") must outlive kestrel_initialize.
KestrelConfig makeKestrelConfig(const std::string& folderWithSlash, bool precompileChild);

// 85 % of the usable height at 16:9 (widescreen) or 4:3, narrowed to 90 % of
// the usable width.
struct WindowFit {
  int width, height;
};
WindowFit fitWindowSize(int usableWidth, int usableHeight, bool widescreen);
// Sizes and centres the window on its display; nothing without bounds.
void fitWindowToDisplay(SDL_Window* window, bool widescreen);
// Whether the window is fitted to `display` rather than made at the
// window_width x window_height setting: a side is unset (0 or less), or the
// size is larger than the display, whose surface the device may not be able
// to draw at all.
bool windowNeedsFit(SDL_DisplayID display);

// SDL's events, which connect to the session bus: where none runs, the bus
// is started on demand by forking the process. False with `reason` when they
// cannot start.
bool eventsAvailable(std::string* reason);
// Whether a display can be had at all (the video subsystem is then left up
// for the library); otherwise `reason` says why. Forks nothing once
// eventsAvailable has run.
bool displayAvailable(std::string* reason);

// Replays the pipeline cache with a progress overlay; false when the window
// was closed meanwhile.
bool warmUpShaders(bool precompileChild);
void setDefaultKeyboardBindings();
// Starts the game thread (the guest's main thread at the DOL's entry) and
// detaches it: it ends with the process.
void startGameThread();
