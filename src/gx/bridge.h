#pragma once
// The GX bridge as the application sees it: installed once before the game
// thread starts, then a one-slot mailbox of finished guest frames that the
// main loop takes and acknowledges. The game thread waits at each frame's end
// until the main loop acknowledged the frame before; that wait paces the game.
#include <cstdint>

#include "gx/frame_meta.h"

namespace gxbridge {

// Makes the bridge the FIFO front end's sink. Once, before the game thread starts.
void install();

// Main thread. Takes the newest finished frame into `stream` (and `meta` when
// given), handing the caller's previous vectors back to the bridge for reuse;
// waits up to timeoutMs (0 or less: not at all). False when none was ready.
bool takeFrame(FrameStream& stream, FrameMeta* meta, int64_t timeoutMs);
bool waitFrame(FrameStream& stream, int64_t timeoutMs);
// Main thread: the frame taken last was shown; the game may end its next frame.
void ackFrame();
// Main thread, at shutdown: no hand-off waits any more.
void stop();
// Main thread: whether each game frame is presented more than once; frames
// record what interpolation needs from the next frame on.
void setInterpolating(bool on);

}  // namespace gxbridge
