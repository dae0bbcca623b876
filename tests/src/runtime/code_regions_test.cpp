#include "runtime/code_regions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/memory.h"
#include "tests/support/capture_log.h"

namespace {

using qvtest::captureLog;

guest::CodeRegion region(uint32_t base, uint32_t size, const char* name,
                         const guest::FunctionEntry* functions = nullptr, uint32_t count = 0,
                         bool relocatable = false) {
  guest::CodeRegion r;
  r.base = base;
  r.size = size;
  r.functions = functions;
  r.functionCount = count;
  r.tableBase = base;
  r.relocatable = relocatable;
  std::strncpy(r.name, name, 15);
  return r;
}

std::vector<std::string> regionNamesAt(std::initializer_list<uint32_t> addresses) {
  std::vector<std::string> names;
  for (uint32_t address : addresses) {
    guest::CodeRegion found;
    names.push_back(guest::findCodeRegion(address, &found) ? found.name : "-");
  }
  return names;
}

// Host functions standing in for compiled guest code: each records what it saw.
void mainOne(guest::Ctx& ctx) { ctx.gpr[3] = 1; }
void mainTwo(guest::Ctx& ctx) { ctx.gpr[3] = 2; }
void overlayRelocBase(guest::Ctx& ctx) { ctx.gpr[3] = ctx.relocBase; }
void overlayDouble(guest::Ctx& ctx) { ctx.gpr[3] *= 2; }

constexpr guest::FunctionEntry kMain[] = {
    {0x80003000, 0, mainOne},
    {0x80003040, 0, nullptr},  // held by the table, but without a host function
    {0x80003080, 0, mainTwo},
};
constexpr guest::FunctionEntry kOverlay[] = {
    {0x00, 0, overlayRelocBase},
    {0x40, 0, overlayDouble},
    {0x80, 0, nullptr},
};

// The main table and whatever regions a test registers are process-wide:
// each test installs its own and leaves none behind.
class CodeRegions : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    guest::setMainFunctionTable(kMain, 3);
  }
  void TearDown() override {
    for (uint32_t base : bases_) guest::removeCodeRegion(base);
    guest::setMainFunctionTable(nullptr, 0);
  }
  void add(const guest::CodeRegion& r) {
    bases_.push_back(r.base);
    captureLog([&] { guest::addCodeRegion(r); });
  }
  std::vector<uint32_t> bases_;
};

// Catches overlap removal that drops too much or too little: a region over
// two others replaces both, one that only touches a neighbour keeps it.
TEST_F(CodeRegions, AddingDropsOverlappedRegionsOnly) {
  add(region(0x80700000, 0x100, "one"));
  add(region(0x80700100, 0x100, "two"));
  add(region(0x80700200, 0x100, "three"));
  EXPECT_EQ(regionNamesAt({0x80700000, 0x807000FF, 0x80700100, 0x80700200, 0x807002FF, 0x80700300}),
            (std::vector<std::string>{"one", "one", "two", "three", "three", "-"}));

  add(region(0x807000F0, 0x20, "over"));  // overlaps one and two
  EXPECT_EQ(regionNamesAt({0x80700000, 0x807000F0, 0x8070010F, 0x80700110, 0x80700200}),
            (std::vector<std::string>{"-", "over", "over", "-", "three"}));

  add(region(0x80700300, 0x10, "touch"));  // starts where three ends
  EXPECT_EQ(regionNamesAt({0x807002FF, 0x80700300}), (std::vector<std::string>{"three", "touch"}));
}

// Catches ends summed in 32 bits: a region reaching past 4 GiB would miss an
// overlap near the top and cover low addresses.
TEST_F(CodeRegions, RegionEndsDoNotWrap) {
  add(region(0xFFFFF000, 0x2000, "top"));
  EXPECT_EQ(regionNamesAt({0xFFFFF000, 0xFFFFFFFF, 0x00000000, 0x00000FFF}),
            (std::vector<std::string>{"top", "top", "-", "-"}));
  add(region(0xFFFFF800, 0x100, "inside"));  // overlaps top
  EXPECT_EQ(regionNamesAt({0xFFFFF000, 0xFFFFF800}), (std::vector<std::string>{"-", "inside"}));
}

// Catches searches remembered across a change of the main table: the same
// addresses then give the new table's functions, dropped ones none, and one
// the old table lacked its new function.
TEST_F(CodeRegions, MainTableChangeForgetsEarlierFinds) {
  constexpr guest::FunctionEntry kSwapped[] = {
      {0x80002000, 0, mainOne}, {0x80003000, 0, mainTwo}, {0x80003080, 0, mainOne}};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(guest::lookupFunction(0x80003000), &mainOne);
    EXPECT_EQ(guest::lookupFunction(0x80003080), &mainTwo);
    EXPECT_EQ(guest::lookupFunction(0x80003040), nullptr);
    EXPECT_EQ(guest::lookupFunction(0x80002000), nullptr);
  }
  guest::setMainFunctionTable(kSwapped, 3);
  EXPECT_EQ(guest::lookupFunction(0x80002000), &mainOne);
  EXPECT_EQ(guest::lookupFunction(0x80003000), &mainTwo);
  EXPECT_EQ(guest::lookupFunction(0x80003080), &mainOne);
  guest::setMainFunctionTable(kSwapped, 2);
  EXPECT_EQ(guest::lookupFunction(0x80003080), nullptr);
  guest::setMainFunctionTable(nullptr, 0);
  EXPECT_EQ(guest::lookupFunction(0x80003000), nullptr);
}

// Catches remembered finds that answer for another address: addresses a
// whole number of MiB apart share a remembered slot, and each, looked up in
// turn, still gets its own function, its own miss or its own region's.
TEST_F(CodeRegions, AddressesSharingARememberedSlotKeepTheirOwnAnswers) {
  constexpr guest::FunctionEntry kSpread[] = {
      {0x80003000, 0, mainOne}, {0x80103000, 0, mainTwo}, {0x80303000, 0, nullptr}};
  guest::setMainFunctionTable(kSpread, 3);
  add(region(0x80203000, 0x100, "overlay", kOverlay, 3));
  const struct {
    uint32_t address;
    guest::HostFunction want;
  } cases[] = {
      {0x80003000, mainOne}, {0x80103000, mainTwo}, {0x80203000, overlayRelocBase},
      {0x80303000, nullptr}, {0x80403000, nullptr}, {0x80003004, nullptr},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.address << " round " << round);
      EXPECT_EQ(guest::lookupFunction(c.address), c.want);
    }
  }
}

// Catches the remembered form assuming all host functions lie close together:
// a table whose functions are far apart gives the search's answers too.
TEST_F(CodeRegions, FarApartHostFunctionsAreFoundToo) {
  const auto far = reinterpret_cast<guest::HostFunction>(uintptr_t{0x1000});  // never called
  const guest::FunctionEntry kFar[] = {{0x80003000, 0, far}, {0x80003040, 0, mainTwo}};
  guest::setMainFunctionTable(kFar, 2);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(guest::lookupFunction(0x80003000), far);
    EXPECT_EQ(guest::lookupFunction(0x80003040), &mainTwo);
    EXPECT_EQ(guest::lookupFunction(0x80003080), nullptr);
  }
}

// Catches replaced region tables that are never freed (about 12 KiB per
// change, so a game that churns overlays grows without bound).
TEST_F(CodeRegions, ReplacedTablesAreFreed) {
  captureLog([] {
    for (int i = 0; i < 1000; ++i) {
      guest::addCodeRegion(region(0x807B0000, 0x100, "churn", kOverlay, 3));
      guest::removeCodeRegion(0x807B0000);
    }
  });
  EXPECT_EQ(guest::retiredCodeRegionTables(), 0u);
}

// Catches removal by containment instead of by base, and a removal of an
// unknown base that rebuilds (and so reorders or loses) the table.
TEST_F(CodeRegions, RemovingMatchesTheBaseExactly) {
  add(region(0x80710000, 0x100, "keep"));
  guest::removeCodeRegion(0x80710004);
  guest::removeCodeRegion(0);
  EXPECT_TRUE(guest::findCodeRegion(0x80710004));
  std::string log = captureLog([] {
    guest::removeCodeRegion(0x80710000);
  });
  EXPECT_FALSE(guest::findCodeRegion(0x80710004));
  EXPECT_EQ(log, "");  // the unload line is debug only
}

// Catches a missing log line, a wrong count, or a 257th region that evicts
// one of the 256 instead of being refused.
TEST_F(CodeRegions, TableHoldsAtMost256Regions) {
  std::string log = captureLog([] {
    guest::addCodeRegion(region(0x80720000, 0x40, "first", kOverlay, 3));
  });
  bases_.push_back(0x80720000);
  EXPECT_NE(log.find(" info] code module first at 80720000 (+40, 3 functions)"), std::string::npos)
      << log;
  for (uint32_t i = 1; i < 256; ++i) add(region(0x80720000 + 0x40 * i, 0x40, "leaf"));
  log = captureLog([] { guest::addCodeRegion(region(0x80730000, 0x40, "extra")); });
  EXPECT_NE(log.find(" error] too many run-time code regions"), std::string::npos) << log;
  EXPECT_FALSE(guest::findCodeRegion(0x80730000));
  EXPECT_TRUE(guest::findCodeRegion(0x80720000));
  EXPECT_TRUE(guest::findCodeRegion(0x80720000 + 0x40 * 255));
}

// Catches a main-table entry without a host function stopping the search,
// a missing relocation base, or a base that is not restored after the call.
TEST_F(CodeRegions, IndirectCallsReachMainTableThenRegions) {
  guest::Ctx ctx{};
  guest::callIndirect(&ctx, 0x80003000);
  EXPECT_EQ(ctx.gpr[3], 1u);
  guest::callIndirect(&ctx, 0x80003080);
  EXPECT_EQ(ctx.gpr[3], 2u);

  add(region(0x80003040, 0x100, "under", kOverlay, 3, true));
  ctx.relocBase = 0x1234;
  guest::callIndirect(&ctx, 0x80003040);  // null in the main table: the region's offset 0
  EXPECT_EQ(ctx.gpr[3], 0x80003040u);
  EXPECT_EQ(ctx.relocBase, 0x1234u);

  add(region(0x80740000, 0x100, "fixed", kOverlay, 3, false));
  guest::callIndirect(&ctx, 0x80740000);
  EXPECT_EQ(ctx.gpr[3], 0x1234u);  // fixed code sees the caller's base
  ctx.gpr[3] = 21;
  guest::callIndirect(&ctx, 0x80740040);
  EXPECT_EQ(ctx.gpr[3], 42u);

  EXPECT_EQ(guest::lookupFunction(0x80003000), &mainOne);
  EXPECT_EQ(guest::lookupFunction(0x80740040), &overlayDouble);
  EXPECT_EQ(guest::lookupFunction(0x80740080), nullptr);  // entry without a function
  EXPECT_EQ(guest::lookupFunction(0x80740044), nullptr);  // between entries
  EXPECT_EQ(guest::lookupFunction(0x80750000), nullptr);
  add(region(0x80760000, 0x10, "leaf"));
  EXPECT_EQ(guest::lookupFunction(0x80760000), nullptr);  // leaf code is interpreted, not looked up
}

// Catches an unresolvable call that returns, or FATAL lines without the
// address, the caller or the region.
TEST_F(CodeRegions, UnresolvableCallsEndInTheTrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  guest::Ctx ctx{};
  ctx.lr = 0x80001234;
  EXPECT_DEATH(guest::callIndirect(&ctx, 0x80001000),
               "FATAL\\] indirect call to unknown address 80001000 \\(lr=80001234\\).*guest trap "
               "'bad indirect call' at 80001000");
  EXPECT_DEATH(guest::callIndirect(&ctx, 0x80900000),
               "indirect call to 80900000 \\(lr=80001234\\): code loaded at run time \\(overlay\\) "
               "that no recompiled module covers");
  EXPECT_DEATH(guest::callIndirect(&ctx, 0x90000000), "indirect call to unknown address 90000000");
  add(region(0x80770000, 0x100, "gap", kOverlay, 3));
  EXPECT_DEATH(guest::callIndirect(&ctx, 0x80770080),
               "indirect call to 80770080 \\(lr=80001234\\): offset 80 in code module gap has no "
               "entry.*guest trap 'bad indirect call' at 80770080");
}

std::atomic<bool> g_inFlight{false};
std::atomic<bool> g_freed{false};

// Runs while its own region is dropped by another thread.
void waitForFree(guest::Ctx& ctx) {
  g_inFlight = true;
  while (!g_freed) std::this_thread::yield();
  ctx.gpr[3] = ctx.relocBase;
}

constexpr guest::FunctionEntry kWaiting[] = {{0x00, 0, waitForFree}};

// Catches tables freed or changed in place under a reader: a call in flight
// into a freed overlay, and calls into a kept one while another thread keeps
// adding and freeing, all run to completion (ASan sees any stale table).
TEST_F(CodeRegions, FreeingWhileAnotherThreadCalls) {
  add(region(0x80780000, 0x100, "kept", kOverlay, 3, true));
  add(region(0x80790000, 0x100, "freed", kWaiting, 1, true));
  g_inFlight = false;
  g_freed = false;
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    guest::Ctx ctx{};
    guest::callIndirect(&ctx, 0x80790000);
    EXPECT_EQ(ctx.gpr[3], 0x80790000u);
    EXPECT_EQ(ctx.relocBase, 0u);
    for (int i = 0; i < 20000 && !stop; ++i) {
      ctx.gpr[3] = 0;
      guest::callIndirect(&ctx, 0x80780000);
      ASSERT_EQ(ctx.gpr[3], 0x80780000u);
    }
  });
  while (!g_inFlight) std::this_thread::yield();
  guest::removeCodeRegion(0x80790000);
  EXPECT_FALSE(guest::findCodeRegion(0x80790000));
  g_freed = true;
  captureLog([] {
    for (int i = 0; i < 200; ++i) {
      guest::addCodeRegion(region(0x807A0000, 0x100, "churn", kOverlay, 3));
      guest::removeCodeRegion(0x807A0000);
    }
  });
  stop = true;
  caller.join();
  EXPECT_EQ(guest::lookupFunction(0x80790000), nullptr);
  add(region(0x807A0000, 0x100, "last"));  // no reader now: everything retired goes
  EXPECT_EQ(guest::retiredCodeRegionTables(), 0u);
}

// Catches a wrong letter formula, including the first letter that is not
// reduced modulo 26.
TEST(OverlayDiscPath, LettersFromTheModuleId) {
  EXPECT_EQ(guest::overlayDiscPath(1), "A/A/A");
  EXPECT_EQ(guest::overlayDiscPath(3), "A/A/B");
  EXPECT_EQ(guest::overlayDiscPath(53), "A/B/A");
  EXPECT_EQ(guest::overlayDiscPath(1352 + 52 * 3 + 2 * 4 + 1), "B/D/E");
  EXPECT_EQ(guest::overlayDiscPath(1352 * 27 + 1), "\\/A/A");
}

// ---- Leaf interpreter ----

constexpr uint32_t kBlr = 0x4E800020;
constexpr uint32_t addi(uint32_t d, uint32_t a, int16_t imm) {
  return 14u << 26 | d << 21 | a << 16 | static_cast<uint16_t>(imm);
}
constexpr uint32_t addis(uint32_t d, uint32_t a, uint16_t imm) {
  return 15u << 26 | d << 21 | a << 16 | imm;
}
constexpr uint32_t ori(uint32_t a, uint32_t s, uint16_t imm) {
  return 24u << 26 | s << 21 | a << 16 | imm;
}
constexpr uint32_t orr(uint32_t a, uint32_t s, uint32_t b) {
  return 31u << 26 | s << 21 | a << 16 | b << 11 | 0x378;
}
constexpr uint32_t branch(int32_t displacement) {
  return 18u << 26 | (static_cast<uint32_t>(displacement) & 0x03FFFFFC);
}

constexpr uint32_t kLeafCode = 0x807B0000;

void writeCode(const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) guest::store32(kLeafCode + 4 * i, words[i]);
}

struct LeafCase {
  const char* what;
  std::vector<uint32_t> code;
  uint32_t r3, r4, r5;  // expected after the run; r4 starts at 0x40, r5 at 0x0F00
};

class LeafInterpreter : public CodeRegions {};

// Catches a wrong decoding of any of the six forms: field positions, sign
// extension, rA = 0 meaning zero, branch direction, or a register left stale.
TEST_F(LeafInterpreter, InstructionForms) {
  const LeafCase cases[] = {
      {"addis then ori builds a constant", {addis(3, 0, 0xABCD), ori(3, 3, 0x1234), kBlr},
       0xABCD1234, 0x40, 0x0F00},
      {"addi sign-extends", {addi(3, 4, -0x41), kBlr}, 0xFFFFFFFF, 0x40, 0x0F00},
      {"addi with rA 0 is li", {addi(3, 0, 7), kBlr}, 7, 0x40, 0x0F00},
      {"addis adds to rA", {addis(3, 5, 0x0001), kBlr}, 0x00010F00, 0x40, 0x0F00},
      {"addis wraps", {addis(3, 0, 0x8000), addis(3, 3, 0x8000), kBlr}, 0, 0x40, 0x0F00},
      {"ori writes rA from rS", {ori(4, 5, 0x000F), kBlr}, 0, 0x0F0F, 0x0F00},
      {"or combines two registers", {orr(3, 4, 5), kBlr}, 0x0F40, 0x40, 0x0F00},
      {"mr is or of a register with itself", {orr(3, 5, 5), kBlr}, 0x0F00, 0x40, 0x0F00},
      {"forward branch skips", {branch(8), addi(3, 0, 1), addi(3, 0, 2), kBlr}, 2, 0x40, 0x0F00},
      {"backward branch", {branch(12), kBlr, 0, addi(3, 0, 5), branch(-12)}, 5, 0x40, 0x0F00},
  };
  add(region(kLeafCode, 0x40, "LEAF"));
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeCode(c.code);
    guest::Ctx ctx{};
    ctx.gpr[4] = 0x40;
    ctx.gpr[5] = 0x0F00;
    ctx.lr = 0x80001111;
    guest::callIndirect(&ctx, kLeafCode);  // a leaf region runs on the interpreter
    EXPECT_EQ(ctx.gpr[3], c.r3);
    EXPECT_EQ(ctx.gpr[4], c.r4);
    EXPECT_EQ(ctx.gpr[5], c.r5);
    EXPECT_EQ(ctx.lr, 0x80001111u);
  }
}

// Catches an interpreter that guesses at unknown forms (including or with
// the record bit and a branch with link) or loops for ever.
TEST_F(LeafInterpreter, UnknownFormsAndEndlessLoopsTrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  guest::Ctx ctx{};
  writeCode({addi(3, 0, 1), orr(3, 4, 5) | 1, kBlr});
  EXPECT_DEATH(guest::runLeafInterpreter(&ctx, kLeafCode),
               "leaf interpreter: unsupported instruction 7C832B79 at 807B0004 \\(entered at "
               "807B0000\\).*guest trap 'leaf interpreter' at 807B0004");
  writeCode({branch(4) | 1, kBlr});
  EXPECT_DEATH(guest::runLeafInterpreter(&ctx, kLeafCode), "unsupported instruction 48000005");
  writeCode({addi(3, 3, 1), branch(-4)});
  EXPECT_DEATH(guest::runLeafInterpreter(&ctx, kLeafCode),
               "leaf interpreter: no blr within 64 instructions from 807B0000.*guest trap 'leaf "
               "interpreter' at 807B0000");
}

}  // namespace
