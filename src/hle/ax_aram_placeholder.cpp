// Stand-in for the audio hardware's ARAM block until the DSP/AI register
// files exist: allocated on first use instead of at hardware start-up.
#include <cstdlib>

#include "hle/ax_aram.h"
#include "runtime/log.h"

namespace hw {

uint8_t* aram() {
  static uint8_t* const block = [] {
    auto* p = static_cast<uint8_t*>(std::calloc(kAramSize, 1));
    if (!p) {
      logMessage(kLogFatal, "out of memory allocating ARAM");
      std::abort();
    }
    return p;
  }();
  return block;
}

}  // namespace hw
