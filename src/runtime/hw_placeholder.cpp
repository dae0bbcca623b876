// Stand-in until the VI, AI, DSP and EXI register files exist: their pages
// stay plain memory (the MMIO shadow) and nothing else is set up.
#include "runtime/hw.h"

namespace hw {

void init() {}

}  // namespace hw
