#pragma once
// Fixture of the FIFO front-end tests: guest memory, the front end reset and
// mapped, a sink that keeps every command, and guest interrupts delivered to
// a stand-in of the game's handler that notes their numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "gx/gather_pipe.h"
#include "runtime/code_regions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

namespace qvtest {

class RecordingSink : public gxfifo::Sink {
 public:
  std::vector<std::vector<uint8_t>> commands;
  void command(const uint8_t* bytes, size_t length) override { commands.emplace_back(bytes, bytes + length); }
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> all;
    for (const auto& c : commands) all.insert(all.end(), c.begin(), c.end());
    return all;
  }
};

inline std::vector<uint32_t> g_raisedInterrupts;

class FrontEnd : public testing::Test {
 protected:
  static constexpr uint32_t kGetHandler = 0x80001000, kHandler = 0x80001100;
  static constexpr uint32_t kCp = 0xCC000000, kPe = 0xCC001000, kPi = 0xCC003000, kPipe = 0xCC008000;
  RecordingSink sink;

  void SetUp() override {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    gxfifo::resetState();
    gxfifo::mapHardware();
    gxfifo::setSink(&sink);
    static constexpr guest::FunctionEntry kHandlers[] = {
        {kGetHandler, 0, [](guest::Ctx& ctx) { ctx.gpr[3] = kHandler; }},
        {kHandler, 0, [](guest::Ctx& ctx) { g_raisedInterrupts.push_back(ctx.gpr[3]); }},
    };
    guest::setMainFunctionTable(kHandlers, 2);
    hw::osGetInterruptHandler = kGetHandler;
    g_raisedInterrupts.clear();
  }
  void TearDown() override {
    raised();  // nothing left queued for the next test
    gxfifo::setSink(nullptr);
    guest::setMainFunctionTable(nullptr, 0);
  }

  // Runs the queued interrupt callbacks; the numbers they raised, in order.
  static std::vector<uint32_t> raised() {
    guest::Ctx ctx{};
    ctx.gpr[1] = 0x80100000;
    sched::deliverInterrupts(ctx);
    std::vector<uint32_t> out;
    out.swap(g_raisedInterrupts);
    return out;
  }

  static void cpWrite16(uint32_t reg, uint16_t v) { guest::writeSlow(kCp + reg, v, 2); }
  static uint32_t cpRead(uint32_t reg, uint32_t size) { return guest::readSlow(kCp + reg, size); }
  static void piWrite(uint32_t reg, uint32_t v) { guest::writeSlow(kPi + reg, v, 4); }
  static uint32_t piRead(uint32_t reg) { return guest::readSlow(kPi + reg, 4); }
  // CP reads the FIFO and is linked to the write pipe: bytes reach the splitter.
  static void link(uint16_t extra = 0) { cpWrite16(0x02, 0x11 | extra); }
  static void setFifo(uint32_t base, uint32_t end) {
    piWrite(0x0C, base);
    piWrite(0x10, end);
    piWrite(0x14, base);
  }
  static void setBreakpoint(uint32_t address) {
    cpWrite16(0x3C, static_cast<uint16_t>(address & 0xFFE0));
    cpWrite16(0x3E, static_cast<uint16_t>(address >> 16));
  }
  // Words while four bytes remain, then single bytes.
  static void store(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) guest::writeSlow(kPipe, guest::readBe32(bytes.data() + i), 4);
    for (; i < bytes.size(); ++i) guest::writeSlow(kPipe, bytes[i], 1);
  }
};

}  // namespace qvtest
