#include "platform/x11_box_lines.h"

#include <X11/Xlib.h>

#include <clocale>
#include <string>

#include "platform/xlib_calls.h"

namespace platform {

namespace {

// The fonts SDL's X11 box asks for, in its order: the first that gives a
// font set is the one it draws with.
constexpr const char* kBoxFonts[] = {
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso10646-1", "-*-*-medium-r-*--*-120-*-*-*-*-iso10646-1",
    "-misc-*-*-*-*--*-*-*-*-*-*-iso10646-1",          "-*-*-*-*-*--*-*-*-*-*-*-iso10646-1",
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1",  "-*-*-medium-r-*--*-120-*-*-*-*-iso8859-1",
    "-misc-*-*-*-*--*-*-*-*-*-*-iso8859-1",           "-*-*-*-*-*--*-*-*-*-*-*-iso8859-1",
};

struct Xlib {
  decltype(&XOpenDisplay) openDisplay = xlibCall<decltype(&XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) closeDisplay = xlibCall<decltype(&XCloseDisplay)>("XCloseDisplay");
  decltype(&XCreateFontSet) createFontSet = xlibCall<decltype(&XCreateFontSet)>("XCreateFontSet");
  decltype(&XFreeFontSet) freeFontSet = xlibCall<decltype(&XFreeFontSet)>("XFreeFontSet");
  decltype(&XFreeStringList) freeStringList = xlibCall<decltype(&XFreeStringList)>("XFreeStringList");
  decltype(&XExtentsOfFontSet) extentsOfFontSet = xlibCall<decltype(&XExtentsOfFontSet)>("XExtentsOfFontSet");
  decltype(&Xutf8TextExtents) textExtents = xlibCall<decltype(&Xutf8TextExtents)>("Xutf8TextExtents");

  bool complete() const {
    return openDisplay && closeDisplay && createFontSet && freeFontSet && freeStringList && extentsOfFontSet &&
           textExtents;
  }
};

// The user's locale while it lives, as SDL's box takes it for its fonts.
class UserLocale {
 public:
  UserLocale() {
    if (const char* now = std::setlocale(LC_ALL, nullptr)) saved_ = now;
    std::setlocale(LC_ALL, "");
  }
  ~UserLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;

 private:
  std::string saved_ = "C";
};

XFontSet boxFontSet(const Xlib& x, Display* display) {
  for (const char* pattern : kBoxFonts) {
    char** missing = nullptr;
    int missingCount = 0;
    XFontSet fonts = x.createFontSet(display, pattern, &missing, &missingCount, nullptr);
    if (missing) x.freeStringList(missing);
    if (fonts) return fonts;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> breakLinesForX11Box(std::string_view text, const LineFits& fits) {
  const Xlib x;
  if (!x.complete()) return std::nullopt;
  const UserLocale locale;
  Display* display = x.openDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<std::string> lines;
  if (XFontSet fonts = boxFontSet(x, display)) {
    // SDL's box: a margin of a line's height and 2 pixels on either side of
    // its longest line, centred on the default screen.
    const int margin = x.extentsOfFontSet(fonts)->max_logical_extent.height + 2;
    const int room = DisplayWidth(display, DefaultScreen(display)) - 2 * margin;
    lines = breakBoxLines(text, [&](std::string_view line) {
      if (!fits(line)) return false;
      XRectangle ink, logical;
      x.textExtents(fonts, line.data(), static_cast<int>(line.size()), &ink, &logical);
      return logical.width <= room;
    });
    x.freeFontSet(display, fonts);
  }
  x.closeDisplay(display);
  return lines;
}

}  // namespace platform
