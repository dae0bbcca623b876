// Stand-in until the HUD re-layout and widescreen fixes exist: projections
// keep the game's own scale, every draw is appended as it came, and nothing
// is recorded for an end-of-frame re-layout.
#include "gx/bridge_state.h"

namespace gxbridge {

float hudScaleFactor() { return 1.0f; }

void Bridge::projectionScale(uint32_t, float& sx, float& sy) { sx = sy = 1.0f; }

bool Bridge::hudBeforeDraw(const DrawInfo&) {
  if (lastProjectionType == 0) seen3D = true;
  return false;
}

void Bridge::hudAppendDraw(const DrawInfo& d, bool) { append(d.bytes, d.length); }

void Bridge::hudMarkCopied(uint32_t, uint32_t, uint32_t, uint32_t) {}

size_t Bridge::hudDrawRecords() const { return 0; }

void Bridge::relayoutHud() {}

}  // namespace gxbridge
