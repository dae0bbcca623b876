// Placeholder screenshot capture: no request is ever served.
#include "kestrel/gfx/screenshot.h"

namespace kestrel::gpu {

void screenshot_pass(WGPUCommandEncoder, const PostProcessSettings&) {}
void map_screenshot() {}

}  // namespace kestrel::gpu
