#pragma once
// The stream side of draws: vertex counts, vertex sizes and the payloads of the
// standard draw opcodes and the extension draws, checked and handed to draw
// recording in place. FIFO processor thread only.
#include <cstdint>

#include "kestrel/gx/reader.h"

namespace kestrel::gx {

// Bytes of one vertex of the format, from the vertex descriptor and the
// format's attribute types; cached in GXState until the next CP write of them.
uint32_t vertex_size(uint8_t format);
// Whether a direct attribute of the format has a reserved component type (its
// draws are skipped; vertex_size still steps over them).
bool vertex_format_reserved(uint8_t format);

// A standard draw; the reader stands after the opcode, which is at opcodePos.
void process_draw_opcode(uint8_t opcode, uint64_t opcodePos, Reader& reader);
// GX_KESTREL_DRAW_SIZED and GX_KESTREL_DRAW_INDEXED after their sub-command.
void process_draw_sized(uint64_t opcodePos, Reader& reader);
void process_draw_indexed(Reader& reader);

}  // namespace kestrel::gx
