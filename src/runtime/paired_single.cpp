// Paired-single quantized loads and stores (psq_l, psq_st and their indexed
// and update forms): the GQR chosen by the instruction gives the element type
// and a power-of-two scale for each direction.
#include <bit>
#include <cmath>

#include "runtime/memory.h"
#include "runtime/processor.h"

namespace guest {

namespace {

// GQR: store type bits 0-2, store scale 8-13, load type 16-18, load scale
// 24-29; scales are 6-bit signed.
struct Quantization {
  uint32_t type;
  int32_t scale;
};

Quantization loadQuantization(uint32_t gqr) {
  return {gqr >> 16 & 7, static_cast<int32_t>(gqr << 2) >> 26};
}
Quantization storeQuantization(uint32_t gqr) {
  return {gqr & 7, static_cast<int32_t>(gqr << 18) >> 26};
}

// Types 0-3 are single floats; 4 u8, 5 u16, 6 s8, 7 s16.
uint32_t elementSize(uint32_t type) {
  if (type < 4) return 4;
  return type == 4 || type == 6 ? 1 : 2;
}

float loadElement(uint32_t type, uint32_t address, float factor) {
  switch (type) {
    case 4: return static_cast<float>(load8(address)) * factor;
    case 5: return static_cast<float>(load16(address)) * factor;
    case 6: return static_cast<float>(static_cast<int8_t>(load8(address))) * factor;
    case 7: return static_cast<float>(static_cast<int16_t>(load16(address))) * factor;
    default: return std::bit_cast<float>(load32(address));
  }
}

// Clamps before truncating toward zero; NaN stores 0.
int32_t quantize(float value, float lo, float hi) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::fmin(std::fmax(value, lo), hi));
}

void storeElement(uint32_t type, uint32_t address, float value, float factor) {
  switch (type) {
    case 4: store8(address, static_cast<uint8_t>(quantize(value * factor, 0, 255))); return;
    case 5: store16(address, static_cast<uint16_t>(quantize(value * factor, 0, 65535))); return;
    case 6: store8(address, static_cast<uint8_t>(quantize(value * factor, -128, 127))); return;
    case 7:
      store16(address, static_cast<uint16_t>(quantize(value * factor, -32768, 32767)));
      return;
    default: store32(address, std::bit_cast<uint32_t>(value)); return;
  }
}

}  // namespace

void psqLoad(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex) {
  const Quantization q = loadQuantization(ctx->gqr[gqrIndex & 7]);
  const float factor = std::ldexp(1.0f, -q.scale);
  const float first = loadElement(q.type, address, factor);
  const float second = w ? 1.0f : loadElement(q.type, address + elementSize(q.type), factor);
  ctx->ps0[fr & 31] = first;
  ctx->ps1[fr & 31] = second;
}

void psqStore(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex) {
  const Quantization q = storeQuantization(ctx->gqr[gqrIndex & 7]);
  const float factor = std::ldexp(1.0f, q.scale);
  storeElement(q.type, address, static_cast<float>(ctx->ps0[fr & 31]), factor);
  if (!w)
    storeElement(q.type, address + elementSize(q.type), static_cast<float>(ctx->ps1[fr & 31]),
                 factor);
}

}  // namespace guest
