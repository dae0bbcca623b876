// The console SDK's render-mode arithmetic: overscan adjustment and the number
// of XFB lines a vertical scale produces. Pure.
#include "kestrel/gx/gx_api.h"

namespace {

constexpr uint32_t kMaxXfbLines = 1024;

// iScale is the 8.8 fixed-point step of the vertical scaler, 1 to 511; a step
// of 0 (a scale of 0, not a number, or one the 9-bit register wraps to 0)
// cannot scale, so it counts as no scaling. No lines of no EFB.
uint32_t count_xfb_lines(uint32_t efbHeight, uint32_t iScale) {
  if (efbHeight == 0) return 0;
  if (iScale == 0) iScale = 256;
  const uint32_t count = (efbHeight * 256 - 256) / iScale;
  uint32_t lines = count + 1;
  if (iScale >= 129 && iScale <= 255) {
    uint32_t odd = iScale;
    while ((odd & 1) == 0) odd >>= 1;
    if (efbHeight % odd == 0) lines = count + 2;
  }
  return lines < kMaxXfbLines ? lines : kMaxXfbLines;
}

uint32_t scale_step(float yScale) {
  const float step = 256.0f / yScale;
  if (!(step >= 0.0f && step < 4294967296.0f)) return 0;  // the conversion below would be undefined
  return static_cast<uint32_t>(step) & 0x1FF;
}

}  // namespace

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t hor, uint16_t ver) {
  GXRenderModeObj m = *in;  // in and out may be the same object
  m.fbWidth = static_cast<uint16_t>(m.fbWidth - 2 * hor);
  m.viWidth = static_cast<uint16_t>(m.viWidth - 2 * hor);
  m.viHeight = static_cast<uint16_t>(m.viHeight - 2 * ver);
  m.efbHeight = static_cast<uint16_t>(m.efbHeight - (2u * ver * m.efbHeight) / in->xfbHeight);
  const bool fullXfb = m.xFBmode != 0 || (m.viTVmode & 2) != 0;
  m.xfbHeight = static_cast<uint16_t>(m.xfbHeight - (fullXfb ? 2 * ver : ver));
  m.viXOrigin = static_cast<uint16_t>(m.viXOrigin + hor);
  m.viYOrigin = static_cast<uint16_t>(m.viYOrigin + ver);
  *out = m;
}

// The search runs over whole target line counts from 1 to the most the scaler
// makes; a height of 0 on either side has no scale but 1.
float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight) {
  if (efbHeight == 0 || xfbHeight == 0) return 1.0f;
  const float efb = efbHeight;
  float target = xfbHeight;
  float scale = target / efb;
  uint32_t lines = count_xfb_lines(efbHeight, scale_step(scale));
  while (lines > xfbHeight && target > 1.0f) {
    target -= 1;
    scale = target / efb;
    lines = count_xfb_lines(efbHeight, scale_step(scale));
  }
  if (lines == xfbHeight) return scale;
  // Below: the last scale whose line count stays under the XFB height.
  float kept;
  do {
    kept = scale;
    target += 1;
    scale = target / efb;
    lines = count_xfb_lines(efbHeight, scale_step(scale));
  } while (lines < xfbHeight && target < kMaxXfbLines);
  return kept;
}

uint32_t GXGetNumXfbLines(uint16_t efbHeight, float yScale) {
  return count_xfb_lines(efbHeight, scale_step(yScale));
}
