// Stand-in until the GX FIFO front end exists: there is no gather buffer yet,
// so there is nothing to drop.
#include "gx/gather_pipe.h"

namespace gxfifo {

void resetGatherPipe() {}

}  // namespace gxfifo
