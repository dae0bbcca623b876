/*
 * Turns the three draw encodings of the stream into calls to the processor services. The vertex
 * size is not in the stream; it is derived from the current descriptor and formats and cached in
 * GXState until a CP write invalidates it. Plain and sized draws meet in push_draw, while indexed
 * draws take their own path. Vertex bytes are consumed before a draw with a reserved component
 * type is dropped, so the reader still lands on the next opcode.
 */
#include "kestrel/gx/draw_decoding.h"

#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/processor_services.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gx {
namespace {

uint32_t compute_vertex_size(uint8_t format, bool& reserved) {
  const GXState& g = g_gxState;
  uint32_t size = 0;
  reserved = false;
  for (uint32_t a = GX_VA_PNMTXIDX; a <= GX_VA_TEX7; ++a) {
    const auto attr = static_cast<GXAttr>(a);
    const VtxAttrFmt& fmt = g.vtxFmts[format][a];
    // In this mode an indexed normal has three indices, one per vector, so it takes 3 or 6 bytes
    // instead of 1 or 2.
    const bool threeNormals = attr == GX_VA_NRM && fmt.compCnt == GX_NRM_NBT3;
    switch (g.vtxDesc[a]) {
      case GX_INDEX8: size += threeNormals ? 3 : 1; break;
      case GX_INDEX16: size += threeNormals ? 6 : 2; break;
      case GX_DIRECT:
        // The flag accumulates over the attributes, so one reserved type marks the whole format.
        // Indexed attributes are not tested, as their data is not in the stream.
        reserved |= comp_type_reserved(attr, static_cast<GXCompType>(fmt.compType));
        size += comp_type_size(attr, static_cast<GXCompType>(fmt.compType)) *
                comp_cnt_count(attr, static_cast<GXCompCnt>(fmt.compCnt));
        break;
      default: break;
    }
  }
  return size;
}

void check_primitive(uint8_t primitive) {
  switch (primitive) {
    case GX_DRAW_QUADS:
    case GX_DRAW_TRIANGLES:
    case GX_DRAW_TRIANGLE_STRIP:
    case GX_DRAW_TRIANGLE_FAN:
    case GX_DRAW_LINES:
    case GX_DRAW_LINE_STRIP:
    case GX_DRAW_POINTS:
      return;
    default:
      FifoLog.fatal("unsupported primitive type {}", primitive);
  }
}

[[noreturn]] void draw_overrun_dump(uint64_t needed, uint64_t opcodePos, const Reader& reader) {
  const HexDump dump = hex_dump_around(reader, opcodePos, 32);
  FifoLog.error("  hex dump around draw cmd (pos {}-{}):{}", dump.first, dump.last, dump.text);
  FifoLog.fatal("draw vertex data overrun: need {} bytes at pos {}, have {}", needed, reader.pos,
                reader.remaining());
}

void push_draw(uint8_t primitive, uint8_t format, uint16_t count, uint64_t opcodePos,
               Reader& reader) {
  const uint64_t bytes = uint64_t{vertex_size(format)} * count;
  // Testing before the read allows the dump to show the bytes around the draw opcode.
  if (bytes > reader.remaining()) draw_overrun_dump(bytes, opcodePos, reader);
  const ByteSpan vertices = reader.read_bytes(bytes);
  check_primitive(primitive);
  if (vertex_format_reserved(format)) {
    static bool reported = false;  // FIFO processor thread only
    if (!reported) FifoLog.error("draw with vertex format {}: a direct attribute has a reserved component type; "
                                 "such draws are skipped", format);
    reported = true;
    return;
  }
  processor_services().push_draw_vertices(primitive, format, count, vertices);
}

}  // namespace

uint32_t vertex_size(uint8_t format) {
  GXState& g = g_gxState;
  if (g.cachedVertexFormat != format) {
    g.cachedVertexSize = static_cast<uint16_t>(compute_vertex_size(format, g.cachedVertexReserved));
    g.cachedVertexFormat = format;
  }
  return g.cachedVertexSize;
}

bool vertex_format_reserved(uint8_t format) {
  // Called for its side effect: it refreshes cachedVertexReserved if another format, or none, is
  // cached.
  vertex_size(format);
  return g_gxState.cachedVertexReserved;
}

void process_draw_opcode(uint8_t opcode, uint64_t opcodePos, Reader& reader) {
  const uint16_t count = reader.read_u16();
  push_draw(opcode & 0xF8, opcode & 7, count, opcodePos, reader);
}

void process_draw_sized(uint64_t opcodePos, Reader& reader) {
  const uint8_t v = reader.read_u8();
  const uint32_t bytes = reader.read_u32();
  if (bytes == 0) return;
  const uint32_t size = vertex_size(v & 7);
  // The zero test comes first, since a descriptor without attributes gives size 0 and the
  // remainder would divide by it. With 12-byte vertices, 96 bytes make 8 vertices and 100 bytes
  // are fatal.
  if (size == 0 || bytes % size != 0)
    FifoLog.fatal("GX_KESTREL_DRAW_SIZED: {} bytes is not a whole number of size-{} vertices", bytes, size);
  // Checked before the cast below, which would otherwise wrap 65536 vertices to 0.
  if (bytes / size > 65535) FifoLog.fatal("GX_KESTREL_DRAW_SIZED: too many vertices ({})", bytes / size);
  push_draw(v & 0xF8, v & 7, static_cast<uint16_t>(bytes / size), opcodePos, reader);
}

void process_draw_indexed(Reader& reader) {
  const uint8_t v = reader.read_u8();
  const uint16_t vertexCount = reader.read_u16();
  const uint32_t indexCount = reader.read_u32();
  const uint8_t primitive = v & 0xF8;
  if (primitive != GX_DRAW_TRIANGLES)
    FifoLog.fatal("GX_KESTREL_DRAW_INDEXED: primitive must be GX_TRIANGLES, got {}", primitive);
  // The product is widened to 64 bits because 0x80000000 indices times 2 would wrap to 0. Both
  // spans are read before the test below, so a draw without indices still consumes its vertices.
  const ByteSpan indices = reader.read_bytes(uint64_t{indexCount} * 2);
  const ByteSpan vertices = reader.read_bytes(uint64_t{vertex_size(v & 7)} * vertexCount);
  if (indexCount != 0 && !vertex_format_reserved(v & 7))
    processor_services().record_indexed_draw(v & 7, vertexCount, vertices, indices, indexCount);
}

}  // namespace kestrel::gx
