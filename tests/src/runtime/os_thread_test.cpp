#include "runtime/os_thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "tests/support/capture_log.h"

namespace {

guest::Ctx createCall(uint32_t record, uint32_t stackTop, uint32_t stackSize, uint32_t priority) {
  guest::Ctx ctx{};
  ctx.gpr[3] = record;
  ctx.gpr[4] = 0x80003100;
  ctx.gpr[6] = stackTop;
  ctx.gpr[7] = stackSize;
  ctx.gpr[8] = priority;
  return ctx;
}

// Catches OSCreateThread writing anything (the 792-byte clear above all)
// through the scratch block, the register shadow or across the end of RAM
// when the record or the stack end is not plain guest memory, and a refused
// priority that still touches the record. Nothing reaches the scheduler.
TEST(OsThread, CreateRefusesRecordsOutsideRam) {
  guest::initMemory();
  hle::initOsThreads();
  std::memset(guest::ram + 0x01FFFE00, 0xEE, 0x200);
  std::memset(guest::ram + 0x00400000, 0xEE, hle::kThreadRecordSize);
  uint8_t scratch[guest::kHostScratchSize];
  std::memcpy(scratch, guest::hostScratch, sizeof scratch);
  uint32_t shadow[256];
  std::memcpy(shadow, guest::mmioShadow, sizeof shadow);

  struct Case {
    const char* name;
    guest::Ctx ctx;
    const char* message;  // nullptr: refused without a message
  } cases[] = {
      {"priority 32", createCall(0x80400000, 0x80300000, 0x1000, 32), nullptr},
      {"negative priority", createCall(0x80400000, 0x80300000, 0x1000, 0xFFFFFFFF), nullptr},
      {"record in the registers", createCall(0xCC000000, 0x80300000, 0x1000, 16),
       "OSCreateThread: thread record CC000000 is not in guest RAM"},
      {"record past the end of RAM", createCall(0x81FFFF00, 0x80300000, 0x1000, 16),
       "OSCreateThread: thread record 81FFFF00 is not in guest RAM"},
      {"unmapped record", createCall(0xD0000000, 0x80300000, 0x1000, 16),
       "OSCreateThread: thread record D0000000 is not in guest RAM"},
      {"stack end in the registers", createCall(0x80400000, 0xCC001000, 0x1000, 16),
       "OSCreateThread: stack end CC000000 is not in guest RAM"},
  };
  for (Case& c : cases) {
    const std::string out = qvtest::captureLog([&] { hle::findHandler("OSCreateThread")(c.ctx); });
    EXPECT_EQ(c.ctx.gpr[3], 0u) << c.name;
    if (c.message) {
      EXPECT_NE(out.find(std::string("error] ") + c.message), std::string::npos) << c.name << out;
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
  }
  for (uint32_t i = 0; i < 0x200; ++i) ASSERT_EQ(guest::ram[0x01FFFE00 + i], 0xEE) << i;
  for (uint32_t i = 0; i < hle::kThreadRecordSize; ++i) ASSERT_EQ(guest::ram[0x00400000 + i], 0xEE) << i;
  EXPECT_EQ(std::memcmp(scratch, guest::hostScratch, sizeof scratch), 0);
  EXPECT_EQ(std::memcmp(shadow, guest::mmioShadow, sizeof shadow), 0);
}

}  // namespace
