#pragma once
// How GX coordinates map to the render target: Fit keeps the EFB aspect, Stretch
// fills the window (both scale GX coordinates), Native uses them as render-target
// pixels. The application sets a mode; it takes effect at the next library update.
#include <cstdint>

namespace kestrel::gx {

enum ViewportMode : int32_t {
  Fit = 0,
  Stretch = 1,
  Native = 2,
};

// Queues the mode for the next apply_viewport_mode (main thread).
void set_viewport_mode(ViewportMode mode);
// Once per library update, before window events are polled (main thread): the
// queued mode becomes GXState's current mode and the window fits the EFB aspect
// in Fit mode only.
void apply_viewport_mode();

}  // namespace kestrel::gx
