#pragma once
// Internal: one decoder per GX format that needs CPU work, each turning one
// level (w x h texels, its tiles starting at `src`) into packed output
// texels at `dst`: RGBA8 (4 bytes) or 16-bit palette indices.
#include <cstdint>

namespace kestrel::gfx::detail {

using LevelDecoder = void (*)(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst);

// Null for formats that are never decoded on the CPU. The fast set hands out
// the plain decoder where it has nothing faster for this build.
LevelDecoder fast_level_decoder(uint32_t gxFormat);
LevelDecoder reference_level_decoder(uint32_t gxFormat);

}  // namespace kestrel::gfx::detail
