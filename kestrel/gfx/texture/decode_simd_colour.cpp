// RGB565, RGB5A3 and CMPR decoders above the SSE2 tier.
#include "kestrel/gfx/texture/level_decoders.h"

namespace kestrel::gfx::detail {

LevelDecoder colour_simd_decoder(uint32_t, SimdLevel) { return nullptr; }

}  // namespace kestrel::gfx::detail
