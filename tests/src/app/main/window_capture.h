#pragma once
// The program's window as the X server shows it: found by its title with
// xwininfo, the whole screen captured with xwd, probed in window coordinates.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/src/app/main/sample_program.h"

namespace qvtest {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window titled `title` on `display` (the game's, or a message box's),
// from xwininfo; empty (width 0) when there is none.
inline Rect programWindow(const std::string& display, const std::string& title = "Quillon Vesper") {
  const std::string command = "DISPLAY=" + display + " timeout -k 2 20 xwininfo -name '" + title + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  Rect r;
  if (pipe == nullptr) return r;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::sscanf(line, " Absolute upper-left X: %d", &r.x);
    std::sscanf(line, " Absolute upper-left Y: %d", &r.y);
    std::sscanf(line, " Width: %d", &r.width);
    std::sscanf(line, " Height: %d", &r.height);
  }
  pclose(pipe);
  return r;
}

// The whole virtual screen as the X server holds it.
inline Picture captureScreen(const std::string& display, const std::filesystem::path& dir) {
  const std::string png = (dir / "screen.png").string();
  const std::string command =
      "DISPLAY=" + display + " timeout -k 2 30 sh -c 'xwd -root -silent | convert xwd:- png:" + png + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readPng(png);
}

// One capture of the program's window, in window coordinates.
struct WindowView {
  Rect window;
  Picture screen;
  std::array<int, 3> at(double x, double y) const {
    const int sx = window.x + static_cast<int>(x), sy = window.y + static_cast<int>(y);
    if (sx < 0 || sy < 0 || sx >= int(screen.width) || sy >= int(screen.height)) return {-1, -1, -1};
    const uint8_t* p = &screen.rgb[(size_t(sy) * screen.width + sx) * 3];
    return {p[0], p[1], p[2]};
  }
  bool near(double x, double y, std::array<int, 3> rgb) const {
    const std::array<int, 3> seen = at(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(seen[c] - rgb[c]) > 10) return false;
    return true;
  }
  // Text pixels (white on the overlay's dark windows) in a box.
  int whitePixels(double x0, double y0, double x1, double y1) const {
    int count = 0;
    for (int y = int(y0); y < int(y1); ++y)
      for (int x = int(x0); x < int(x1); ++x) {
        const std::array<int, 3> p = at(x, y);
        count += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
      }
    return count;
  }
  // The overlay's text height: 18 px at a 540-pixel display.
  double fontSize() const { return std::clamp(window.height * 18.0 / 540.0, 15.0, 72.0); }
};

// The program's window and the screen now; the window is empty when not mapped.
inline WindowView lookAtWindow(const std::string& display, const std::filesystem::path& dir) {
  return {programWindow(display), captureScreen(display, dir)};
}

}  // namespace qvtest
