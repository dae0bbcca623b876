#pragma once
// Audio RAM as the AX voice renderer reads it: 16 MiB of big-endian sample
// data that the ARAM DMA fills from guest RAM. The audio hardware owns the
// block; the mixer only reads it.
#include <cstdint>

namespace hw {

inline constexpr uint32_t kAramSize = 0x1000000;

// The ARAM block, zero-filled, never moved or freed once it exists.
// Threads: the guest CPU (ARAM DMA, AX mixer).
uint8_t* aram();

}  // namespace hw
