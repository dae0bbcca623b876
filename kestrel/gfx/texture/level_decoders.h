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

// Instruction-set tiers of the fast decoders, each including the ones below.
// Avx512 means AVX-512 F, BW and VBMI.
enum class SimdLevel : uint8_t { Sse2, Ssse3, Avx2, Avx512 };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2, SimdLevel::Avx512};

// The best tier this CPU runs, read once.
SimdLevel cpu_simd_level();
// The fastest decoder built for at most `level`: fast_level_decoder is this at
// cpu_simd_level(). Tests walk every tier the CPU runs.
LevelDecoder level_decoder_for(uint32_t gxFormat, SimdLevel level);

// The tiers above SSE2, one file per format family: the family's best decoder
// for at most `level`, or null where it has none.
LevelDecoder intensity_simd_decoder(uint32_t gxFormat, SimdLevel level);
LevelDecoder colour_simd_decoder(uint32_t gxFormat, SimdLevel level);

}  // namespace kestrel::gfx::detail
