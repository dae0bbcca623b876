/*
 * Walks a range of GX commands and applies them in stream order, so a draw sees the state left by
 * the loads before it. One Reader is passed to the handlers, and each has to consume exactly its
 * own operands, because the next opcode is read wherever the last handler stopped. Register loads
 * end up in the BP, CP and XF writers, while draws and extension commands are handed to their own
 * decoders. The loop ends at the end of the range or early after a draw-done load.
 */
#include "kestrel/gx/command_processor.h"

#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "kestrel/gx/extension_commands.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/reader.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gx {

namespace {

constexpr uint32_t kFirstMatrixArray = GX_POS_MTX_ARRAY;

void load_xf_command(Reader& reader) {
  const uint32_t header = reader.read_u32();
  // The upper half of the header is the word count minus one: 0x0003 there means four words, so 16
  // bytes are read.
  const uint64_t words = (header >> 16) + 1;
  load_xf(header, reader.read_bytes(4 * words).data);
}

// Reads XF memory words out of one of the four matrix and light arrays.
void load_indexed_xf(uint8_t command, Reader& reader) {
  // The opcodes are 8 apart, so 0x20, 0x28, 0x30 and 0x38 give four consecutive arrays.
  const uint32_t a = kFirstMatrixArray + (command - GX_LOAD_INDX_A) / 8;
  const uint16_t index = reader.read_u16();
  const uint16_t word = reader.read_u16();
  const uint32_t address = word & 0xFFF;
  // The top four bits hold the count minus one: 0xB000 loads 12 words to address 0.
  const uint32_t count = (word >> 12) + 1;
  const HostArray& array = g_gxState.arrays[a];
  if (array.data == 0) FifoLog.fatal("indexed XF load from unmapped array {}", a);
  const uint32_t offset = uint32_t{index} * array.stride;
  const uint32_t bytes = 4 * count;
  // The offset is tested first so that the subtraction cannot wrap; adding offset and bytes
  // instead could overflow.
  if (array.size < offset || array.size - offset < bytes)
    FifoLog.fatal("indexed XF load outside array {}: offset={}, size={}, array size={}", a, offset, bytes,
                  array.size);
  const auto* data = reinterpret_cast<const uint8_t*>(array.data);
  write_xf(address, data + offset, count, array.littleEndian != 1);
}

void invalidate_vertex_cache() {
  for (HostArray& array : g_gxState.arrays) array.storageRange = 0;
  g_gxState.dirty |= kDirtyDrawData;
}

// The dump is logged first because the fatal call does not return.
[[noreturn]] void unknown_opcode(uint8_t opcode, uint64_t p, const Reader& reader) {
  const HexDump dump = hex_dump_around(reader, p, 17);
  FifoLog.error("  hex dump (pos {}-{}):{}", dump.first, dump.last, dump.text);
  FifoLog.fatal("command_processor: unknown opcode 0x{:02X} at pos {}", opcode, p);
}

}  // namespace

uint64_t command_processor(const uint8_t* data, uint32_t size) {
  Reader reader{data, size, 0};
  while (reader.pos < size) {
    const uint64_t p = reader.pos;
    const uint8_t opcode = reader.read_u8();
    const uint8_t command = opcode & 0xF8;
    switch (command) {
      case GX_NOP:
        break;
      case GX_LOAD_CP_REG: {
        // The register number is read in its own statement, since C++ does not fix the order in
        // which call arguments are evaluated.
        const uint8_t reg = reader.read_u8();
        write_cp_register(reg, reader.read_u32());
        break;
      }
      case GX_LOAD_XF_REG:
        load_xf_command(reader);
        break;
      case GX_LOAD_INDX_A:
      case GX_LOAD_INDX_B:
      case GX_LOAD_INDX_C:
      case GX_LOAD_INDX_D:
        load_indexed_xf(command, reader);
        break;
      case GX_CMD_CALL_DL:
        FifoLog.warn("Ignoring nested GX_CMD_CALL_DL");
        // The operands of the ignored call still have to be skipped, or they would be decoded as
        // opcodes.
        reader.skip(8);
        break;
      case GX_CMD_INVL_VC:
        invalidate_vertex_cache();
        break;
      case GX_CMD_KESTREL:
        process_extension(p, reader);
        break;
      case GX_LOAD_BP_REG: {
        const uint32_t word = reader.read_u32();
        write_bp_register(word);
        // The test follows the write, so the register is stored before the run ends. Positions fit
        // in 32 bits, so the flag in bit 32 cannot disturb them: position 0x25 returns
        // 0x100000025.
        if (word >> 24 == kBpDrawDone) return reader.pos | kDrawDoneBit;
        break;
      }
      case 0x18:
      case 0x58:
      case 0x68:
      case 0x70:
      case 0x78:
        unknown_opcode(opcode, p, reader);
      default:  // 0x80 to 0xB8 and everything from 0xC0
        process_draw_opcode(opcode, p, reader);
        break;
    }
  }
  return size;
}

}  // namespace kestrel::gx
