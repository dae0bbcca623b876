// Intensity and RGBA8 decoders above the SSE2 tier.
#include "kestrel/gfx/texture/level_decoders.h"

namespace kestrel::gfx::detail {

LevelDecoder intensity_simd_decoder(uint32_t, SimdLevel) { return nullptr; }

}  // namespace kestrel::gfx::detail
