#pragma once
// The front end's one state record and the operations its files share.
//
// Threads: the guest CPU only (one guest thread at a time), so nothing here is
// locked; the counters are atomics because diagnostics read them from other
// threads.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "gx/fifo/front_end.h"

namespace gxfifo {

// CP control register (0x02) bits.
inline constexpr uint16_t kCpReadEnable = 0x01;
inline constexpr uint16_t kCpBreakpointArm = 0x02;
inline constexpr uint16_t kCpLinked = 0x10;
inline constexpr uint16_t kCpBreakpointIrq = 0x20;
inline constexpr uint16_t kCpFeedsSplitter = kCpReadEnable | kCpLinked;
// PE interrupt status and control (0x0A) bits.
inline constexpr uint16_t kPeTokenEnable = 0x1;
inline constexpr uint16_t kPeFinishEnable = 0x2;
inline constexpr uint16_t kPeTokenRaised = 0x4;
inline constexpr uint16_t kPeFinishRaised = 0x8;
// Guest interrupt numbers.
inline constexpr int kIrqCpBreakpoint = 17;
inline constexpr int kIrqPeToken = 18;
inline constexpr int kIrqPeFinish = 19;

inline constexpr uint32_t kFifoAddressMask = 0x3FFFFE0;  // 32-byte blocks of a 26-bit address
inline constexpr uint32_t kWrapFlag = 0x4000000;
inline constexpr size_t kMaxWaiting = 16u << 20;  // unsplit bytes kept before they are dropped

struct PendingChunk {
  uint32_t address;     // FIFO address of the first byte
  uint32_t endAddress;  // FIFO address after the last byte (wrapped at the FIFO end)
  std::vector<uint8_t> bytes;
};

struct HistoryEntry {
  uint8_t bytes[12];
  uint32_t size, vcdLow, vcdHigh, vat[3];
};

struct FrontEndState {
  // Register pages: u16 images at even offsets (CP, PE); u32 images (PI).
  uint16_t cp[64];
  uint16_t pe[64];
  uint16_t peToken;
  uint32_t pi[64];
  uint32_t fifoBase, fifoEnd, writePointer;

  uint8_t gatherBuffer[32];
  uint32_t gatherFill;

  bool breakpointHit;
  uint32_t latchedBreakpoint;
  std::deque<PendingChunk> pendingChunks;

  std::vector<uint8_t> parseBuffer;
  size_t parseConsumed, parseFill;
  uint32_t stillNeeded;

  uint32_t vcdLow, vcdHigh;
  uint32_t vat[3][8];
  VertexLayout layoutCache[8];
  uint32_t vertexSizes[8];
  uint8_t layoutValid;
  VertexLayout scratchLayout;

  // Bytes of the frame so far: its own (the FIFO's and the lists it calls)
  // and those of lists called from lists, which are held to a budget.
  uint64_t frameOwnBytes, frameNestedBytes;
  bool nestedBudgetSpent, nestedBudgetReported;

  HistoryEntry history[16];
  uint32_t historyCount, unknownOpcodeCount;

  std::atomic<uint64_t> counters[kStatCount];
  Sink* sink;
};

extern FrontEndState g_frontEnd;

inline uint16_t cpControl() { return g_frontEnd.cp[0x02 >> 1]; }
inline uint32_t breakpointAddress() {
  const FrontEndState& s = g_frontEnd;
  return (uint32_t{s.cp[0x3E >> 1]} & 0x3FF) << 16 | (s.cp[0x3C >> 1] & 0xFFE0);
}
// One writer: a plain load and store keeps the hot path free of locked adds.
inline void bump(Statistic which, uint64_t n = 1) {
  std::atomic<uint64_t>& c = g_frontEnd.counters[which];
  c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Register pages (offsets are the low 16 bits of the guest address).
uint32_t cpRead(uint16_t offset, uint32_t size);
void cpWrite(uint16_t offset, uint32_t value, uint32_t size);
uint32_t peRead(uint16_t offset, uint32_t size);
void peWrite(uint16_t offset, uint32_t value, uint32_t size);
uint32_t piRead(uint16_t offset, uint32_t size);
void piWrite(uint16_t offset, uint32_t value, uint32_t size);

// Posts guest interrupt n (the game's handler through __OSGetInterruptHandler).
void raise(int n);
// The control register was written: release or re-check the breakpoint.
void controlWritten();
void raiseBreakpoint();
void feedChecked(uint32_t address, const uint8_t* bytes, size_t length);
void queuePending(uint32_t address, const uint8_t* bytes, size_t length);
// FIFO address `offset` bytes after `address`, wrapping from the FIFO end to its base.
uint32_t fifoAddressAfter(uint32_t address, size_t offset);

void feed(const uint8_t* bytes, size_t length);
// Splits whole commands off bytes; consumed reports where splitting stopped.
void parse(const uint8_t* bytes, size_t length, size_t& consumed, int depth);

// Called by CP writes of the vertex descriptor and attribute tables.
void noteCpWrite(uint8_t reg, uint32_t value);

// Tests only: every register, buffer, counter and the sink back to zero.
void resetState();

}  // namespace gxfifo
