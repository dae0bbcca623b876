#pragma once
// Entry points of the BP, CP and XF register decoders. The command processor
// hands every register load of the stream to them; each keeps an image of the
// register, drops writes that change nothing, decodes the fields into
// g_gxState and ORs what changed into its dirty byte.
//
// Threads: the FIFO processor thread only (or any one thread while the FIFO
// is drained), like the rest of GXState.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel::gx {

// One table entry: the decoder (or none), dirty bits ORed in on every applied
// write, and whether the write applies even when it repeats the image.
struct DecoderEntry {
  void (*decode)(uint32_t reg, uint32_t value) = nullptr;
  uint8_t dirty = 0;
  uint8_t always = 0;
};

// Gives registers first to last of a table one decoder and its dirty bits.
template <size_t N>
constexpr void set_decoders(std::array<DecoderEntry, N>& table, uint32_t first, uint32_t last,
                            void (*decode)(uint32_t, uint32_t), uint8_t dirty) {
  for (uint32_t r = first; r <= last; ++r) table[r] = {decode, dirty, 0};
}

extern const std::array<DecoderEntry, 256> kBpDecoders;
extern const std::array<DecoderEntry, 256> kCpDecoders;
extern const std::array<DecoderEntry, 88> kXfDecoders;  // by address - 0x1000

// One BP load: bits 31-24 register, bits 23-0 value.
void write_bp_register(uint32_t word);

// One CP load.
void write_cp_register(uint8_t reg, uint32_t value);

// One XF load: header bits 15-0 are the first address, bits 31-16 the word
// count minus one; bytes holds that many big-endian words (any alignment).
void load_xf(uint32_t header, const uint8_t* bytes);

// Writes count words of XF memory from address; swap when the words are
// big-endian. Returns 1 when the address lies in handled XF memory, 0 for XF
// registers and memory without content. Writes never leave the state's
// matrix and light arrays, however long the load.
uint8_t write_xf(uint32_t address, const void* words, uint32_t count, bool swap);

}  // namespace kestrel::gx
