// BP, XF and CP register writes decoded per second: whole register blocks as
// a frame re-sends them, once with every value changing and once unchanged.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"

namespace {

using namespace kestrel::gx;

// One word per BP register group (display copies left out: they only log).
const std::vector<uint32_t>& bp_block() {
  // Each word carries the register number in its top byte and the 24-bit value below it, split by
  // the digit separator: 0x22'5D0C06 writes 0x5D0C06 to register 0x22.
  static const std::vector<uint32_t> words = {
      0x00'0A5023, 0x06'D00400, 0x07'400001, 0x13'1CD3D6, 0x20'16016A, 0x21'1C319B, 0x59'0D5755,
      0x22'5D0C06, 0x25'004321, 0x27'1F58D1, 0x28'0FE2D3, 0x30'0F01FF, 0x31'0300FF, 0x40'00001A,
      0x41'00C669, 0x42'000180, 0x43'000041, 0x4F'006633, 0x50'00CC99, 0x51'123456, 0x64'000ABC,
      0x65'003C03, 0x80'000011, 0x81'000022, 0x88'012345, 0x94'000044, 0xC0'ED4321, 0xC1'92AD16,
      0xE0'0FF7FF, 0xE1'8807FF, 0xE8'000590, 0xE9'456123, 0xEE'03F800, 0xEF'80001E, 0xF0'000001,
      0xF1'740000, 0xF2'112233, 0xF3'B42010, 0xF6'FB3BCB, 0xF7'000007,
  };
  return words;
}

void BM_BpWrites(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  // The decoders write into this global, so each run starts from a default state instead of what
  // the previous run left there.
  g_gxState = GXState{};
  uint32_t flip = 0;
  for (auto _ : state) {
    for (uint32_t word : bp_block()) write_bp_register(word ^ flip);
    // Toggling bit 0 alters the value but never the register byte: 0x40'00001A alternates with
    // 0x40'00001B. With flip left at 0, passes after the first repeat the words already written.
    if (changing) flip ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bp_block().size()));
  state.SetLabel(changing ? "changing" : "unchanged");
}
BENCHMARK(BM_BpWrites)->Arg(1)->Arg(0);

struct CpWrite {
  uint8_t reg;
  uint32_t value;
};

void BM_CpWrites(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  static const CpWrite block[] = {{0x30, 6},       {0x50, 0xF209},     {0x60, 0x80C1},
                                  {0x70, 0x1F9},   {0x80, 0x3000000},  {0x90, 0x12},
                                  {0xB0, 12},      {0xB2, 4},          {0xB4, 8},
                                  {0x71, 0x20E00}, {0x81, 0x0}};
  g_gxState = GXState{};
  uint32_t flip = 0;
  for (auto _ : state) {
    // The register number is a separate argument here, so the flip touches only the value: the 12
    // for register 0xB0 alternates with 13.
    for (const CpWrite& w : block) write_cp_register(w.reg, w.value ^ flip);
    if (changing) flip ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(block)));
  state.SetLabel(changing ? "changing" : "unchanged");
}
BENCHMARK(BM_CpWrites)->Arg(1)->Arg(0);

std::vector<uint8_t> big_endian(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  // Most significant byte first, the order of the GX command stream: 0x00000401 becomes 00 00 04
  // 01.
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (24 - 8 * b)));
  return bytes;
}

// XF register loads of one word each: channels, matrix indices, texgens.
void BM_XfRegisterWrites(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  const uint32_t addresses[] = {0x1009, 0x100A, 0x100C, 0x100E, 0x1010, 0x1018, 0x1019,
                                0x103F, 0x1040, 0x1041, 0x1050, 0x1051};
  std::vector<uint8_t> words[2];
  // Both variants, 0x401 and 0x400, are encoded before the loop, so the timing covers the loads
  // and not the byte conversion. All the addresses receive the same word.
  for (int v = 0; v < 2; ++v) words[v] = big_endian({0x401u ^ static_cast<uint32_t>(v)});
  g_gxState = GXState{};
  int which = 0;
  for (auto _ : state) {
    for (uint32_t address : addresses) load_xf(address, words[which].data());
    if (changing) which ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(addresses)));
  state.SetLabel(changing ? "changing" : "unchanged");
}
BENCHMARK(BM_XfRegisterWrites)->Arg(1)->Arg(0);

// 12-word position-matrix loads into the ten matrices; items are loads.
void BM_XfMatrixLoads(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  std::vector<uint8_t> matrices[2];
  for (int v = 0; v < 2; ++v) {
    std::vector<uint32_t> m(12);
    // The two matrices hold 0 to 11 and 1 to 12, so swapping them changes all twelve elements.
    for (int i = 0; i < 12; ++i) m[i] = std::bit_cast<uint32_t>(static_cast<float>(i + v));
    matrices[v] = big_endian(m);
  }
  g_gxState = GXState{};
  int which = 0;
  for (auto _ : state) {
    // The upper half of the argument is the word count less one, the lower half the start address:
    // n = 3 gives 0x000B0024, twelve words from address 36. The ten loads fill addresses 0 to 119
    // without overlap.
    for (uint32_t n = 0; n < 10; ++n) load_xf(11u << 16 | 12 * n, matrices[which].data());
    if (changing) which ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * 10);
  state.SetLabel(changing ? "changing" : "unchanged");
}
BENCHMARK(BM_XfMatrixLoads)->Arg(1)->Arg(0);

}  // namespace
