#pragma once
// The GX command stream: the console's GX FIFO format (big-endian), extended by
// opcode 0x50 with a big-endian 16-bit sub-command. Extension payloads carry
// host addresses that stay valid until the frame's FIFO drain. The opcode's
// low three bits are the vertex format of a draw and ignored elsewhere.
// Console side of the GX boundary: no WebGPU here.
#include <cstdint>

namespace kestrel::gx {

// Opcodes, already masked with 0xF8.
enum GXCommand : uint8_t {
  GX_NOP = 0x00,
  GX_LOAD_CP_REG = 0x08,
  GX_LOAD_XF_REG = 0x10,
  GX_LOAD_INDX_A = 0x20,
  GX_LOAD_INDX_B = 0x28,
  GX_LOAD_INDX_C = 0x30,
  GX_LOAD_INDX_D = 0x38,
  GX_CMD_CALL_DL = 0x40,
  GX_CMD_INVL_VC = 0x48,
  GX_CMD_KESTREL = 0x50,
  GX_LOAD_BP_REG = 0x60,
  GX_DRAW_QUADS = 0x80,
  GX_DRAW_NONE = 0x88,  // decoded as a draw and rejected
  GX_DRAW_TRIANGLES = 0x90,
  GX_DRAW_TRIANGLE_STRIP = 0x98,
  GX_DRAW_TRIANGLE_FAN = 0xA0,
  GX_DRAW_LINES = 0xA8,
  GX_DRAW_LINE_STRIP = 0xB0,
  GX_DRAW_POINTS = 0xB8,
};

// Extension sub-commands; payload sizes follow from the sub-command alone.
enum GXKestrelCommand : uint16_t {
  GX_KESTREL_SET_VIEWPORT = 0x0001,        // 6 f32, render-target pixels
  GX_KESTREL_SET_SCISSOR = 0x0002,         // 4 u32
  GX_KESTREL_SET_PROJECTION = 0x0003,      // 16 f32, row by row
  GX_KESTREL_LOAD_ARRAYBASE = 0x0010,      // to 0x001F: u64 address, u32 size, byte order (1 = LE)
  GX_KESTREL_PUSH_DEBUG_GROUP = 0x0020,    // u16 length, text
  GX_KESTREL_POP_DEBUG_GROUP = 0x0021,
  GX_KESTREL_INSERT_DEBUG_MARKER = 0x0022, // u16 length, text
  GX_KESTREL_LOAD_TEXOBJ = 0x0030,         // 34 bytes
  GX_KESTREL_LOAD_TLUT = 0x0031,           // 23 bytes
  GX_KESTREL_INVALIDATE_TEXOBJ = 0x0032,   // u32 id
  GX_KESTREL_INVALIDATE_TLUT = 0x0033,     // u32 id
  GX_KESTREL_INVALIDATE_COPY = 0x0034,     // u64 address
  GX_KESTREL_SET_COPY_SRC = 0x0035,        // 4 u32
  GX_KESTREL_SET_COPY_DST = 0x0036,        // 3 u32, mipmap byte
  GX_KESTREL_SET_COPY_TARGET = 0x0037,     // u64 address
  GX_KESTREL_BEGIN_OFFSCREEN = 0x0039,     // u32 width, u32 height
  GX_KESTREL_END_OFFSCREEN = 0x003A,
  GX_KESTREL_DRAW_SIZED = 0x0040,          // format byte, u32 byte count, vertices
  GX_KESTREL_DRAW_INDEXED = 0x0041,        // format byte, u16 vertices, u32 indices, LE indices, vertices
  GX_KESTREL_SET_PIPELINE_WAIT = 0x0042,   // byte
  GX_KESTREL_SET_SCREEN_PLANE = 0x0043,    // 3 f32
  GX_KESTREL_PEEK_EFB = 0x0050,            // readback header, alpha mode, 13-byte items
  GX_KESTREL_READBACK_COPY = 0x0051,       // readback header, 16-byte items
  GX_KESTREL_SET_DEPTH_BIAS = 0x1000,      // 5 f32
};

// The readback header of 0x0050 and 0x0051: u64 handle, u64 sequence, u32 count.
inline constexpr uint32_t kReadbackHeaderSize = 20;
inline constexpr uint32_t kPeekItemSize = 13;
inline constexpr uint32_t kCopyReadbackItemSize = 16;

// BP register whose load ends a processing run so the draw-done callback can run.
inline constexpr uint8_t kBpDrawDone = 0x45;

// Bit of the command processor's result set after a draw-done load.
inline constexpr uint64_t kDrawDoneBit = uint64_t{1} << 32;

}  // namespace kestrel::gx
