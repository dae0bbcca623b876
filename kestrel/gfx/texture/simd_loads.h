#pragma once
// Internal: the unaligned vector loads the texture kernels share.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "kestrel/gfx/texture/simd_target.h"

namespace kestrel::gfx::detail {

QV_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace kestrel::gfx::detail
#endif
