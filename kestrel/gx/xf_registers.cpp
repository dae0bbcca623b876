// XF (transform unit) register loads: viewport, projection, channel colours and
// controls, matrix indices and texture coordinate generation.
#include <atomic>
#include <bit>

#include "kestrel/gx/bits.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/gx/viewport.h"

namespace kestrel::gx {
namespace {

void clip_mode(uint32_t, uint32_t v) {
  static std::atomic<bool> reported{false};
  if (v != 0 && !reported.exchange(true))
    FifoLog.debug("STUB: GXSetClipMode(GX_CLIP_DISABLE) is not implemented (value 0x{:08X})", v);
}

void color_count(uint32_t, uint32_t v) {
  g_gxState.numChans = static_cast<uint8_t>(v);
  g_gxState.bpWritten.reset(0x00);  // BP 0x00 sets the same count
}

// Red is the top byte and alpha the lowest, each mapped from 0-255 to 0-1.
void rgba8(float (&color)[4], uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) color[i] = bits(v, 24 - 8 * i, 8) / 255.0f;
}

// 0x0A/0x0C serve COLOR0 and ALPHA0, 0x0B/0x0D COLOR1 and ALPHA1.
void channel_color(uint32_t reg, uint32_t v) {
  // The low bit picks the colour and adding 2 reaches its alpha channel, so 0x0D writes the
  // material of channels 1 and 3.
  const unsigned channel = reg & 1;
  const bool ambient = reg < 0x0C;
  for (unsigned c : {channel, channel + 2}) {
    ChannelColors& colors = g_gxState.channelColors[c];
    rgba8(ambient ? colors.ambColor : colors.matColor, v);
  }
}

void channel_ctrl(uint32_t reg, uint32_t v) {
  ChannelCtrlConfig& ch = g_gxState.channels[reg - 0x0E];
  ch.matSrc = bits(v, 0, 1);
  ch.lightingEnabled = bits(v, 1, 1);
  ch.ambSrc = bits(v, 6, 1);
  ch.diffFn = bits(v, 7, 2);
  // Bit 10 clear gives 0 whatever bit 9 holds; with bit 10 set, bit 9 chooses between 1 and 2.
  ch.attnFn = !bits(v, 10, 1) ? 0 : bits(v, 9, 1) ? 1 : 2;
  // The light mask is split in the register: lights 0-3 sit in bits 2-5 and lights 4-7 in bits
  // 11-14.
  g_gxState.channelColors[reg - 0x0E].lightMask = bits(v, 2, 4) | bits(v, 11, 4) << 4;
}

void set_texgen_mtx(unsigned texGen, uint32_t mtx) {
  // Register 0x18 itself dirties only the draw data, so this comparison is what requests a new
  // pipeline when a texgen matrix really changes.
  if (g_gxState.texGens[texGen].mtx != mtx) g_gxState.dirty |= kDirtyPipeline;
  g_gxState.texGens[texGen].mtx = mtx;
}

void xf_matrix_index_a(uint32_t, uint32_t v) {
  // The register counts matrix rows, three to a position matrix: 6 selects matrix 2.
  g_gxState.currentPnMtx = bits(v, 0, 6) / 3;
  g_gxState.cpWritten.reset(0x30);  // CP 0x30 sets the same index
  for (unsigned i = 0; i < 4; ++i) set_texgen_mtx(i, bits(v, 6 + 6 * i, 6));
}

void matrix_index_b(uint32_t, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) set_texgen_mtx(4 + i, bits(v, 6 * i, 6));
}

void texcoord_count(uint32_t, uint32_t v) {
  g_gxState.numTexGens = static_cast<uint8_t>(v);
  g_gxState.bpWritten.reset(0x00);
}

void texgen(uint32_t reg, uint32_t v) {
  const uint32_t index = reg - 0x40;
  if (index >= 8) return;  // registers without a generator only dirty the pipeline
  // Indexed by the register's source row. Row 2 maps to 19, the source also used for kind 2, so
  // the rows after it are one lower: row 5 gives 4.
  static constexpr uint32_t kSourceByRow[13] = {0, 1, 19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  TexGenConfig& tg = g_gxState.texGens[index];
  const uint32_t kind = bits(v, 4, 3);
  const uint32_t row = bits(v, 7, 5);
  // Kind 0 takes its type from bit 1, inverted. Kind 1 gives types 2-9 from a three-bit field, and
  // kinds 2 and 3 share type 10 and differ only in their source.
  if (kind == 0) tg.type = bits(v, 1, 1) ? 0 : 1;
  else if (kind == 1) tg.type = bits(v, 15, 3) + 2;
  else if (kind == 2 || kind == 3) {
    tg.type = 10;
    tg.src = kind == 2 ? 19 : 20;
  }
  tg.embossSrc = bits(v, 12, 3);
  // Kinds 2 and 3 already have their source, which the row must not overwrite. A row above 12
  // leaves the previous source in place.
  if (kind != 2 && kind != 3 && row < 13) tg.src = kSourceByRow[row];
}

void post_texgen(uint32_t reg, uint32_t v) {
  TexGenConfig& tg = g_gxState.texGens[reg - 0x50];
  // The 64 moves the index into the range post-transform matrices use: a field of 3 becomes 67,
  // matrix 1.
  tg.postMtx = bits(v, 0, 6) + 64;
  tg.normalize = bits(v, 8, 1);
}

// The flags listed here are raised for any changed word before the decoder runs; decoders add only
// what depends on the value.
constexpr std::array<DecoderEntry, 88> make_xf_table() {
  std::array<DecoderEntry, 88> t{};
  set_decoders(t, 0x05, 0x05, clip_mode, 0);
  set_decoders(t, 0x09, 0x09, color_count, 0);
  set_decoders(t, 0x0A, 0x0D, channel_color, kDirtyUniforms);
  set_decoders(t, 0x0E, 0x11, channel_ctrl, kDirtyPipeline | kDirtyUniforms);
  set_decoders(t, 0x18, 0x18, xf_matrix_index_a, kDirtyDrawData);
  set_decoders(t, 0x19, 0x19, matrix_index_b, kDirtyPipeline);
  set_decoders(t, 0x3F, 0x3F, texcoord_count, kDirtyPipeline);
  set_decoders(t, 0x40, 0x4F, texgen, kDirtyPipeline);
  set_decoders(t, 0x50, 0x57, post_texgen, kDirtyPipeline);
  return t;
}

// XF 0x101A-0x101F: scales and offsets in 342-biased EFB pixels and 24-bit depth.
void apply_viewport(const uint8_t* bytes) {
  float w[6];
  for (unsigned i = 0; i < 6; ++i) w[i] = std::bit_cast<float>(load_word(bytes, i, true));
  const float sx = w[0], sy = w[1], sz = w[2], ox = w[3], oy = w[4], oz = w[5];
  // The registers hold half sizes and a centre, with sy negative for an upright picture. With sx
  // 320, sy -240, ox 662 and oy 582 this gives x 0, y 0, width 640 and height 480.
  set_viewport({ox - sx - 342.0f, oy + sy - 342.0f, 2.0f * sx, -2.0f * sy, (oz - sz) / 16777215.0f,
                oz / 16777215.0f});
}

// XF 0x1020-0x1026: six parameters and the projection type.
void apply_projection(const uint8_t* bytes) {
  GXState& g = g_gxState;
  bool changed = false;
  for (unsigned i = 0; i < 7; ++i) {
    const uint32_t word = load_word(bytes, i, true);
    // All seven words are compared and stored before any is decoded, so a change in one rebuilds
    // the matrix from a consistent set. The written mark makes a first load count even when its
    // word equals the initial register value.
    changed |= !g.xfWritten[0x20 + i] || g.xfRegs[0x20 + i] != word;
    g.xfRegs[0x20 + i] = word;
    g.xfWritten[0x20 + i] = true;
  }
  if (!changed) return;
  float p[6];
  for (unsigned i = 0; i < 6; ++i) p[i] = std::bit_cast<float>(g.xfRegs[0x20 + i]);
  const uint32_t type = g.xfRegs[0x26];
  const bool ortho = type == 1;
  auto& m = g.projection;
  // The second parameter of each pair scales z in a perspective projection, but is a plain
  // translation in an orthographic one.
  m[0][0] = p[0], m[0][1] = 0, m[0][2] = ortho ? 0 : p[1], m[0][3] = ortho ? p[1] : 0;
  m[1][0] = 0, m[1][1] = p[2], m[1][2] = ortho ? 0 : p[3], m[1][3] = ortho ? p[3] : 0;
  m[2][0] = 0, m[2][1] = 0, m[2][2] = p[4], m[2][3] = p[5];
  // The last row makes w equal to -z for perspective and 1 for orthographic.
  m[3][0] = 0, m[3][1] = 0, m[3][2] = ortho ? 0.0f : -1.0f, m[3][3] = ortho ? 1.0f : 0.0f;
  g.projectionType = type;
  g.dirty |= kDirtyUniforms;
}

void write_xf_register(uint32_t r, uint32_t word) {
  GXState& g = g_gxState;
  // Repeated words stop here and dirty nothing. The written mark lets the first write through even
  // if the stored word already matches.
  if (g.xfWritten[r] && g.xfRegs[r] == word) return;
  g.xfRegs[r] = word;
  g.xfWritten[r] = true;
  const DecoderEntry& entry = kXfDecoders[r];
  g.dirty |= entry.dirty;
  if (entry.decode) entry.decode(r, word);
}

}  // namespace

constexpr std::array<DecoderEntry, 88> kXfDecoders = make_xf_table();

void load_xf(uint32_t header, const uint8_t* bytes) {
  const uint32_t address = header & 0xFFFF;
  // The upper half holds the count minus one: header 0x0005101A loads six words from 0x101A, a
  // whole viewport.
  const uint32_t count = (header >> 16) + 1;
  // Matrix and light memory is tried first; a load it doesn't accept goes on only if it starts in
  // the register range.
  if (write_xf(address, bytes, count, true) == 1 || address < 0x1000) return;
  for (uint32_t i = 0; i < count;) {
    const uint32_t r = address + i - 0x1000;
    const uint32_t left = count - i;
    // The decoder table ends at 0x57, so the rest of a longer load is dropped.
    if (r > 0x57) break;
    if (r == 0x1A && left >= 6) {  // viewport applies as a block, always
      // Not compared with the previous load, because the mapping in set_viewport depends on the
      // current render target and mode, which may have changed since.
      apply_viewport(bytes + 4 * i);
      i += 6;
    } else if (r == 0x20 && left >= 7) {  // projection applies as a block
      apply_projection(bytes + 4 * i);
      i += 7;
    } else {
      // A viewport or projection register alone, or an incomplete block, does nothing.
      if (r < 0x1A || r > 0x26) write_xf_register(r, load_word(bytes, i, true));
      ++i;
    }
  }
}

}  // namespace kestrel::gx
