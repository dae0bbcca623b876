#pragma once
// Internal: the score behind has_arbitrary_mips, per instruction-set tier so
// tests can hold each tier to the plain arithmetic.
#include <cstdint>

#include "kestrel/gfx/texture/level_decoders.h"

namespace kestrel::gfx::detail {

// Mean over levels 1 .. levels - 1 of the RMS byte difference (scaled to about
// 0..100) between each stored level and the box filter of the level before,
// starting from level 0. `rgba` holds the whole chain; `levels` is 2 or more.
float mip_chain_difference(uint32_t width, uint32_t height, uint32_t levels, const uint8_t* rgba, SimdLevel level);

}  // namespace kestrel::gfx::detail
