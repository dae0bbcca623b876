// XF memory writes: position, normal, texture and post-transform matrices and
// the lights. Every write stays inside the array of the area it starts in.
#include <algorithm>
#include <bit>

#include "kestrel/gx/bits.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"

namespace kestrel::gx {
namespace {

constexpr uint32_t kOne = 0x3F800000;  // 1.0f

// Stores the word's bit pattern when it differs; returns whether it did.
bool store(float& slot, uint32_t word) {
  if (std::bit_cast<uint32_t>(slot) == word) return false;
  slot = std::bit_cast<float>(word);
  return true;
}

bool store_rgba8(float (&color)[4], uint32_t word) {
  bool changed = false;
  for (unsigned i = 0; i < 4; ++i) {
    const float c = bits(word, 24 - 8 * i, 8) / 255.0f;
    changed |= color[i] != c;
    color[i] = c;
  }
  return changed;
}

// XF memory is addressed in words; each area maps its word offset to a float
// of the state. A load longer than the area it starts in is cut at its end.
template <typename Slot>
uint8_t write_area(const char* name, uint32_t begin, uint32_t end, uint32_t address, const void* words,
                   uint32_t count, bool swap, Slot slot) {
  const uint32_t room = end - address;
  const uint32_t n = std::min(count, room);
  if (count > room)
    FifoLog.warn("XF load of {} words at 0x{:03X} runs past the {} (0x{:03X}-0x{:03X}); {} words dropped", count,
                 address, name, begin, end - 1, count - room);
  bool changed = false;
  for (uint32_t i = 0; i < n; ++i) changed |= store(slot(address - begin + i), load_word(words, i, swap));
  if (changed) g_gxState.dirty |= kDirtyUniforms;
  return 1;
}

// The identity slots are compared, never stored.
uint8_t matches_identity(const void* words, uint32_t count, bool swap) {
  for (uint32_t i = 0; i < count; ++i)
    if (load_word(words, i, swap) != (i % 5 == 0 ? kOne : 0)) return 0;
  return 1;
}

// One light per write, whatever its length: words 3-15 of the light the
// first address falls in; words 0-2 and anything past word 15 are ignored.
uint8_t write_light(uint32_t address, const void* words, uint32_t count, bool swap) {
  Light& light = g_gxState.lights[(address - 0x600) / 16];
  const uint32_t first = address & 0xF;
  bool changed = false;
  for (uint32_t i = 0; i < count && first + i <= 15; ++i) {
    const uint32_t w = first + i;
    const uint32_t word = load_word(words, i, swap);
    if (w == 3) changed |= store_rgba8(light.color, word);
    else if (w >= 4 && w <= 6) changed |= store(light.cosAtt[w - 4], word);
    else if (w >= 7 && w <= 9) changed |= store(light.distAtt[w - 7], word);
    else if (w >= 10 && w <= 12) changed |= store(light.pos[w - 10], word);
    else if (w >= 13) changed |= store(light.dir[w - 13], word);
  }
  if (changed) g_gxState.dirty |= kDirtyUniforms;
  return 1;
}

}  // namespace

uint8_t write_xf(uint32_t address, const void* words, uint32_t count, bool swap) {
  GXState& g = g_gxState;
  if (count == 0) return 0;
  if (address < 0x078)
    return write_area("position matrices", 0x000, 0x078, address, words, count, swap,
                      [&g](uint32_t o) -> float& { return g.pnMatrices[o / 12].pos[o % 12 / 4][o % 4]; });
  if (address < 0x0F0)
    return write_area("texture matrices", 0x078, 0x0F0, address, words, count, swap,
                      [&g](uint32_t o) -> float& { return g.texMatrices[o / 12][o % 12 / 4][o % 4]; });
  if (address == 0x0F0 && (count == 8 || count == 12)) return matches_identity(words, count, swap);
  if (address >= 0x400 && address < 0x45A)
    return write_area("normal matrices", 0x400, 0x45A, address, words, count, swap,
                      [&g](uint32_t o) -> float& { return g.pnMatrices[o / 9].nrm[o % 9 / 3][o % 3]; });
  if (address >= 0x500 && address < 0x5F0)
    return write_area("post-transform matrices", 0x500, 0x5F0, address, words, count, swap,
                      [&g](uint32_t o) -> float& { return g.postTexMatrices[o / 12][o % 12 / 4][o % 4]; });
  if (address == 0x5F4 && count == 12) return matches_identity(words, count, swap);
  if (address >= 0x600 && address < 0x680) return write_light(address, words, count, swap);
  return 0;
}

}  // namespace kestrel::gx
