#pragma once
// The library's own commands behind opcode 0x50. FIFO processor thread only.
#include <cstdint>

#include "kestrel/gx/reader.h"

namespace kestrel::gx {

// Reads the sub-command and its payload and carries it out; opcodePos is the
// offset of the 0x50 byte. An unknown sub-command is logged and skipped alone.
void process_extension(uint64_t opcodePos, Reader& reader);

}  // namespace kestrel::gx
