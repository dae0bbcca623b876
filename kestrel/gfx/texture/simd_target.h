#pragma once
// Internal: function attributes for the kernels above the SSE2 baseline. The
// build stays baseline x86-64; only functions marked here use wider
// instructions, and they run only where cpu_simd_level() allows.
#define QV_SSSE3 __attribute__((target("ssse3")))
#define QV_AVX2 __attribute__((target("avx2")))
// AVX-512 with byte and word lanes and the byte permutes (VBMI).
#define QV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// A level decoder marked so pulls the walker and every kernel into one body.
#define QV_SSSE3_LEVEL __attribute__((target("ssse3"), flatten))
#define QV_AVX2_LEVEL __attribute__((target("avx2"), flatten))
#define QV_AVX512_LEVEL __attribute__((target("avx512f,avx512bw,avx512vbmi"), flatten))
