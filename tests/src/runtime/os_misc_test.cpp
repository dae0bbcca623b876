#include "runtime/os_misc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest_scenario.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "tests/support/capture_log.h"

namespace {

// Catches a fast path that reaches past MEM1 or misses a range inside it.
TEST(OsMemory, FastPathIsExactlyMem1) {
  struct Case {
    uint32_t address, count;
    bool fast;
  } cases[] = {
      {0x80000000, 1, true},
      {0x817FFFFF, 1, true},
      {0x81700000, 0x100000, true},   // ends exactly at 0x81800000
      {0x81700000, 0x100001, false},  // one byte more
      {0x80000000, 0x1800000, true},
      {0x80000000, 0x1800001, false},
      {0x00001000, 0x100, true},      // another mirror
      {0xC0000000, 0x1000, true},
      {0xCBFFFF00, 0x100, false},     // the last mirror's MEM2 part
      {0xCBFFFFFF, 2, false},         // runs into the registers
      {0xE0000000, 4, false},         // locked cache
  };
  for (const Case& c : cases)
    EXPECT_EQ(hle::inMemFastPath(c.address, c.count), c.fast) << std::hex << c.address << "+" << c.count;
}

// Guest memory as plain bytes: RAM and the locked cache, by guest address.
struct Model {
  std::vector<uint8_t> ram = std::vector<uint8_t>(guest::kRamSize);
  std::vector<uint8_t> cache = std::vector<uint8_t>(guest::kLockedCacheSize);
  uint8_t& at(uint32_t address) {
    if (guest::isLockedCacheAddress(address)) return cache[address & guest::kLockedCacheMask];
    return ram[address & guest::kRamMask];
  }
};

enum class Op { Set, Copy, Move };

// The plain reference: memset fills, memcpy copies forward one byte at a
// time (as the console's does), memmove behaves as if through a buffer.
void reference(Model& m, Op op, uint32_t dst, uint32_t src, uint32_t count) {
  if (op == Op::Set) {
    for (uint32_t i = 0; i < count; ++i) m.at(dst + i) = static_cast<uint8_t>(src);
  } else if (op == Op::Copy) {
    for (uint32_t i = 0; i < count; ++i) m.at(dst + i) = m.at(src + i);
  } else {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = m.at(src + i);
    for (uint32_t i = 0; i < count; ++i) m.at(dst + i) = bytes[i];
  }
}

// Catches fast and byte paths that differ from the plain reference: wrong
// direction on overlaps, a memcpy that does not repeat leading bytes where
// its destination lies inside its source, off-by-one ends at the MEM1
// boundary, and byte paths that miss the locked cache.
TEST(OsMemory, MatchesThePlainReference) {
  guest::initMemory();
  hle::initOsMisc();
  Model model;
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < guest::kRamSize; ++i) {
    seed = seed * 1103515245 + 12345;
    guest::ram[i] = static_cast<uint8_t>(seed >> 16);
  }
  for (uint32_t i = 0; i < guest::kLockedCacheSize; ++i) guest::lockedCache[i] = static_cast<uint8_t>(i * 7);
  std::memcpy(model.ram.data(), guest::ram, guest::kRamSize);
  std::memcpy(model.cache.data(), guest::lockedCache, guest::kLockedCacheSize);

  const uint32_t a = 0x80400000;
  struct Case {
    const char* name;
    Op op;
    uint32_t dst, src, count;  // src is the fill byte for memset
  } cases[] = {
      {"set 0", Op::Set, a, 0x11, 0},
      {"set 1", Op::Set, a + 1, 0x22, 1},
      {"set 33 unaligned", Op::Set, a + 3, 0x33, 33},
      {"set 65537", Op::Set, a + 2, 0x44, 65537},
      {"set to the MEM1 end", Op::Set, 0x817FFF00, 0x55, 0x100},
      {"set one past MEM1", Op::Set, 0x817FFF00, 0x66, 0x101},
      {"set across MEM1", Op::Set, 0x817FFFF0, 0x77, 0x40},
      {"set in the locked cache", Op::Set, 0xE0000010, 0x88, 0x30},
      {"set high fill bits", Op::Set, a, 0x1FF, 8},
      {"copy 31", Op::Copy, a + 0x1000, a + 0x2001, 31},
      {"copy 4096 unaligned", Op::Copy, a + 0x3003, a + 0x5001, 4096},
      {"copy forward overlap", Op::Copy, a + 4, a, 16},          // repeats the first 4 bytes
      {"copy backward overlap", Op::Copy, a, a + 4, 16},
      {"copy long overlap", Op::Copy, a + 0x101, a + 0x100, 0x1000},
      {"copy to the MEM1 end", Op::Copy, 0x817FFF00, a, 0x100},
      {"copy one past MEM1", Op::Copy, 0x817FFF00, a, 0x101},
      {"copy from past MEM1", Op::Copy, a + 0x8000, 0x81800000, 0x80},
      {"copy RAM to locked cache", Op::Copy, 0xE0000100, a + 0x9000, 64},
      {"copy locked cache to RAM", Op::Copy, a + 0xA000, 0xE0000000, 100},
      {"copy from another mirror", Op::Copy, 0x00410000, 0xC0420000, 0x200},
      {"move 1", Op::Move, a + 0xB000, a + 0xC000, 1},
      {"move forward overlap", Op::Move, a + 4, a, 16},
      {"move backward overlap", Op::Move, a, a + 4, 16},
      {"move 65537 overlap", Op::Move, a + 0x20003, a + 0x20000, 65537},
      {"move one past MEM1 overlap", Op::Move, 0x817FFF04, 0x817FFF00, 0x101},
      {"move one past MEM1 back", Op::Move, 0x817FFF00, 0x817FFF04, 0x101},
      {"move in the locked cache", Op::Move, 0xE0000008, 0xE0000000, 0x40},
      {"move locked cache down", Op::Move, 0xE0000000, 0xE0000008, 0x40},
  };
  for (const Case& c : cases) {
    guest::Ctx ctx{};
    ctx.gpr[3] = c.dst;
    ctx.gpr[4] = c.src;
    ctx.gpr[5] = c.count;
    const char* name = c.op == Op::Set ? "memset" : c.op == Op::Copy ? "memcpy" : "memmove";
    hle::findHandler(name)(ctx);
    reference(model, c.op, c.dst, c.src, c.count);
    EXPECT_EQ(ctx.gpr[3], c.dst) << c.name;
    ASSERT_EQ(std::memcmp(model.ram.data(), guest::ram, guest::kRamSize), 0) << c.name;
    ASSERT_EQ(std::memcmp(model.cache.data(), guest::lockedCache, guest::kLockedCacheSize), 0) << c.name;
  }
}

void putString(uint32_t address, const char* text) {
  std::memcpy(guest::ramAt(address), text, std::strlen(text) + 1);
}

guest::Ctx panicCall(uint32_t file, uint32_t line, uint32_t message) {
  guest::Ctx ctx{};
  ctx.gpr[3] = file;
  ctx.gpr[4] = line;
  ctx.gpr[5] = message;
  ctx.gpr[6] = 6;
  ctx.gpr[7] = 7;
  ctx.lr = 0x80003144;
  return ctx;
}

// Catches a panic that returns, expands the game's format directives, reads
// past 256 characters, or trips over a null file name.
TEST(OsMiscDeathTest, PanicIsFatal) {
  guest::initMemory();
  hle::initOsMisc();
  putString(0x80500000, "main.c");
  putString(0x80500100, "bad %s value");
  std::string longText(300, 'x');
  putString(0x80500200, longText.c_str());
  EXPECT_DEATH(
      {
        guest::Ctx ctx = panicCall(0x80500000, 42, 0x80500100);
        hle::findHandler("OSPanic")(ctx);
      },
      "FATAL\\] guest OSPanic main\\.c:42: bad %s value \\(r6=00000006 r7=00000007\\)");
  EXPECT_DEATH(
      {
        guest::Ctx ctx = panicCall(0, 7, 0x80500200);
        hle::findHandler("OSPanic")(ctx);
      },
      "FATAL\\] guest OSPanic :7: x{256} \\(r6");
}

// Catches ArgLog logging past its first 50 calls or leaving r0 set, and a
// THP log that goes past 20 lines or stops the intro-skip step with it.
TEST(OsMisc, HookLogsStopAtTheirLimits) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    setenv("PSQT_THP_LOG", "1", 1);
    guest::initMemory();
    hle::initOsMisc();
    guest::store32(0x80500000, 0x11223344);
    for (uint32_t at = 4; at < 16; at += 4) guest::store32(0x80500000 + at, 0);
    for (int i = 0; i < 51; ++i) {
      guest::Ctx ctx{};
      ctx.gpr[0] = 5;
      ctx.gpr[3] = 0x80500000;
      ctx.lr = 0x80003100;
      hle::findHandler("ArgLog")(ctx);
      if (ctx.gpr[0] != 0) return std::string("r0 left set");
    }
    for (int i = 0; i < 21; ++i) {
      guest::Ctx ctx{};
      ctx.gpr[3] = static_cast<uint32_t>(-2);
      ctx.gpr[4] = 0x80500000;
      hle::findHandler("ThpDecodeResult")(ctx);
    }
    return std::string("ok");
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "ok");
  const auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = child.log.find(part); at != std::string::npos; at = child.log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("info] call from 80003100: r3 80500000 r4 00000000 r5 00000000 r6 00000000 r7 "
                  "00000000 [r3] 11223344 00000000 00000000 00000000\n"),
            50u)
      << child.log;
  EXPECT_EQ(count("info] THPVideoDecode(file 80500000, Y 00000000, U 00000000) -> -2; data 11223344 "
                  "00000000 00000000 00000000\n"),
            20u)
      << child.log;
}

}  // namespace
