// Placeholder draw executors: recorded draws encode nothing until frame
// execution exists.
#include "kestrel/gfx/recorder_services.h"

namespace kestrel::gfx {

void render_gx_draw(const void*, WGPURenderPassEncoder) {}
void render_efb_clear(const EfbClearData&, WGPURenderPassEncoder, uint32_t, uint32_t) {}

}  // namespace kestrel::gfx
