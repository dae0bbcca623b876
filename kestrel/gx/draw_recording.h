#pragma once
// Draw recording: every decoded GX draw becomes a Draw command of the current
// render pass, with its vertex bytes copied into the frame as they are, quads,
// strips and fans turned into 16-bit triangle-list indices, the pipeline and
// texture bind group of the current GX state, its uniform block, the indexed
// arrays and the fog range table. Consecutive draws with nothing changed in
// between are merged into one command.
//
// FIFO processor thread, under the FIFO mutex; the per-frame reset runs on the
// main thread after the FIFO was drained.
#include <cstdint>
#include <vector>

#include "kestrel/gx/reader.h"

namespace kestrel::gx {

// A draw of `count` vertices of `format` (0 to 7); `primitive` is the draw
// opcode & 0xF8. Merges into the previous draw when allowed.
void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count, ByteSpan vertices);
// A GX_TRIANGLES draw with its own host-order u16 indices; never merged.
void record_indexed_draw(uint8_t format, uint16_t vertexCount, ByteSpan vertices, ByteSpan indices,
                         uint32_t indexCount);
// Forgets what points into the finished frame: bound-texture epoch, uniform
// block and fog table.
void reset_draw_caches();

// Appends the triangle-list indices of `count` vertices of `primitive` from
// vertex `base`; returns how many. Quads use whole groups of four and strips
// and fans at least three vertices, so no index reaches past the draw; lines
// and points are the fixed instanced quad. An unknown primitive is fatal.
uint32_t build_indices(std::vector<uint16_t>& out, uint8_t primitive, uint32_t base, uint32_t count);

}  // namespace kestrel::gx
