#pragma once
// The GX FIFO front end's hardware, as boot reaches it.
namespace gxfifo {

// Maps the CP, PE and PI register pages and installs the write-gather pipe's
// writer. Boot calls it once, after guest memory and hw::init, before the game
// module is loaded; it cannot fail.
void mapHardware();

}  // namespace gxfifo
