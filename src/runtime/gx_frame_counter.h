#pragma once
// The guest's frame counter: advanced by the GX bridge at every display copy,
// read by the runtime's diagnostics. Lives in the runtime so the diagnostics
// need not link the bridge.
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> gxFrameCount;
