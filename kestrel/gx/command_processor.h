#pragma once
// Decoder of the GX command stream: register loads go to the BP, CP and XF
// decoders, extension commands take effect on GXState or go to the graphics
// core and the texture side, draws go to draw recording.
// FIFO processor thread only, under the FIFO mutex.
#include <cstdint>

namespace kestrel::gx {

// Decodes size bytes of whole commands starting at data. Returns size once the
// range is consumed, or, right after a BP load of the draw-done register, the
// offset after that load with kDrawDoneBit set. A malformed stream is fatal.
uint64_t command_processor(const uint8_t* data, uint32_t size);

}  // namespace kestrel::gx
