// The write-gather pipe: guest stores gathered into 32-byte bursts in the CP
// FIFO in guest RAM, and the FIFO breakpoint that holds bytes back.
#include "gx/fifo/front_end_state.h"
#include "gx/gather_pipe.h"
#include "runtime/memory.h"

namespace gxfifo {
namespace {

bool fifoConfigured() { return g_frontEnd.fifoEnd > g_frontEnd.fifoBase; }

// The block after `block`: the FIFO's base after its last block.
uint32_t nextBlock(uint32_t block) {
  const FrontEndState& s = g_frontEnd;
  if (fifoConfigured() && block == s.fifoEnd) return s.fifoBase;
  return (block + 32) & kFifoAddressMask;
}

void storeBurst() {
  FrontEndState& s = g_frontEnd;
  std::memcpy(guest::ramAt(s.writePointer & 0x1FFFFE0), s.gatherBuffer, 32);
  s.gatherFill = 0;
  const uint32_t address = s.writePointer & kFifoAddressMask;
  s.writePointer = address == s.fifoEnd ? s.fifoBase | kWrapFlag
                                        : ((address + 32) & kFifoAddressMask) | (s.writePointer & kWrapFlag);
}

void gather(const uint8_t* bytes, uint32_t size) {
  FrontEndState& s = g_frontEnd;
  if (s.gatherFill + size < 32) {
    std::memcpy(s.gatherBuffer + s.gatherFill, bytes, size);
    s.gatherFill += size;
    return;
  }
  for (uint32_t i = 0; i < size; ++i) {
    s.gatherBuffer[s.gatherFill] = bytes[i];
    if (!fifoConfigured()) {
      s.gatherFill = (s.gatherFill + 1) & 31;  // no FIFO yet: the bytes go round the buffer
    } else if (++s.gatherFill == 32) {
      storeBurst();
    }
  }
}

// Offset of the first byte of [address, address + length) whose 32-byte
// block is `block`, following the FIFO's wrap; length when there is none.
size_t firstByteInBlock(uint32_t address, size_t length, uint32_t block) {
  uint32_t current = address & kFifoAddressMask;
  size_t offset = 0;
  while (offset < length) {
    if (current == block) return offset;
    offset += 32 - (offset == 0 ? (address & 31) : 0);
    current = nextBlock(current);
  }
  return length;
}

void hitBreakpoint() {
  FrontEndState& s = g_frontEnd;
  s.breakpointHit = true;
  s.latchedBreakpoint = breakpointAddress();
  if (cpControl() & kCpBreakpointIrq) raise(kIrqCpBreakpoint);
}

}  // namespace

uint32_t fifoAddressAfter(uint32_t address, size_t offset) {
  uint32_t block = address & kFifoAddressMask;
  size_t within = (address & 31) + offset;
  while (within >= 32) {
    block = nextBlock(block);
    within -= 32;
  }
  return block + static_cast<uint32_t>(within);
}

void gatherWrite(uint32_t value, uint32_t size) {
  FrontEndState& s = g_frontEnd;
  if (size == 0 || size > 4) return;
  uint8_t bytes[4];
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  const bool guarded = (cpControl() & kCpBreakpointArm) || s.breakpointHit || !s.pendingChunks.empty();
  const uint32_t start = (s.writePointer & kFifoAddressMask) + s.gatherFill;
  gather(bytes, size);
  if ((cpControl() & kCpFeedsSplitter) != kCpFeedsSplitter) return;
  if (guarded) {
    feedChecked(start, bytes, size);
  } else {
    feed(bytes, size);
  }
}

void resetGatherPipe() { g_frontEnd.gatherFill = 0; }

void feedChecked(uint32_t address, const uint8_t* bytes, size_t length) {
  FrontEndState& s = g_frontEnd;
  if (s.breakpointHit || !s.pendingChunks.empty()) {
    queuePending(address, bytes, length);
    return;
  }
  // Every block the bytes cross is checked, so a breakpoint inside a long
  // replayed chunk is not passed over.
  const size_t hit = (cpControl() & kCpBreakpointArm) ? firstByteInBlock(address, length, breakpointAddress())
                                                      : length;
  if (hit == length) {
    feed(bytes, length);
    return;
  }
  feed(bytes, hit);
  if (!s.breakpointHit) hitBreakpoint();
  queuePending(fifoAddressAfter(address, hit), bytes + hit, length - hit);
}

void queuePending(uint32_t address, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  std::deque<PendingChunk>& queue = g_frontEnd.pendingChunks;
  if (queue.empty() || queue.back().endAddress != address) queue.push_back({address, address, {}});
  PendingChunk& chunk = queue.back();
  chunk.bytes.insert(chunk.bytes.end(), bytes, bytes + length);
  chunk.endAddress = fifoAddressAfter(chunk.endAddress, length);
}

void raiseBreakpoint() {
  if (!g_frontEnd.breakpointHit) hitBreakpoint();
}

void controlWritten() {
  FrontEndState& s = g_frontEnd;
  if (s.breakpointHit) {
    if ((cpControl() & kCpBreakpointArm) && breakpointAddress() == s.latchedBreakpoint) return;  // still halted
    s.breakpointHit = false;
  }
  if ((cpControl() & kCpFeedsSplitter) != kCpFeedsSplitter) return;
  if (!s.pendingChunks.empty()) {
    std::deque<PendingChunk> chunks;
    chunks.swap(s.pendingChunks);
    for (const PendingChunk& chunk : chunks) feedChecked(chunk.address, chunk.bytes.data(), chunk.bytes.size());
    if (s.breakpointHit || !s.pendingChunks.empty()) return;
  }
  const uint32_t next = ((s.writePointer & kFifoAddressMask) + s.gatherFill) & kFifoAddressMask;
  if ((cpControl() & kCpBreakpointArm) && next == breakpointAddress()) raiseBreakpoint();
}

}  // namespace gxfifo
