#pragma once
// A first start's game-code build followed in the program's window: the
// build's output goes through the build parser into a progress window while
// the window's events are pumped; then, apart from the build, the shader
// precompile child is waited for the same way. A quit (the window closed,
// SIGTERM or SIGINT) stops what runs at once. Main thread, with the window
// open.
#include <cstdint>
#include <optional>
#include <string>

class ToolSetRun;

// The build's exit status once it has ended; no value after a quit, which
// stopped it and the shader child (0: none) and called requestQuit.
std::optional<int> followBuildInWindow(ToolSetRun& build, int64_t shaderChild);
// Shows `text` with the bar at `fraction` until the child has ended; false
// after a quit, which ended it and called requestQuit.
bool waitForChildInWindow(int64_t child, const std::string& text, float fraction);
// Shows `text` with an empty bar for a moment (a tenth of a second or so)
// while pumping the window's events; false after a quit, which called
// requestQuit.
bool waitInBuildWindow(const std::string& text);
