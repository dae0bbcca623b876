#include "runtime/gx_frame_counter.h"

std::atomic<uint32_t> gxFrameCount{0};
