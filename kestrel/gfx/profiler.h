#pragma once
// GPU-profiler hooks, called at their points of the frame so a profiler can be
// added behind them; none has any effect in this build. Any thread.
#include <cstdint>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {

struct ProfilerZone {
  uint32_t query = 0;
  uint32_t frame = 0;
};

void profiler_init();
void profiler_shutdown();
void profiler_begin_frame(WGPUCommandEncoder encoder);
void profiler_collect(WGPUCommandEncoder encoder);
void profiler_end_frame();
// Always null: passes are created without timestamp writes.
const WGPUPassTimestampWrites* profiler_pass_timestamps(const char* passName);
// Always the empty zone {0, 0}.
ProfilerZone profiler_begin_zone(WGPUCommandEncoder encoder, const char* label);
void profiler_end_zone(ProfilerZone zone);

}  // namespace kestrel::gfx
