// Stand-in until the GX frame dumps exist: no files, no reports; the
// per-frame diagnostic tables are emptied so they do not grow.
#include <algorithm>

#include "gx/bridge_state.h"

namespace gxbridge {

void Bridge::dumpAndReport() {
  arrayLog.clear();
  hazards.clear();
  std::fill(std::begin(hazardCounts), std::end(hazardCounts), 0u);
  blendCounts.clear();
  dumpTexturesThisFrame = false;
}

}  // namespace gxbridge
