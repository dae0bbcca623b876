// Stand-in until the GX FIFO front end exists: the CP, PE and PI pages stay
// plain memory and stores to the write-gather pipe go nowhere.
#include "gx/fifo_hardware.h"

namespace gxfifo {

void mapHardware() {}

}  // namespace gxfifo
