#pragma once
// The write-gather pipe of the GX FIFO front end, as the guest runtime
// reaches it.
namespace gxfifo {

// Drops the bytes gathered but not yet passed on as a 32-byte burst. Called
// by the guest's write of WPAR on the guest CPU; takes no lock.
void resetGatherPipe();

}  // namespace gxfifo
