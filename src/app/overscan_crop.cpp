#include "app/settings.h"

// The game draws 6 pixels of overscan junk at the left, right and top of its
// 640 x 480 picture and 38 at the bottom (a black band under the menus), which
// a TV hid but a wide window shows.
CropRect overscanCropRect() {
  const Settings& s = settings();
  if (settingLoad(s.widescreen) && settingLoad(s.crop_overscan)) {
    return {6.0f / 640.0f, 6.0f / 480.0f, 634.0f / 640.0f, 442.0f / 480.0f};
  }
  return {0.0f, 0.0f, 1.0f, 1.0f};
}

float overscanCropAspect() {
  const CropRect r = overscanCropRect();
  return (r.y1 - r.y0) / (r.x1 - r.x0);
}
