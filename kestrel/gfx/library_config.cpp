#include "kestrel/gfx/library_config.h"

#include <atomic>

namespace kestrel {

namespace {
uint32_t g_userEventBase = 0;
std::atomic<float> g_renderScale{0.0f};
}  // namespace

uint32_t user_event_base() { return g_userEventBase; }
void set_user_event_base(uint32_t base) { g_userEventBase = base; }

// The host of this program never stores a render mode, so the EFB keeps the
// console's default size; storing one belongs to kestrel_set_render_mode.
EfbSize get_efb_size() { return {640, 480}; }

float render_scale() { return g_renderScale.load(std::memory_order_relaxed); }
void set_render_scale_value(float scale) { g_renderScale.store(scale, std::memory_order_relaxed); }

}  // namespace kestrel
