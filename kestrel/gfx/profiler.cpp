/*
 * Satisfies the profiler hooks with bodies that ignore their arguments and keep no state, so begin
 * and end calls need no pairing.
 */
#include "kestrel/gfx/profiler.h"

namespace kestrel::gfx {

void profiler_init() {}
void profiler_shutdown() {}
void profiler_begin_frame(WGPUCommandEncoder) {}
void profiler_collect(WGPUCommandEncoder) {}
void profiler_end_frame() {}
const WGPUPassTimestampWrites* profiler_pass_timestamps(const char*) { return nullptr; }
ProfilerZone profiler_begin_zone(WGPUCommandEncoder, const char*) { return {}; }
void profiler_end_zone(ProfilerZone) {}

}  // namespace kestrel::gfx
