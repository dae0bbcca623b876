#pragma once
// The video interface: a 256-byte register file at 0xCC002000 with the beam
// position derived from host time, and the retrace thread that raises the VI
// interrupt once per NTSC field (divided by the game-speed factor) and owns
// fast-forward of the guest time base.
// Threads: viRead and viWrite on the guest CPU; nextRetraceTime, retraceCount,
// droppedFieldCount and guestStalled from any thread; startViRetrace once, on
// the main thread.
#include <cstdint>

namespace hw {

inline constexpr int64_t kFieldNs = 16'683'333;  // one NTSC field
inline constexpr double kFieldMs = static_cast<double>(kFieldNs) / 1e6;
inline constexpr uint32_t kInterruptVi = 24;
// Registers the host gives a meaning to (offsets in the register file).
inline constexpr uint32_t kViTfbl = 0x1C;  // top-field frame buffer address
inline constexpr uint32_t kViVct = 0x2C;   // vertical beam position
inline constexpr uint32_t kViHct = 0x2E;   // horizontal beam position
inline constexpr uint32_t kViDi0 = 0x30;   // display interrupt 0; bit 31 raised

// The register bytes at offset & 0xFF, big-endian; size 1, 2 or 4. A read at
// 0x2C or 0x2E first recomputes the beam position.
uint32_t viRead(uint16_t offset, uint32_t size);
// Stores the low `size` bytes of the value big-endian; nothing else happens.
void viWrite(uint16_t offset, uint32_t value, uint32_t size);

// For the retrace callback (guest CPU): raises bit 31 of DI0, and the
// top-field frame buffer address TFBL names.
void raiseDisplayInterrupt();
uint32_t frameBufferAddress();

struct Beam {
  uint16_t vct;  // line, 1 to 263
  uint16_t hct;  // clock within the line, 1 to 858
};
// The beam `sinceRetrace` nanoseconds into a field (clamped to the field).
Beam beamAt(int64_t sinceRetrace);

// Resolves the game's __OSGetInterruptHandler and starts the retrace thread,
// detached for good. Once, before the game thread starts.
void startViRetrace();
// The next retrace in guest::steadyNowNs() time; 0 before the thread runs.
int64_t nextRetraceTime();
// The retrace after `next` at this speed factor: a fixed grid, except that
// fast-forward never catches up more than 50 ms and moves the grid instead.
int64_t followingRetrace(int64_t next, int64_t now, uint32_t speed);
// Retrace interrupts delivered, and fields dropped (paused or stalled).
uint32_t retraceCount();
uint32_t droppedFieldCount();
// Whether the game thread has waited more than 20 ms at the frame hand-off
// (never with PSQT_NO_STALL_FREEZE set): hardware threads raise no
// interrupts meanwhile.
bool guestStalled(int64_t now);

}  // namespace hw
