// The console SDK's render-mode arithmetic: overscan adjustment and the number
// of XFB lines a vertical scale produces. Pure.
#include "kestrel/gx/gx_api.h"

namespace {

// iScale is the 8.8 fixed-point step of the vertical scaler, 1 to 511.
uint32_t count_xfb_lines(uint32_t efbHeight, uint32_t iScale) {
  const uint32_t count = (efbHeight * 256 - 256) / iScale;
  uint32_t lines = count + 1;
  if (iScale >= 129 && iScale <= 255) {
    uint32_t odd = iScale;
    while ((odd & 1) == 0) odd >>= 1;
    if (efbHeight % odd == 0) lines = count + 2;
  }
  return lines < 1024 ? lines : 1024;
}

uint32_t scale_step(float yScale) { return static_cast<uint32_t>(256.0f / yScale) & 0x1FF; }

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

float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight) {
  const float efb = efbHeight;
  float target = xfbHeight;
  float scale = target / efb;
  uint32_t lines = count_xfb_lines(efbHeight, scale_step(scale));
  while (lines > xfbHeight) {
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
  } while (lines < xfbHeight);
  return kept;
}

uint32_t GXGetNumXfbLines(uint16_t efbHeight, float yScale) {
  return count_xfb_lines(efbHeight, scale_step(yScale));
}
