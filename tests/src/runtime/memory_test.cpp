#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/log.h"
#include "tests/support/capture_log.h"

namespace {

using namespace guest;

using qvtest::captureLog;

struct RecordedAccess {
  uint16_t offset = 0;
  uint32_t value = 0;
  uint32_t size = 0;
  int reads = 0;
  int writes = 0;
};
RecordedAccess g_access;
RecordedAccess g_fifo;

uint32_t recordRead(uint16_t offset, uint32_t size) {
  g_access.offset = offset;
  g_access.size = size;
  ++g_access.reads;
  return 0xABCD0000u | offset;
}
void recordWrite(uint16_t offset, uint32_t value, uint32_t size) {
  g_access = {offset, value, size, g_access.reads, g_access.writes + 1};
}
void recordFifo(uint32_t value, uint32_t size) {
  g_fifo.value = value;
  g_fifo.size = size;
  ++g_fifo.writes;
}

const MmioHandler kRecorder{recordRead, recordWrite};
const MmioHandler kWriteOnly{nullptr, recordWrite};

// Fresh memory contents and an empty register window for every test; the
// blocks themselves live for the whole process.
class GuestMemory : public testing::Test {
 protected:
  void SetUp() override {
    initMemory();
    std::memset(ram, 0, kRamSize);
    std::memset(lockedCache, 0, kLockedCacheSize);
    std::memset(mmioShadow, 0, sizeof mmioShadow);
    mapMmio(kMmioBase, kMmioSize, nullptr);
    setFifoWriteHook(nullptr);
    g_access = {};
    g_fifo = {};
  }
  void TearDown() override {
    mapMmio(kMmioBase, kMmioSize, nullptr);
    setFifoWriteHook(nullptr);
  }
};

// Catches a wrong RAM mask or byte order: every mirror reads the same bytes, MSB first.
TEST_F(GuestMemory, RamMirrorsReadTheSameBigEndianBytes) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(ram + 0x1230, bytes, 4);
  for (uint32_t address : {0x80001230u, 0x00001230u, 0x82001230u, 0x02001230u})
    EXPECT_EQ(load32(address), 0x12345678u) << std::hex << address;
  EXPECT_EQ(load16(0x80001232), 0x5678u);
  EXPECT_EQ(load8(0x81FFFFFF + 0x1231 - 0x1FFFFFF), 0x34u);
  store32(0x80002000, 0xCAFEF00D);
  EXPECT_EQ(ram[0x2000], 0xCA);
  EXPECT_EQ(ram[0x2003], 0x0D);
  store16(0x82002004, 0xBEEF);
  EXPECT_EQ(readBe16(ram + 0x2004), 0xBEEF);
}

// Catches a locked cache that ignores its 14-bit mirror or stores little-endian.
TEST_F(GuestMemory, LockedCacheMirrorsAndByteOrder) {
  writeSlow(0xE0000000, 0x11223344, 4);
  EXPECT_EQ(readSlow(0xE0000000, 4), 0x11223344u);
  EXPECT_EQ(readSlow(0xE0000001, 1), 0x22u);
  EXPECT_EQ(readSlow(0xE0004000, 4), 0x11223344u);  // offset n + 0x4000 is offset n
  EXPECT_EQ(readSlow(0xEFFFC002, 2), 0x3344u);
  EXPECT_EQ(load32(0xE0000000), 0x11223344u);  // inline loads take the slow path
  EXPECT_EQ(readSlow(0xE0000000, 0), 0u);
}

// Catches locked-cache accesses at the end of the block reaching past it, and
// wrong handling of sizes above 4 (zeros ahead of the value).
TEST_F(GuestMemory, LockedCacheEdgesWrapInsideTheBlock) {
  writeSlow(0xE0003FFE, 0xAABBCCDD, 4);
  EXPECT_EQ(lockedCache[0x3FFE], 0xAA);
  EXPECT_EQ(lockedCache[0x3FFF], 0xBB);
  EXPECT_EQ(lockedCache[0x0000], 0xCC);
  EXPECT_EQ(lockedCache[0x0001], 0xDD);
  EXPECT_EQ(readSlow(0xE0003FFE, 4), 0xAABBCCDDu);

  std::memset(lockedCache, 0xFF, 16);
  writeSlow(0xE0000000, 0x01020304, 8);
  const uint8_t expected[] = {0, 0, 0, 0, 1, 2, 3, 4, 0xFF};
  EXPECT_EQ(std::memcmp(lockedCache, expected, sizeof expected), 0);
  writeSlow(0xE0000100, 0x55, 0);  // size 0 stores nothing
  EXPECT_EQ(lockedCache[0x100], 0);
}

// Catches wrong byte or half-word lanes of the register shadow.
TEST_F(GuestMemory, ShadowLanesFollowGuestByteOrder) {
  const uint32_t base = 0xCC004400;  // a page without a handler
  struct Step {
    bool write;
    uint32_t offset, size, value;
  } steps[] = {
      {true, 0, 4, 0x11223344},  {false, 2, 2, 0x3344},     {false, 0, 2, 0x1122},
      {false, 0, 1, 0x11},       {false, 1, 1, 0x22},       {false, 3, 1, 0x44},
      {true, 0, 2, 0xAAAA},      {false, 0, 4, 0xAAAA3344}, {true, 3, 1, 0x1FF},
      {false, 0, 4, 0xAAAA33FF}, {true, 2, 2, 0x12345678}, {false, 0, 4, 0xAAAA5678},
  };
  for (const Step& s : steps) {
    if (s.write) {
      writeSlow(base + s.offset, s.value, s.size);
    } else {
      EXPECT_EQ(readSlow(base + s.offset, s.size), s.value)
          << "offset " << s.offset << " size " << s.size;
    }
  }
  EXPECT_EQ(mmioShadow[0x4400 / 4], 0xAAAA5678u);
}

// Catches a wrong slot index, offsets other than the low 16 bits, or a
// handler without a read function not falling back to the shadow.
TEST_F(GuestMemory, HandlersDispatchBySlot) {
  mapMmio(0xCC000000, 4096, &kRecorder);
  for (int slot = 0; slot < 64; ++slot) EXPECT_EQ(mmioSlots[slot] == &kRecorder, slot < 4) << slot;

  EXPECT_EQ(readSlow(0xCC000C04, 2), 0xABCD0C04u);
  EXPECT_EQ(g_access.offset, 0x0C04);
  EXPECT_EQ(g_access.size, 2u);
  writeSlow(0xCC000008, 0x1234, 4);
  EXPECT_EQ(g_access.offset, 0x0008);
  EXPECT_EQ(g_access.value, 0x1234u);
  EXPECT_EQ(mmioShadow[2], 0u);  // handled writes never reach the shadow

  mapMmio(0xCC006C00, 1024, &kWriteOnly);
  writeSlow(0xCC006C10, 7, 4);
  EXPECT_EQ(g_access.offset, 0x6C10);
  mmioShadow[0x6C10 / 4] = 0x99;
  EXPECT_EQ(readSlow(0xCC006C10, 4), 0x99u);  // no read function: the shadow answers

  mapMmio(0xCC000000, 1024, &kWriteOnly);  // a later mapping replaces the earlier one
  EXPECT_EQ(mmioSlots[0], &kWriteOnly);
  EXPECT_EQ(mmioSlots[1], &kRecorder);
}

// Catches pipe writes reaching a slot handler, or pipe reads reaching the hook.
TEST_F(GuestMemory, FifoHookTakesEveryPipeWrite) {
  mapMmio(0xCC008000, 0x8000, &kRecorder);
  writeSlow(0xCC008000, 0x61, 1);  // no hook yet: dropped
  EXPECT_EQ(g_access.writes, 0);
  EXPECT_EQ(mmioShadow[0x8000 / 4], 0u);

  setFifoWriteHook(recordFifo);
  for (uint32_t address : {0xCC008000u, 0xCC00FFFCu, 0xCC00A123u}) writeSlow(address, 0xCAFE, 2);
  EXPECT_EQ(g_fifo.writes, 3);
  EXPECT_EQ(g_fifo.value, 0xCAFEu);
  EXPECT_EQ(g_fifo.size, 2u);
  EXPECT_EQ(g_access.writes, 0);

  EXPECT_EQ(readSlow(0xCC008000, 4), 0xABCD8000u);  // reads go to the slot
  writeSlow(0xCC007FFC, 1, 4);  // just below the pipe: the slot's handler
  EXPECT_EQ(g_fifo.writes, 3);
}

// Catches unmapped accesses that store, return garbage, or print the trace
// more than the first three times in a run.
TEST_F(GuestMemory, UnmappedAccessesAreCountedAndLogged) {
  unmappedAccessCount.store(0);
  std::string out = captureLog([] { EXPECT_EQ(readSlow(0xD0000000, 4), 0u); });
  EXPECT_NE(out.find(" error] read32 from unmapped address D0000000"), std::string::npos) << out;
  EXPECT_NE(out.find("trace current"), std::string::npos) << out;

  out = captureLog([] {
    writeSlow(0xF0000000, 0x42, 1);
    writeSlow(0xCC010000, 0x43, 2);
  });
  EXPECT_NE(out.find("write8 00000042 to unmapped address F0000000"), std::string::npos) << out;
  EXPECT_NE(out.find("write16 00000043 to unmapped address CC010000"), std::string::npos) << out;

  out = captureLog([] { readSlow(0xFFFFFFFF, 2); });  // the fourth only logs
  EXPECT_NE(out.find("read16 from unmapped address FFFFFFFF"), std::string::npos);
  EXPECT_EQ(out.find("trace current"), std::string::npos) << out;
  EXPECT_EQ(unmappedAccessCount.load(), 4);
}

// Catches hostPointer handing out memory other than the locked cache or the scratch.
TEST_F(GuestMemory, HostPointerGivesCacheOrScratch) {
  EXPECT_EQ(hostPointer(0xE0004010), lockedCache + 0x10);
  uint8_t* p = nullptr;
  const std::string out = captureLog([&] { p = hostPointer(0xCC002000); });
  EXPECT_EQ(p, hostScratch);
  EXPECT_NE(out.find(" warn] host pointer requested for MMIO address CC002000"),
            std::string::npos);
}

// Catches the span helper accepting ranges that leave their block (mirror
// end, 32-bit wrap, registers, unmapped) or rejecting exact fits.
TEST_F(GuestMemory, HostSpanOnlyForWholeRanges) {
  struct Case {
    uint32_t address, length;
    const uint8_t* expect;  // nullptr: refused
  } cases[] = {
      {0x80000000, 0x100, ram},
      {0x81FFFF00, 0x100, ram + 0x1FFFF00},
      {0x81FFFF00, 0x101, nullptr},  // one byte past the mirror's end
      {0x00000010, kRamSize - 0x10, ram + 0x10},
      {0x80000000, kRamSize + 1, nullptr},
      {0xCBFFFFFF, 1, ram + kRamMask},
      {0xCBFFFFFF, 2, nullptr},  // would run into the register window
      {0x80001000, 0, ram + 0x1000},
      {0x80001000, 0xFFFFFFFF, nullptr},  // no 32-bit wrap
      {0xE0000000, 0x4000, lockedCache},
      {0xE0003FF0, 0x11, nullptr},
      {0xEFFFFFF0, 0x10, lockedCache + 0x3FF0},
      {0xCC002000, 4, nullptr},
      {0xD0000000, 4, nullptr},
      {0xF0000000, 1, nullptr},
  };
  for (const Case& c : cases) {
    const auto span = hostSpan(c.address, c.length);
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " +" << c.length);
    if (!c.expect) {
      EXPECT_FALSE(span.has_value());
      continue;
    }
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->data(), c.expect);
    EXPECT_EQ(span->size(), c.length);
  }
}

}  // namespace
