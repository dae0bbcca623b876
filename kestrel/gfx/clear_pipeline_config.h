#pragma once
// The 8-byte configuration of an EFB-clear pipeline: which of colour, alpha and
// depth the clear writes. Hashed and stored byte for byte (little-endian).
#include <cstdint>

namespace kestrel::gfx::clear {

struct PipelineConfig {
  uint32_t version = 5;
  uint8_t clearColor = 1;
  uint8_t clearAlpha = 1;
  uint8_t clearDepth = 1;
  uint8_t zero = 0;
};
static_assert(sizeof(PipelineConfig) == 8);

}  // namespace kestrel::gfx::clear
