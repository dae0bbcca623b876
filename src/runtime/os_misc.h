#pragma once
// HLE handlers of a handful of SDK functions and game hooks the host answers:
// "__OSInitAudioSystem" (the host mixes AX itself), "OSPanic", the THP decode
// hook "ThpDecodeResult", the argument logger "ArgLog", and "memset",
// "memcpy" and "memmove" with one host operation over MEM1.
// Threads: the calling guest thread (or an interrupt callback).
#include <cstdint>

#include "runtime/ctx.h"

namespace hle {

// Registers the seven handlers. Also run by a static initialiser; calling it
// again only registers the same handlers again.
void initOsMisc();

// Whether [address, address + count) lies in the first 24 MiB of RAM (MEM1,
// in any mirror), where the memory handlers work in one host operation;
// anything else goes byte by byte. count > 0.
bool inMemFastPath(uint32_t address, uint32_t count);

void HLE_memset(guest::Ctx& ctx);
void HLE_memcpy(guest::Ctx& ctx);
void HLE_memmove(guest::Ctx& ctx);

}  // namespace hle
