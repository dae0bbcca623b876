// Stand-in until frame interpolation exists: no frame is ever interpolated,
// so the main loop presents each frame once.
#include "gx/frame_interpolation.h"

bool analyzeInterpolation(const FrameMeta&, FrameMeta&, bool, InterpolationStats* stats) {
  if (stats) ++stats->frames;
  return false;
}
void applyInterpolation(FrameStream&, const FrameMeta&, float) {}
void restoreInterpolation(FrameStream&, const FrameMeta&) {}
uint32_t countInterpolationMismatches(const FrameStream&, const FrameMeta&) { return 0; }
