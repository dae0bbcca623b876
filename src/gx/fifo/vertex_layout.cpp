// Vertex descriptor (VCD) and attribute tables (VAT) as the front end tracks
// them to know the size of every draw, with a layout cache per vertex format.
#include <cstdlib>

#include "gx/fifo/front_end_state.h"
#include "kestrel/gx/bits.h"

namespace gxfifo {
namespace {

using kestrel::gx::bits;

// Codes 5-7 size like 4, so every value of the 3-bit field gives a size.
uint32_t componentBytes(uint32_t format) { return format <= 1 ? 1 : format <= 3 ? 2 : 4; }

// Count bit and format field of texture coordinate n: word (0 A, 1 B, 2 C) and first bit.
struct TexField {
  uint8_t word, countBit;
};
// The three format bits sit directly above the count bit: coordinate 4 has its count in bit 27 of
// word 1 and its format in bits 28-30.
constexpr TexField kTexFields[8] = {{0, 21}, {1, 0}, {1, 9}, {1, 18}, {1, 27}, {2, 5}, {2, 14}, {2, 23}};

// The environment is read at the first query only; a value starting with 0 makes every query
// recompute.
bool layoutCacheEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("PSQT_FIFO_LAYOUT_CACHE");
    return v == nullptr || v[0] != '0';
  }();
  return enabled;
}

// Bytes of an attribute stored inline, for attr 9 and up. A position with count bit 1 and format 4
// takes (2 + 1) * 4 = 12 bytes.
uint32_t directSize(uint32_t attr, const uint32_t vat[3]) {
  const uint32_t a = vat[0];
  if (attr == VertexLayout::kPosition) return (2 + bits(a, 0, 1)) * componentBytes(bits(a, 1, 3));
  if (attr == VertexLayout::kNormal) return (bits(a, 9, 1) ? 9 : 3) * componentBytes(bits(a, 10, 3));
  if (attr == VertexLayout::kColor0 || attr == VertexLayout::kColor0 + 1) {
    static constexpr uint8_t kColorBytes[8] = {2, 3, 4, 2, 3, 4, 4, 4};
    return kColorBytes[bits(a, attr == VertexLayout::kColor0 ? 14 : 18, 3)];
  }
  const TexField f = kTexFields[attr - VertexLayout::kTexCoord0];
  const uint32_t word = vat[f.word];
  return (1 + bits(word, f.countBit, 1)) * componentBytes(bits(word, f.countBit + 1, 3));
}

void computeLayout(uint32_t format, VertexLayout& layout) {
  const FrontEndState& s = g_frontEnd;
  const uint32_t vat[3] = {s.vat[0][format], s.vat[1][format], s.vat[2][format]};
  for (uint32_t n = 0; n < 9; ++n) {
    // A matrix index is one byte, so the presence bit serves as both kind and size.
    const uint32_t present = bits(s.vcdLow, n, 1);
    layout.entries[n] = {present, present, 0};
  }
  for (uint32_t attr = VertexLayout::kPosition; attr < VertexLayout::kEntries; ++attr) {
    const uint32_t kind = attr < VertexLayout::kTexCoord0
                              ? bits(s.vcdLow, 9 + 2 * (attr - VertexLayout::kPosition), 2)
                              : bits(s.vcdHigh, 2 * (attr - VertexLayout::kTexCoord0), 2);
    // Without both bits, an indexed normal carries a single index, even when it has nine
    // components.
    const bool threeIndices = attr == VertexLayout::kNormal && bits(vat[0], 9, 1) && bits(vat[0], 31, 1);
    VertexLayout::Entry& e = layout.entries[attr];
    e.kind = kind;
    e.indexCount = kind >= 2 ? (threeIndices ? 3 : 1) : 0;
    // Kinds 2 and 3 give 1 and 2 bytes per index, so a 16-bit three-index normal takes 2 * 3 = 6.
    e.size = kind == 1 ? directSize(attr, vat) : kind >= 2 ? (kind - 1) * e.indexCount : 0;
  }
}

// The splitter multiplies this sum by the vertex count to find where a draw ends; a wrong size
// would make it read vertex data as opcodes.
uint32_t sumSizes(const VertexLayout& layout) {
  uint32_t size = 0;
  for (const VertexLayout::Entry& e : layout.entries) size += e.size;
  return size;
}

// Layout and size are filled together under one valid bit, so both are current on return. The
// format must already be 0-7.
const VertexLayout& cachedLayout(uint32_t format) {
  FrontEndState& s = g_frontEnd;
  if (!(s.layoutValid & (1u << format))) {
    computeLayout(format, s.layoutCache[format]);
    s.vertexSizes[format] = sumSizes(s.layoutCache[format]);
    s.layoutValid |= static_cast<uint8_t>(1u << format);
  }
  return s.layoutCache[format];
}

}  // namespace

void noteCpWrite(uint8_t reg, uint32_t value) {
  FrontEndState& s = g_frontEnd;
  if (reg == 0x50 || reg == 0x60) {
    (reg == 0x50 ? s.vcdLow : s.vcdHigh) = value;
    // The descriptor is shared by all eight formats, so each cached layout is stale.
    s.layoutValid = 0;
  } else if (reg >= 0x70 && reg <= 0x9F && !(reg & 0x08)) {
    // Register 0x93 lands in vat[2][3]; only format 3 is then recomputed.
    s.vat[(reg >> 4) - 7][reg & 7] = value;
    s.layoutValid &= static_cast<uint8_t>(~(1u << (reg & 7)));
  }
}

const VertexLayout* vertexLayout(uint32_t format) {
  format &= 7;
  if (layoutCacheEnabled()) return &cachedLayout(format);
  computeLayout(format, g_frontEnd.scratchLayout);
  // One scratch record serves all formats, so the next query, vertexSize included, overwrites it.
  return &g_frontEnd.scratchLayout;
}

uint32_t vertexSize(uint32_t format) {
  format &= 7;
  if (layoutCacheEnabled()) {
    // Called for its side effect of bringing vertexSizes up to date.
    cachedLayout(format);
    return g_frontEnd.vertexSizes[format];
  }
  computeLayout(format, g_frontEnd.scratchLayout);
  return sumSizes(g_frontEnd.scratchLayout);
}

uint32_t vatWord(uint32_t which, uint32_t format) { return which < 3 ? g_frontEnd.vat[which][format & 7] : 0; }

}  // namespace gxfifo
