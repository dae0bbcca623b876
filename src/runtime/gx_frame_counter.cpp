/*
 * Storage for the hand-off values; zero means no frame, no wait.
 */
#include "runtime/gx_frame_counter.h"

std::atomic<uint32_t> gxFrameCount{0};
std::atomic<int64_t> gxHandoffWaitStart{0};
