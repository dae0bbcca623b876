#include "runtime/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "runtime/code_regions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/capture_log.h"

namespace {

using qvtest::captureLog;

class Processor : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    std::memset(guest::lockedCache, 0, guest::kLockedCacheSize);
  }
  guest::Ctx ctx_{};
};

// ---- Special registers ----

// Catches XER bits in the wrong positions or kept beyond their one bit.
TEST_F(Processor, XerSplitsIntoItsThreeFlags) {
  const struct {
    uint32_t written, read, so, ov, ca;
  } cases[] = {
      {0xE0000000, 0xE0000000, 1, 1, 1},
      {0x1FFFFFFF, 0, 0, 0, 0},
      {0x20000000, 0x20000000, 0, 0, 1},
      {0x40000000, 0x40000000, 0, 1, 0},
      {0x80000000, 0x80000000, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    guest::writeSpr(&ctx_, guest::kSprXer, c.written, 0);
    EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprXer, 0), c.read);
    EXPECT_EQ(ctx_.xerSo, c.so);
    EXPECT_EQ(ctx_.xerOv, c.ov);
    EXPECT_EQ(ctx_.xerCa, c.ca);
  }
}

// Catches context registers kept process-wide, HID2 kept per context, the
// DMA trigger bits showing on read, and unknown registers that are not
// answered with 0 and a debug line.
TEST_F(Processor, RegistersReadBackAsTheTableSays) {
  guest::writeSpr(&ctx_, guest::kSprSrr0, 0x80001230, 0);
  guest::writeSpr(&ctx_, guest::kSprSrr1, 0x00009032, 0);
  EXPECT_EQ(ctx_.srr0, 0x80001230u);
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprSrr1, 0), 0x00009032u);
  guest::Ctx other{};
  EXPECT_EQ(guest::readSpr(&other, guest::kSprSrr0, 0), 0u);

  guest::writeSpr(&ctx_, guest::kSprHid2, 0xA0000000, 0);
  EXPECT_EQ(ctx_.hid2, 0xA0000000u);
  EXPECT_EQ(guest::readSpr(&other, guest::kSprHid2, 0), 0xA0000000u);
  EXPECT_EQ(other.hid2, 0u);

  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprPvr, 0), 0x00083214u);
  guest::writeSpr(&ctx_, guest::kSprWpar, 0x0C008000, 0);
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprWpar, 0), 0u);
  guest::writeSpr(&ctx_, guest::kSprDmaU, 0x80200000, 0);
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprDmaU, 0), 0x80200000u);
  guest::writeSpr(&ctx_, guest::kSprDmaL, 0xE0000001, 0);  // flush bit only: no transfer
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprDmaL, 0), 0xE0000000u);

  setLogLevel(kLogDebug);
  std::string log = captureLog([&] { EXPECT_EQ(guest::readSpr(&ctx_, 8, 0x80001234), 0u); });
  EXPECT_NE(log.find(" debug] mfspr 8 at 80001234"), std::string::npos) << log;
  log = captureLog([&] { guest::writeSpr(&ctx_, guest::kSprPvr, 1, 0x80001238); });
  EXPECT_NE(log.find(" debug] mtspr 287 = 00000001 at 80001238"), std::string::npos) << log;
  setLogLevel(kLogInfo);
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprPvr, 0), 0x00083214u);
}

// Catches TBL and TBU that do not come from the one monotonic time base.
TEST_F(Processor, TimeBaseRegistersAreItsHalves) {
  const uint64_t before = guest::timeBase();
  const uint32_t upper = guest::readSpr(&ctx_, guest::kSprTbu, 0);
  const uint32_t lower = guest::readSpr(&ctx_, guest::kSprTbl, 0);
  const uint64_t after = guest::timeBase();
  const uint64_t value = uint64_t{upper} << 32 | lower;
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

// ---- Locked-cache DMA ----

void fillPattern(uint8_t* bytes, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

// Catches a wrong block count (0 means 128), a cache offset that runs past
// the cache instead of wrapping, a wrong direction, or a transfer that
// spills past its blocks.
TEST_F(Processor, LockedCacheDmaMovesWholeBlocks) {
  uint8_t* source = guest::ramAt(0x80200000);
  fillPattern(source, 128 * 32, 3);
  // Two blocks from RAM into the cache at 0x3FE0: the second wraps to 0.
  guest::writeSpr(&ctx_, guest::kSprDmaU, 0x80200000, 0);
  guest::writeSpr(&ctx_, guest::kSprDmaL, 0xE0003FE0 | 2 << 2 | 0x10 | 0x2, 0);
  EXPECT_EQ(std::memcmp(guest::lockedCache + 0x3FE0, source, 32), 0);
  EXPECT_EQ(std::memcmp(guest::lockedCache, source + 32, 32), 0);
  EXPECT_EQ(guest::lockedCache[0x20], 0);
  EXPECT_EQ(guest::readSpr(&ctx_, guest::kSprDmaL, 0), 0xE0003FE0u | 2 << 2 | 0x10);

  // Length bits all 0: 128 blocks, the whole cache back into RAM.
  fillPattern(guest::lockedCache, guest::kLockedCacheSize, 9);
  uint8_t* target = guest::ramAt(0x80300000);
  target[4096] = 0xEE;
  guest::writeSpr(&ctx_, guest::kSprDmaU, 0x80300000, 0);
  guest::writeSpr(&ctx_, guest::kSprDmaL, 0xE0000000 | 0x2, 0);
  EXPECT_EQ(std::memcmp(target, guest::lockedCache, 4096), 0);
  EXPECT_EQ(target[4096], 0xEE);

  // Length from both registers: DMA_U bits 0-4 high, DMA_L bits 2-3 low (5 blocks).
  std::memset(guest::ramAt(0x80400000), 0, 8 * 32);
  guest::writeSpr(&ctx_, guest::kSprDmaU, 0x80400000 | 1, 0);
  guest::writeSpr(&ctx_, guest::kSprDmaL, 0xE0000000 | 1 << 2 | 0x2, 0);
  EXPECT_EQ(std::memcmp(guest::ramAt(0x80400000), guest::lockedCache, 5 * 32), 0);
  EXPECT_EQ(guest::ramAt(0x80400000)[5 * 32], 0);
}

// ---- Paired-single quantized loads and stores ----

constexpr uint32_t loadGqr(uint32_t type, int32_t scale) {
  return type << 16 | (static_cast<uint32_t>(scale) & 0x3F) << 24;
}
constexpr uint32_t storeGqr(uint32_t type, int32_t scale) {
  return type | (static_cast<uint32_t>(scale) & 0x3F) << 8;
}

struct LoadCase {
  const char* what;
  uint32_t gqr;
  std::vector<uint8_t> bytes;
  uint32_t w;
  double ps0, ps1;
};

// Catches wrong element sizes, signedness, scale signs or field positions,
// a second element at the wrong offset, and w = 1 not giving 1.0.
TEST_F(Processor, QuantizedLoads) {
  const LoadCase cases[] = {
      {"float pair", loadGqr(0, 0), {0x3F, 0x80, 0, 0, 0xC0, 0x49, 0x0F, 0xDB}, 0, 1.0,
       static_cast<double>(std::bit_cast<float>(0xC0490FDBu))},
      {"float ignores the scale", loadGqr(3, 5), {0x40, 0x00, 0, 0, 0x3F, 0, 0, 0}, 0, 2.0, 0.5},
      {"float single", loadGqr(1, 0), {0x40, 0x40, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 3.0, 1.0},
      {"u8 scale 2", loadGqr(4, 2), {0x80, 0x01}, 0, 32.0, 0.25},
      {"s8 scale 2", loadGqr(6, 2), {0x80, 0x7F}, 0, -32.0, 31.75},
      {"u8 single ignores what follows", loadGqr(4, 0), {0x05, 0x77}, 1, 5.0, 1.0},
      {"u16", loadGqr(5, 0), {0xFF, 0xFF, 0x00, 0x01}, 0, 65535.0, 1.0},
      {"s16 negative scale multiplies", loadGqr(7, -3), {0x80, 0x00, 0x00, 0x02}, 0, -262144.0,
       16.0},
      {"s16 single", loadGqr(7, 0), {0xFF, 0xFE, 0x12, 0x34}, 1, -2.0, 1.0},
      {"u16 largest scale", loadGqr(5, 31), {0x80, 0x00, 0x00, 0x00}, 0, std::ldexp(1.0, -16), 0.0},
      {"u8 smallest scale", loadGqr(4, -32), {0x01, 0x02}, 0, 4294967296.0, 8589934592.0},
      {"store fields are not load fields", loadGqr(6, 1) | storeGqr(5, 7), {0xFE, 0x04}, 0, -1.0,
       2.0},
  };
  const uint32_t address = 0x80500001;  // unaligned, as the instruction allows
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(guest::ramAt(address), c.bytes.data(), c.bytes.size());
    ctx_.gqr[3] = c.gqr;
    ctx_.ps0[9] = ctx_.ps1[9] = -99.0;
    guest::psqLoad(&ctx_, 9, address, c.w, 3);
    EXPECT_EQ(ctx_.ps0[9], c.ps0);
    EXPECT_EQ(ctx_.ps1[9], c.ps1);
  }
}

struct StoreCase {
  const char* what;
  uint32_t gqr;
  double ps0, ps1;
  uint32_t w;
  std::vector<uint8_t> bytes;  // what lands at the address; the byte after stays 0xEE
};

// Catches missing clamps, rounding instead of truncation, a wrong scale
// direction, a double not rounded to single first, or w = 1 still writing
// the second element.
TEST_F(Processor, QuantizedStores) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const StoreCase cases[] = {
      {"float pair", storeGqr(0, 0), 1.5, -2.0, 0, {0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0}},
      {"float single", storeGqr(2, 9), 1.5, -2.0, 1, {0x3F, 0xC0, 0, 0}},
      {"double rounded to single", storeGqr(0, 0), 0.1, 1e300, 0,
       {0x3D, 0xCC, 0xCC, 0xCD, 0x7F, 0x80, 0, 0}},
      {"u8 clamps and truncates", storeGqr(4, 0), 70000.0, 254.9, 0, {0xFF, 0xFE}},
      {"u8 negative gives 0", storeGqr(4, 0), -1.5, 0.99, 0, {0x00, 0x00}},
      {"u16 clamps", storeGqr(5, 0), 70000.0, -1.5, 0, {0xFF, 0xFF, 0x00, 0x00}},
      {"u16 negative scale divides", storeGqr(5, -2), 1000.0, 3.0, 0, {0x00, 0xFA, 0x00, 0x00}},
      {"s8 scale 1 doubles then clamps", storeGqr(6, 1), 63.9, -64.5, 0, {0x7F, 0x80}},
      {"s8 truncates toward zero", storeGqr(6, 0), -2.7, 2.7, 0, {0xFE, 0x02}},
      {"s16 -1.5 is -1", storeGqr(7, 0), -1.5, 40000.0, 0, {0xFF, 0xFF, 0x7F, 0xFF}},
      {"s16 lower clamp", storeGqr(7, 0), -40000.0, nan, 0, {0x80, 0x00, 0x00, 0x00}},
      {"s16 single", storeGqr(7, 4), 2.0, 5.0, 1, {0x00, 0x20}},
      {"u8 largest scale saturates", storeGqr(4, 31), 1.0, 0.0, 0, {0xFF, 0x00}},
      {"u16 smallest scale", storeGqr(5, -32), 4294967296.0 * 7, 1.0, 0, {0x00, 0x07, 0x00, 0x00}},
      {"load fields are not store fields", storeGqr(4, 0) | loadGqr(7, 3), 3.0, 4.0, 0,
       {0x03, 0x04}},
  };
  const uint32_t address = 0x80500003;
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(guest::ramAt(address), 0xEE, 16);
    ctx_.gqr[6] = c.gqr;
    ctx_.ps0[31] = c.ps0;
    ctx_.ps1[31] = c.ps1;
    guest::psqStore(&ctx_, 31, address, c.w, 6);
    const std::vector<uint8_t> written(guest::ramAt(address), guest::ramAt(address) + c.bytes.size());
    EXPECT_EQ(written, c.bytes);
    EXPECT_EQ(*guest::ramAt(address + c.bytes.size()), 0xEE);
  }
}

// Catches paired singles that only reach RAM: the locked cache goes through
// the slow path with the element's width.
TEST_F(Processor, QuantizedAccessReachesTheLockedCache) {
  ctx_.gqr[1] = storeGqr(7, 0) | loadGqr(7, 0);
  ctx_.ps0[2] = -3.0;
  ctx_.ps1[2] = 300.0;
  guest::psqStore(&ctx_, 2, 0xE0000100, 0, 1);
  EXPECT_EQ(guest::readSlow(0xE0000100, 4), 0xFFFD012Cu);
  guest::psqLoad(&ctx_, 4, 0xE0000100, 0, 1);
  EXPECT_EQ(ctx_.ps0[4], -3.0);
  EXPECT_EQ(ctx_.ps1[4], 300.0);
}

// ---- dcbz and rfi ----

// Catches a block that is not aligned down, too short or too long, or a
// locked-cache address zeroed in RAM.
TEST_F(Processor, DcbzZeroesTheAlignedBlock) {
  std::memset(guest::ramAt(0x80400000), 0xAB, 96);
  guest::dcbz(&ctx_, 0x80400033);
  for (uint32_t i = 0; i < 96; ++i)
    ASSERT_EQ(*guest::ramAt(0x80400000 + i), (i >= 32 && i < 64) ? 0 : 0xAB) << i;
  std::memset(guest::lockedCache, 0xCD, 96);
  guest::dcbz(&ctx_, 0xE000003F);
  for (uint32_t i = 0; i < 96; ++i)
    ASSERT_EQ(guest::lockedCache[i], (i >= 32 && i < 64) ? 0 : 0xCD) << i;
}

void interruptedCode(guest::Ctx& ctx) { ctx.gpr[3] = 0x600D; }
constexpr guest::FunctionEntry kResume[] = {{0x80001200, 0, interruptedCode}};

// Catches rfi that jumps although SRR0 is where the host stack resumes
// (bit 31 aside), or that does not continue at SRR0 otherwise.
TEST_F(Processor, RfiContinuesOnlyWhereTheStackDoesNot) {
  guest::setMainFunctionTable(kResume, 1);
  const struct {
    uint32_t srr0, lr;
    uint32_t r3;
  } cases[] = {
      {0x80001200, 0x80001200, 0},
      {0x00001200, 0x80001200, 0},
      {0x80001200, 0x00001200, 0},
      {0x00001200, 0x80003000, 0x600D},
  };
  for (const auto& c : cases) {
    guest::Ctx ctx{};
    ctx.srr0 = c.srr0;
    ctx.srr1 = 0x00009032;
    ctx.lr = c.lr;
    guest::rfi(&ctx);
    EXPECT_EQ(ctx.msr, 0x00009032u);
    EXPECT_EQ(ctx.gpr[3], c.r3) << std::hex << c.srr0 << " " << c.lr;
  }
  guest::setMainFunctionTable(nullptr, 0);
}

// ---- The trap ----

// Catches a trap that returns, a FATAL line missing the registers, or a
// MEM1 dump of the wrong length or content; a dump path that cannot be
// opened is skipped silently.
TEST_F(Processor, TrapLogsDumpsMem1AndAborts) {
  // The child must see this test's folder: fork without re-running the test.
  GTEST_FLAG_SET(death_test_style, "fast");
  qvtest::TempDir dir;
  const std::string dump = (dir / "mem1.bin").string();
  guest::store32(0x80000000, 0x47414D45);
  guest::store32(0x817FFFFC, 0x454E4421);
  guest::store32(0x81800000, 0x4D454D32);  // past MEM1
  ctx_.lr = 0x80001234;
  ctx_.gpr[1] = 0x816FFF00;
  ctx_.gpr[3] = 7;
  setenv("PSQT_TRAP_DUMP", dump.c_str(), 1);
  EXPECT_DEATH(guest::trap(&ctx_, 0x80004000, "test reason"),
               "FATAL\\] guest trap 'test reason' at 80004000 lr=80001234 r1=816FFF00 "
               "r3=00000007.*MEM1 written to " + dump);
  ASSERT_EQ(std::filesystem::file_size(dump), 0x01800000u);
  std::FILE* file = std::fopen(dump.c_str(), "rb");
  std::vector<uint8_t> bytes(0x01800000);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  EXPECT_EQ(guest::readBe32(bytes.data()), 0x47414D45u);
  EXPECT_EQ(guest::readBe32(bytes.data() + 0x017FFFFC), 0x454E4421u);

  setenv("PSQT_TRAP_DUMP", dir.path().c_str(), 1);  // a folder: cannot be opened for writing
  EXPECT_DEATH(guest::fatalTrap(&ctx_, 0x80004000, "no dump"), "guest trap 'no dump'");
  unsetenv("PSQT_TRAP_DUMP");
}

// Catches a dump that fails while writing (a full disk) being reported as written.
TEST_F(Processor, TrapDumpThatCannotBeWrittenSaysSo) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("PSQT_TRAP_DUMP", "/dev/full", 1);
  EXPECT_DEATH(guest::trap(&ctx_, 0x80004000, "full disk"),
               "guest trap 'full disk'.* error\\] MEM1 could not be written to /dev/full");
  unsetenv("PSQT_TRAP_DUMP");
}

// ---- The time base ----

// Catches dividing before multiplying, or the factor applied to the base.
TEST(TimeBase, TicksAt40Point5MegahertzTimesTheFactor) {
  EXPECT_EQ(guest::timeBaseTicks(0, 2000, 1), 81u);
  EXPECT_EQ(guest::timeBaseTicks(0, 2000, 2), 162u);
  EXPECT_EQ(guest::timeBaseTicks(100, 2000, 4), 100u + 324u);
  EXPECT_EQ(guest::timeBaseTicks(0, 24, 1), 0u);  // 0.97 ticks truncate
  EXPECT_EQ(guest::timeBaseTicks(0, 1'000'000'000, 1), 40'500'000u);
  EXPECT_EQ(guest::timeBaseTicks(0, 3'600'000'000'000, 1), 145'800'000'000u);  // an hour
}

// One time-base read bracketed by two host-clock reads.
struct Sample {
  uint64_t nsBefore, ticks, nsAfter;
};
Sample sampleTimeBase() {
  Sample s;
  s.nsBefore = guest::elapsedNs();
  s.ticks = guest::timeBase();
  s.nsAfter = guest::elapsedNs();
  return s;
}

// Catches a time base that ignores the factor or runs at the wrong rate.
// The rate is measured over an interval; each end is bracketed by host-clock
// reads, so a stall on a loaded machine widens the bounds instead of failing.
TEST(TimeBase, RunsAtTheSpeedFactorsRate) {
  for (uint32_t factor : {1u, 3u, 1u}) {
    SCOPED_TRACE(factor);
    guest::setTimeBaseSpeed(factor);
    EXPECT_EQ(guest::timeBaseSpeed(), factor);
    const Sample start = sampleTimeBase();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Sample end = sampleTimeBase();
    const uint64_t ticks = end.ticks - start.ticks;
    const uint64_t least = (end.nsBefore - start.nsAfter) * 81 / 2000 * factor;
    const uint64_t most = (end.nsAfter - start.nsBefore) * 81 / 2000 * factor;
    EXPECT_GE(ticks + 2 * factor, least);
    EXPECT_LE(ticks, most + 2 * factor);
    EXPECT_GE(ticks, 20'000'000u * 81 / 2000 * factor * 9 / 10);  // slept at least 20 ms
  }
  guest::setTimeBaseSpeed(0);
  EXPECT_EQ(guest::timeBaseSpeed(), 1u);
}

// Catches a time base that goes back when the factor drops, or when several
// threads race for the last value: whatever one thread has seen, a later
// read on any thread is at least as large.
TEST(TimeBase, NeverGoesBackAcrossThreadsAndSpeedChanges) {
  guest::setTimeBaseSpeed(4);
  const uint64_t fast = guest::timeBase();
  guest::setTimeBaseSpeed(1);
  EXPECT_GE(guest::timeBase(), fast);

  std::atomic<uint64_t> seen{0};
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50000 && !stop; ++i) {
        const uint64_t published = seen.load();
        const uint64_t value = guest::timeBase();
        if (value < published) ++backwards;
        uint64_t max = published;
        while (max < value && !seen.compare_exchange_weak(max, value)) {
        }
      }
    });
  }
  const uint32_t factors[] = {4, 1, 8, 0, 2, 1};
  for (int round = 0; round < 60; ++round) {
    guest::setTimeBaseSpeed(factors[round % 6]);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  guest::setTimeBaseSpeed(1);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GE(guest::timeBase(), seen.load());
}

}  // namespace
