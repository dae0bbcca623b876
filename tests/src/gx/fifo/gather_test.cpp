// The write-gather pipe, the CP/PE/PI register pages and the FIFO breakpoint.
#include <numeric>

#include "front_end_fixture.h"
#include "tests/support/gx_stream_builder.h"

namespace {

using qvtest::FrontEnd;
using Bytes = std::vector<uint8_t>;

Bytes sequence(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}
Bytes ram(uint32_t address, size_t n) { return Bytes(guest::ramAt(address), guest::ramAt(address) + n); }
Bytes nops(size_t n) { return Bytes(n, 0x00); }

// Catches bursts stored at the wrong place, a write pointer that does not wrap
// from the FIFO's last block to its base, or a wrap flag that is not set.
TEST_F(FrontEnd, BurstsWrapFromTheLastBlockToTheBase) {
  setFifo(0x00200000, 0x00200020);
  store(sequence(96));
  EXPECT_EQ(ram(0x00200000, 32), sequence(32, 64));
  EXPECT_EQ(ram(0x00200020, 32), sequence(32, 32));
  EXPECT_EQ(piRead(0x14), 0x04200020u);
  EXPECT_EQ(cpRead(0x34, 4), 0x00200020u);  // the read pointer follows: the FIFO looks drained
  piWrite(0x14, 0x00200000);
  EXPECT_EQ(piRead(0x14), 0x00200000u);  // writing the pointer clears the wrap flag
}

// Catches a store that straddles a burst boundary being split at the wrong
// byte, or the burst's bytes sent out of order.
TEST_F(FrontEnd, WordStoreCompletesABurstWithItsFirstBytes) {
  setFifo(0x00300000, 0x00301000);
  store(sequence(28));
  guest::writeSlow(kPipe, 0xA0A1, 2);  // 30 bytes gathered
  guest::writeSlow(kPipe, 0xB0B1B2B3, 4);
  EXPECT_EQ(ram(0x0030001C, 4), (Bytes{0xA0, 0xA1, 0xB0, 0xB1}));
  EXPECT_EQ(gxfifo::g_frontEnd.gatherFill, 2u);
  EXPECT_EQ(piRead(0x14), 0x00300020u);
  store(Bytes(30, 0xEE));
  EXPECT_EQ(ram(0x00300020, 2), (Bytes{0xB2, 0xB3}));
}

// Catches stores written into guest RAM before the FIFO exists, and the
// splitter cut off from them: the commands still arrive.
TEST_F(FrontEnd, StoresBeforeTheFifoIsSetUpAreSplitButNotStored) {
  link();
  gxtest::StreamBuilder b;
  for (int i = 0; i < 20; ++i) b.bp(0x28, static_cast<uint32_t>(i));
  store(b.bytes);
  EXPECT_EQ(sink.commands.size(), 20u);
  EXPECT_EQ(ram(0, 128), Bytes(128, 0));
  EXPECT_EQ(piRead(0x14), 0u);
}

// Catches bytes reaching the splitter while the CP is not linked to the pipe.
TEST_F(FrontEnd, UnlinkedPipeFeedsNothing) {
  setFifo(0x00200000, 0x00201000);
  cpWrite16(0x02, 0x01);
  store(nops(64));
  EXPECT_EQ(ram(0x00200000, 4), Bytes(4, 0));  // stored all the same
  uint64_t stats[gxfifo::kStatCount];
  gxfifo::statistics(stats);
  EXPECT_EQ(stats[gxfifo::kStatBytesFed], 0u);
}

// Catches register accesses at the last offsets running past the 64-register
// image, odd offsets landing between registers, and byte reads taking the
// wrong half of a register.
TEST_F(FrontEnd, RegisterImagesStayInsideAtTheirLastOffsets) {
  guest::writeSlow(kCp + 0x7E, 0x12345678, 4);
  EXPECT_EQ(cpRead(0x7E, 2), 0x1234u);
  EXPECT_EQ(cpRead(0x7E, 4), 0x12340000u);
  EXPECT_EQ(guest::readSlow(kPe + 0x00, 2), 0u);  // nothing spilled past the CP image
  guest::writeSlow(kCp + 0x41, 0xBEEF, 2);
  EXPECT_EQ(cpRead(0x40, 2), 0xBEEFu);
  EXPECT_EQ(cpRead(0x40, 1), 0xBEu);
  EXPECT_EQ(cpRead(0x41, 1), 0xEFu);
  guest::writeSlow(kPe + 0x7E, 0xAAAABBBB, 4);
  EXPECT_EQ(guest::readSlow(kPe + 0x7C, 4), 0xAAAAu);
  guest::writeSlow(kPi + 0xFF, 0x11223344, 4);
  EXPECT_EQ(piRead(0xFC), 0x11223344u);
}

// Catches the CP status missing its idle bits or the breakpoint bit.
TEST_F(FrontEnd, StatusShowsTheBreakpoint) {
  EXPECT_EQ(cpRead(0x00, 2), 0x0Cu);
  setFifo(0x00200000, 0x00201000);
  setBreakpoint(0x00200000);
  link(0x02);
  EXPECT_EQ(cpRead(0x00, 2), 0x1Cu);  // armed at the block the next byte lands in
}

// Catches the PE enables not taken as written, raised bits not acknowledged by
// writing them, or token and finish events raising disabled interrupts.
TEST_F(FrontEnd, PeEventsRaiseTheirInterrupts) {
  link();
  guest::writeSlow(kPe + 0x0A, 0x3, 2);
  gxtest::StreamBuilder b;
  b.bp(0x47, 0x1234).bp(0x45, 2).bp(0x48, 0x5678);
  store(b.bytes);
  EXPECT_EQ(guest::readSlow(kPe + 0x0E, 2), 0x5678u);
  EXPECT_EQ(guest::readSlow(kPe + 0x0A, 2), 0xFu);
  EXPECT_EQ(raised(), (std::vector<uint32_t>{18, 19}));
  guest::writeSlow(kPe + 0x0A, 0x4, 2);  // acknowledge the token, disable both
  EXPECT_EQ(guest::readSlow(kPe + 0x0A, 2), 0x8u);
  store(b.bytes);
  EXPECT_TRUE(raised().empty());
}

// Catches bytes after the breakpoint block reaching the sink, or a release
// that replays them out of order or after later stores.
TEST_F(FrontEnd, BreakpointHoldsBytesUntilReleased) {
  setFifo(0x00200000, 0x00201000);
  setBreakpoint(0x00200040);
  link(0x02 | 0x20);
  gxtest::StreamBuilder first;
  for (uint32_t i = 0; i < 30; ++i) first.bp(0x28, i);  // 150 bytes: blocks 0x00 to 0x80
  store(first.bytes);
  ASSERT_EQ(sink.commands.size(), 12u);  // the 64 bytes before the breakpoint block hold 12 whole commands
  EXPECT_EQ(raised(), std::vector<uint32_t>{17});
  EXPECT_EQ(cpRead(0x00, 2), 0x1Cu);
  link(0x02 | 0x20);  // rewriting the same arming keeps the CP halted
  EXPECT_EQ(sink.commands.size(), 12u);
  link();  // disarm: the held bytes go first, then later ones
  gxtest::StreamBuilder later;
  later.bp(0x29, 0xABC);
  store(later.bytes);
  gxtest::StreamBuilder all = first;
  all.raw(later.bytes);
  EXPECT_EQ(sink.joined(), all.bytes);
  EXPECT_TRUE(raised().empty());
}

// Catches a breakpoint inside a long replayed chunk being missed because only
// its first and last blocks were checked, and chunk addresses that run past
// the FIFO end instead of wrapping to its base.
TEST_F(FrontEnd, ReplayedChunksHitBreakpointsInsideAndAcrossTheWrap) {
  setFifo(0x00200000, 0x002000E0);  // eight blocks
  setBreakpoint(0x002000C0);
  link(0x02);
  store(nops(0xC0));  // up to the breakpoint block
  EXPECT_EQ(sink.joined().size(), 0xC0u);
  store(nops(0x100));  // held: blocks 0xC0, 0xE0, then the wrap to 0x00, 0x20, ...
  EXPECT_EQ(sink.joined().size(), 0xC0u);

  setBreakpoint(0x00200020);  // a block in the middle of the held chunk, after the wrap
  link(0x02);                 // the address changed: release and replay
  EXPECT_EQ(sink.joined().size(), 0xC0u + 0x60u);  // 0xC0, 0xE0, 0x00 blocks pass; 0x20 holds
  EXPECT_EQ(cpRead(0x00, 2), 0x1Cu);
  link();
  EXPECT_EQ(sink.joined().size(), 0x1C0u);
}

// Catches WPAR writes that leave a partial burst behind.
TEST_F(FrontEnd, ResettingThePipeDropsThePartialBurst) {
  setFifo(0x00200000, 0x00201000);
  store(Bytes(20, 0xAA));
  gxfifo::resetGatherPipe();
  store(sequence(32));
  EXPECT_EQ(ram(0x00200000, 32), sequence(32));
}

}  // namespace
