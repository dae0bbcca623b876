// The CP, PE and PI register pages the guest sees around its GX FIFO.
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

namespace gxfifo {
namespace {

constexpr uint32_t kCpPage = 0xCC000000, kPePage = 0xCC001000, kPiPage = 0xCC003000;
constexpr uint32_t kPageSize = 0x400;

// A register image of 64 u16 at the even offsets 0x00-0x7E. Accesses at odd
// offsets use the register they fall in; the half of a 4-byte access that
// would lie past 0x7E reads 0 and is not written.
struct U16Page {
  uint16_t* image;
  static uint32_t slot(uint32_t r) { return (r & 0x7F) >> 1; }
  uint16_t get(uint32_t r) const { return r < 0x80 ? image[slot(r)] : 0; }
  void put(uint32_t r, uint16_t v) {
    if (r < 0x80) image[slot(r)] = v;
  }
  void write(uint32_t r, uint32_t value, uint32_t size) {
    r &= 0x7E;
    if (size == 4) {
      put(r, static_cast<uint16_t>(value >> 16));
      put(r + 2, static_cast<uint16_t>(value));
    } else {
      put(r, static_cast<uint16_t>(value));
    }
  }
};

// Sizes the reads of a u16 page: a byte is the half of its register the
// address names (big-endian), a word joins the register and the next one.
template <class Register>
uint32_t readSized(uint32_t r, uint32_t size, Register reg) {
  const uint32_t even = r & 0x7E;
  if (size == 4) return reg(even) << 16 | reg(even + 2);
  const uint32_t v = reg(even);
  if (size == 1) return (r & 1) ? v & 0xFF : v >> 8;
  return v;
}

uint32_t cpRegister(uint32_t r) {
  const FrontEndState& s = g_frontEnd;
  switch (r) {
    case 0x00: return 0x0C | (s.breakpointHit ? 0x10 : 0);  // FIFO idle, never over- or underflowing
    case 0x30:
    case 0x32: return 0;
    case 0x34:
    case 0x38: return s.writePointer & 0xFFFF;  // read pointer = write pointer: always drained
    case 0x36:
    case 0x3A: return (s.writePointer & 0x3FFFFFF) >> 16;
    default: return U16Page{g_frontEnd.cp}.get(r);
  }
}

uint32_t peRegister(uint32_t r) {
  if (r == 0x0E) return g_frontEnd.peToken;
  return U16Page{g_frontEnd.pe}.get(r);
}

constexpr guest::MmioHandler kCpHandler{cpRead, cpWrite};
constexpr guest::MmioHandler kPeHandler{peRead, peWrite};
constexpr guest::MmioHandler kPiHandler{piRead, piWrite};

}  // namespace

void mapHardware() {
  guest::mapMmio(kCpPage, kPageSize, &kCpHandler);
  guest::mapMmio(kPePage, kPageSize, &kPeHandler);
  guest::mapMmio(kPiPage, kPageSize, &kPiHandler);
  guest::setFifoWriteHook(gatherWrite);
}

uint32_t cpRead(uint16_t offset, uint32_t size) {
  const uint32_t r = offset & 0x7F;
  if (size == 4 && (r == 0x34 || r == 0x38)) return g_frontEnd.writePointer & 0x3FFFFFF;
  return readSized(r, size, cpRegister);
}

void cpWrite(uint16_t offset, uint32_t value, uint32_t size) {
  const uint32_t r = offset & 0x7F;
  U16Page{g_frontEnd.cp}.write(r, value, size);
  if (r == 0x02) controlWritten();
}

uint32_t peRead(uint16_t offset, uint32_t size) { return readSized(offset & 0x7F, size, peRegister); }

void peWrite(uint16_t offset, uint32_t value, uint32_t size) {
  const uint32_t r = offset & 0x7F;
  uint16_t& status = g_frontEnd.pe[0x0A >> 1];
  if (r == 0x0A && size == 2) {
    // Writing a raised bit acknowledges it; the enables are taken as written.
    status = static_cast<uint16_t>((value & 0x3) | (status & ~value & 0xC));
    return;
  }
  U16Page{g_frontEnd.pe}.write(r, value, size);
}

uint32_t piRead(uint16_t offset, uint32_t) {
  const FrontEndState& s = g_frontEnd;
  switch (offset & 0xFC) {
    case 0x0C: return s.fifoBase;
    case 0x10: return s.fifoEnd;
    case 0x14: return s.writePointer;
    case 0x2C: return 0x20000000;
    default: return s.pi[(offset & 0xFC) >> 2];
  }
}

void piWrite(uint16_t offset, uint32_t value, uint32_t) {
  FrontEndState& s = g_frontEnd;
  switch (offset & 0xFC) {
    case 0x0C: s.fifoBase = value & kFifoAddressMask; break;
    case 0x10: s.fifoEnd = value & kFifoAddressMask; break;
    case 0x14: s.writePointer = value & 0x7FFFFE0; break;  // the guest clears the wrap flag this way
    default: s.pi[(offset & 0xFC) >> 2] = value; break;
  }
}

void raise(int n) { sched::postInterrupt(hw::interruptCallback(static_cast<uint32_t>(n), 0)); }

}  // namespace gxfifo
