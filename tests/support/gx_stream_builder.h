/*
 * Appends encoded bytes to one public vector; the methods return the builder, so commands chain in
 * stream order. Wider integers split into halves down to u8, high half first, which is where the
 * big-endian order comes from. Extension commands go through ext(), which writes 0x50 and a 16-bit
 * sub-command ahead of the operands. Values are not checked against what a command allows, so a
 * caller can also encode wrong ones.
 */
#pragma once
// Builds GX command streams for tests and benches: every standard opcode and
// every extension sub-command, in the stream's big-endian encoding, plus the
// malformed forms a writer must never publish (cut-off commands, raw headers).
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gxtest {

class StreamBuilder {
 public:
  std::vector<uint8_t> bytes;

  // Raw fields.
  StreamBuilder& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // 0x1234 becomes 12 34. u32 and u64 build on this, so a change of order here would reach them,
  // the floats and the addresses too.
  StreamBuilder& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  StreamBuilder& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  StreamBuilder& u64(uint64_t v) { return u32(v >> 32).u32(v & 0xFFFFFFFF); }
  StreamBuilder& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  // Adds no length of its own. data must not be this builder's own bytes, as a vector cannot
  // insert a range of itself.
  StreamBuilder& raw(const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // The stream holds the address alone, widened to 64 bits, so the object must outlive whatever
  // follows that address.
  StreamBuilder& addr(const void* p) { return u64(reinterpret_cast<uintptr_t>(p)); }
  // Cuts the last n bytes off, leaving a command short of its end.
  StreamBuilder& truncate(size_t n) {
    bytes.resize(bytes.size() - n);
    return *this;
  }

  // Standard commands; opcode arguments allow the forms with low bits set.
  StreamBuilder& nop(uint8_t opcode = 0x00) { return u8(opcode); }
  StreamBuilder& cp(uint8_t reg, uint32_t value, uint8_t opcode = 0x08) {
    return u8(opcode).u8(reg).u32(value);
  }
  // header: bits 31-16 word count - 1, bits 15-0 first address; no words follow.
  StreamBuilder& xf_header(uint32_t header, uint8_t opcode = 0x10) { return u8(opcode).u32(header); }
  StreamBuilder& xf(uint16_t address, const std::vector<uint32_t>& words, uint8_t opcode = 0x10) {
    // The count is stored less one: three words at 0x1000 give the header 0x00021000. words must
    // hold at least one entry, since size() - 1 wraps on an empty list.
    xf_header(static_cast<uint32_t>(words.size() - 1) << 16 | address, opcode);
    for (uint32_t w : words) u32(w);
    return *this;
  }
  // array 0 to 3: position, normal, texture matrices, lights (arrays 21 to 24).
  StreamBuilder& xf_indexed(unsigned array, uint16_t index, uint16_t address, unsigned words) {
    // The opcodes step by 8, so array 2 is 0x30. The last field packs the word count less one
    // above a 12-bit address: 12 words at address 0 give 0xB000, and 16 words are the most that
    // fit.
    return u8(static_cast<uint8_t>(0x20 + 8 * array))
        .u16(index)
        .u16(static_cast<uint16_t>((words - 1) << 12 | (address & 0xFFF)));
  }
  StreamBuilder& call_dl(uint32_t address, uint32_t size) { return u8(0x40).u32(address).u32(size); }
  StreamBuilder& invalidate_vertex_cache() { return u8(0x48); }
  StreamBuilder& bp(uint8_t reg, uint32_t value, uint8_t opcode = 0x61) {
    return u8(opcode).u32(uint32_t{reg} << 24 | (value & 0xFFFFFF));
  }
  StreamBuilder& draw(uint8_t primitive, uint8_t format, uint16_t count,
                      const std::vector<uint8_t>& vertices) {
    // count is written as passed, not worked out from vertices, so the two can be made to
    // disagree. Format 1 with primitive 0x90 gives the opcode 0x91.
    return u8(primitive | format).u16(count).raw(vertices);
  }

  // Vertex format `format` with only a direct position of three f32 (12 bytes).
  StreamBuilder& position_only_format(uint8_t format) {
    // The shift binds tighter than the or, so the last value is 1 | 8 = 9. Just the third register
    // depends on format (0x72 for format 2); the first two writes are the same for all formats.
    return cp(0x50, 1 << 9).cp(0x60, 0).cp(static_cast<uint8_t>(0x70 + format), 1 | 4 << 1);
  }

  // Extension commands.
  StreamBuilder& ext(uint16_t sub) { return u8(0x50).u16(sub); }
  StreamBuilder& set_viewport(float x, float y, float w, float h, float n, float f) {
    return ext(0x0001).f32(x).f32(y).f32(w).f32(h).f32(n).f32(f);
  }
  StreamBuilder& set_scissor(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return ext(0x0002).u32(x).u32(y).u32(w).u32(h);
  }
  StreamBuilder& set_projection(const float (&m)[16]) {
    ext(0x0003);
    for (float v : m) f32(v);
    return *this;
  }
  // array: 9 (GX_VA_POS) to 24; byteOrder 1 = little-endian.
  StreamBuilder& load_array_base(unsigned array, uint64_t address, uint32_t size, uint8_t byteOrder) {
    // Array 9 maps to sub-command 0x0010 and array 24 to 0x001F. byteOrder is a plain field here:
    // address and size are still written big-endian.
    return ext(static_cast<uint16_t>(0x0010 + array - 9)).u64(address).u32(size).u8(byteOrder);
  }
  StreamBuilder& push_debug_group(std::string_view label) { return ext(0x0020).text(label); }
  StreamBuilder& pop_debug_group() { return ext(0x0021); }
  StreamBuilder& insert_debug_marker(std::string_view label) { return ext(0x0022).text(label); }
  StreamBuilder& load_texobj(uint8_t map, uint64_t data, uint32_t width, uint32_t height,
                             uint32_t format, uint32_t tlut, uint8_t mipmapped, uint32_t id,
                             uint32_t version) {
    return ext(0x0030).u8(map).u64(data).u32(width).u32(height).u32(format).u32(tlut).u8(mipmapped)
        .u32(id).u32(version);
  }
  StreamBuilder& load_tlut(uint8_t slot, uint64_t data, uint32_t format, uint16_t entries,
                           uint32_t id, uint32_t version) {
    return ext(0x0031).u8(slot).u64(data).u32(format).u16(entries).u32(id).u32(version);
  }
  StreamBuilder& invalidate_texobj(uint32_t id) { return ext(0x0032).u32(id); }
  StreamBuilder& invalidate_tlut(uint32_t id) { return ext(0x0033).u32(id); }
  StreamBuilder& invalidate_copy(uint64_t address) { return ext(0x0034).u64(address); }
  StreamBuilder& set_copy_src(uint32_t left, uint32_t top, uint32_t w, uint32_t h) {
    return ext(0x0035).u32(left).u32(top).u32(w).u32(h);
  }
  StreamBuilder& set_copy_dst(uint32_t w, uint32_t h, uint32_t format, uint8_t mipmap) {
    return ext(0x0036).u32(w).u32(h).u32(format).u8(mipmap);
  }
  StreamBuilder& set_copy_target(uint64_t address) { return ext(0x0037).u64(address); }
  StreamBuilder& begin_offscreen(uint32_t w, uint32_t h) { return ext(0x0039).u32(w).u32(h); }
  StreamBuilder& end_offscreen() { return ext(0x003A); }
  // formatByte: primitive | vertex format, as in a draw opcode.
  StreamBuilder& draw_sized(uint8_t formatByte, const std::vector<uint8_t>& vertices) {
    // The length is in bytes and taken from vertices, so unlike the count in draw() it agrees with
    // the data that follows.
    return ext(0x0040).u8(formatByte).u32(static_cast<uint32_t>(vertices.size())).raw(vertices);
  }
  // Indices in host (little-endian) order, as the command carries them.
  StreamBuilder& draw_indexed(uint8_t formatByte, uint16_t vertexCount,
                              const std::vector<uint16_t>& indices,
                              const std::vector<uint8_t>& vertices) {
    ext(0x0041).u8(formatByte).u16(vertexCount).u32(static_cast<uint32_t>(indices.size()));
    // Low byte first, against the order of u16(): index 0x0102 is written as 02 01.
    for (uint16_t i : indices) u8(i & 0xFF).u8(i >> 8);
    return raw(vertices);
  }
  StreamBuilder& set_pipeline_wait(uint8_t w) { return ext(0x0042).u8(w); }
  StreamBuilder& set_screen_plane(float a, float b, float c) { return ext(0x0043).f32(a).f32(b).f32(c); }
  struct PeekItem {
    uint64_t key;
    uint8_t kind;
    uint16_t x, y;
  };
  StreamBuilder& peek_efb(uint64_t handle, uint64_t sequence, uint8_t alphaMode,
                          const std::vector<PeekItem>& items) {
    // The item count comes before alphaMode, the order in which
    // RecordingServices::execute_efb_capture reads them.
    ext(0x0050).u64(handle).u64(sequence).u32(static_cast<uint32_t>(items.size())).u8(alphaMode);
    for (const PeekItem& i : items) u64(i.key).u8(i.kind).u16(i.x).u16(i.y);
    return *this;
  }
  struct CopyItem {
    uint64_t key, destination;
  };
  StreamBuilder& readback_copy(uint64_t handle, uint64_t sequence, const std::vector<CopyItem>& items) {
    ext(0x0051).u64(handle).u64(sequence).u32(static_cast<uint32_t>(items.size()));
    for (const CopyItem& i : items) u64(i.key).u64(i.destination);
    return *this;
  }
  StreamBuilder& set_depth_bias(float bias0, float slope0, float bias1, float slope1, float clamp) {
    return ext(0x1000).f32(bias0).f32(slope0).f32(bias1).f32(slope1).f32(clamp);
  }

 private:
  StreamBuilder& text(std::string_view s) {
    // No terminator follows the text: "ab" becomes 00 02 61 62. A label must stay within 65535
    // bytes for the 16-bit length to match it.
    u16(static_cast<uint16_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
};

// n vertices of a 12-byte position-only format, values from seed.
inline std::vector<uint8_t> positions(unsigned n, unsigned seed = 0) {
  // Three floats a vertex, counting up by one from seed: positions(2, 10) holds 10 to 15 in 24
  // bytes.
  StreamBuilder b;
  for (unsigned i = 0; i < 3 * n; ++i) b.f32(static_cast<float>(seed + i));
  return b.bytes;
}

}  // namespace gxtest
