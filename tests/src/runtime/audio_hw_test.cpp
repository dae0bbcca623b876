#include "runtime/audio_hw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "hle/ax_aram.h"
#include "runtime/hw.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/time_base.h"
#include "sample/audio_layout.h"
#include "sample/layout.h"
#include "tests/src/runtime/guest_scenario.h"

namespace {

using qvtest::runInChild;

uint32_t mailbox() { return hw::dspRead(0x5004, 4); }
uint16_t csr() { return static_cast<uint16_t>(hw::dspRead(0x500A, 2)); }

// Catches a sample counter that does not follow the time base: at 32 and
// 48 kHz it stays between the counts of time-base readings taken before and
// after, resets with bit 5, and stands still when playing stops.
TEST(AudioInterface, SampleCounterFollowsTheTimeBase) {
  const auto expectedAt = [](uint64_t ticks, uint64_t rate) { return static_cast<uint32_t>(ticks * rate / 40'500'000); };
  for (const uint32_t control : {0x21u, 0x23u}) {
    const uint64_t rate = control & 2 ? 48'000 : 32'000;
    const uint64_t before = guest::timeBase();
    hw::aiWrite(0x6C00, control);
    const uint64_t started = guest::timeBase();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t t0 = guest::timeBase();
    const uint32_t count = hw::aiRead(0x6C08);
    const uint64_t t1 = guest::timeBase();
    EXPECT_GE(count, expectedAt(t0 - started, rate));
    EXPECT_LE(count, expectedAt(t1 - before, rate));
    EXPECT_EQ(hw::aiRead(0x6C00), control & ~0x20u);
  }
  hw::aiWrite(0x6C00, 0);  // stop: the count holds
  const uint32_t held = hw::aiRead(0x6C08);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hw::aiRead(0x6C08), held);
  hw::aiWrite(0x6C00, 0x20);
  EXPECT_EQ(hw::aiRead(0x6C08), 0u);
  hw::aiWrite(0x6C04, 0x1234);
  hw::aiWrite(0x6C0C, 77);
  EXPECT_EQ(hw::aiRead(0x6C04), 0x1234u);
  EXPECT_EQ(hw::aiRead(0x6C0C), 77u);
  EXPECT_EQ(hw::aiRead(0x6C10), 0u);
}

// Catches a mailbox that loses, repeats or invents mails, an AX start that
// answers at the wrong mail, a command list not mixed inside the mail write,
// and CSR bits that do not clear: the start-up and one list as the audio
// library sends them, with interrupts delivered to the sample's handlers.
TEST(DspMailbox, StartUpAndOneCommandList) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return error;
    hw::init();
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    char text[256];
    std::string r;
    const uint32_t high = hw::dspRead(0x5004, 2), low = hw::dspRead(0x5006, 2), empty = mailbox();
    std::snprintf(text, sizeof text, "first %04X%04X empty %X mailbox-full %X; ", high, low, empty,
                  hw::dspRead(0x5000, 2));
    r += text;

    hw::dspWrite(0x5000, sample::kAxStartMail, 4);
    const uint32_t afterStart = mailbox();
    hw::dspWrite(0x5000, 0x8000, 2);
    hw::dspWrite(0x5002, 0x1234, 2);  // the mail after the start mail
    const uint32_t peekHigh = hw::dspRead(0x5004, 2), peekAgain = hw::dspRead(0x5004, 2);
    sched::deliverInterrupts(ctx);
    // The sample's DSP handler took the answer and cleared the interrupt bit.
    std::snprintf(text, sizeof text, "after-start %X peek %X/%X taken %X ax %u csr %02X; ", afterStart, peekHigh,
                  peekAgain, guest::load32(sample::kAxStarted) ? sample::kAxStartedMail : mailbox(),
                  guest::load32(sample::kAxStarted), csr());
    r += text;

    // One list: the buses from a start/step table, out to the output buffer.
    const uint32_t table = sample::kBusTable, list = sample::kCommandList, out = sample::outputBuffer(0);
    for (uint32_t k = 0; k < 9; ++k) {
      guest::store16(table + 6 * k, 0);
      guest::store16(table + 6 * k + 2, static_cast<uint16_t>(100 * (k + 1)));
      guest::store16(table + 6 * k + 4, 1);
    }
    const uint16_t words[] = {17, 0, 0, 0, static_cast<uint16_t>(table >> 16), static_cast<uint16_t>(table),
                              6, 0x802C, 0x1000, 9, 0x802C, 0x1000,
                              14, 0, 0, static_cast<uint16_t>(out >> 16), static_cast<uint16_t>(out), 15};
    for (uint32_t i = 0; i < std::size(words); ++i) guest::store16(list + 2 * i, words[i]);
    hw::dspWrite(0x5000, sample::kListAnnounce, 4);
    const uint32_t mixedBefore = guest::load32(out);
    hw::dspWrite(0x5000, list, 4);
    const uint32_t mixed = guest::load32(out + 4);  // frame 1: (R + S·181/256, L - S·181/256) = (201 + 212, 101 - 212)
    sched::deliverInterrupts(ctx);
    std::snprintf(text, sizeof text, "list %X frame1 %08X answered %u left %X; ", mixedBefore, mixed,
                  guest::load32(sample::kListsAnswered), mailbox());
    r += text;

    hw::dspWrite(0x500A, 0x80 | 0x02, 2);  // clears the DSP bit, stores bit 1
    const uint16_t cleared = csr();
    hw::dspWrite(0x500A, 0x01, 2);          // reset: the first mail again, bit 0 not kept
    std::snprintf(text, sizeof text, "csr %02X reset %02X mail %X", cleared, csr(), mailbox());
    r += text;
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "first 8071FEED empty 0 mailbox-full 0; "
            "after-start 0 peek DCD1/DCD1 taken DCD10000 ax 1 csr 00; "
            "list 0 frame1 019DFF91 answered 1 left 0; "
            "csr 02 reset 00 mail 8071FEED")
      << child.log;
  EXPECT_NE(child.log.find("mail to DSP 80F3D001"), std::string::npos) << child.log;
}

// Catches ARAM DMA that copies past ARAM or guest RAM, ignores the
// direction, or leaves the count and CSR wrong.
TEST(AramDma, CopiesWholeRangesOnly) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return error;
    hw::init();
    const uint32_t main = 0x80400000;
    for (uint32_t i = 0; i < 0x40; ++i) guest::store8(main + i, static_cast<uint8_t>(i + 1));
    const auto dma = [](uint32_t mainAddress, uint32_t aramAddress, uint32_t count) {
      hw::dspWrite(0x5020, mainAddress & 0x01FFFFFF, 4);
      hw::dspWrite(0x5024, aramAddress, 4);
      hw::dspWrite(0x5028, count >> 16, 2);
      hw::dspWrite(0x502A, count & 0xFFFF, 2);
    };
    std::string r;
    dma(main, 0xFFFFE0, 0x40);  // cut at the end of ARAM
    const uint8_t* aram = hw::aram();
    r += "to-aram " + std::to_string(aram[0xFFFFE0]) + "," + std::to_string(aram[0xFFFFFF]);
    r += " count " + std::to_string(hw::dspRead(0x5028, 4)) + " csr " + std::to_string(hw::dspRead(0x500A, 2) & 0x20);
    dma(main + 0x100, 0xFFFFE0, 0x80000020);  // back to main memory
    r += " to-main " + std::to_string(guest::load8(main + 0x100)) + "," + std::to_string(guest::load8(main + 0x11F)) +
         "," + std::to_string(guest::load8(main + 0x120));
    r += " count " + std::to_string(hw::dspRead(0x5028, 4) >> 16);
    dma(0x81FFFFE0, 0x1000, 0x40);  // past the end of guest RAM: refused
    r += " past-ram " + std::to_string(aram[0x1000]);
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "to-aram 1,32 count 0 csr 32 to-main 1,32,0 count 32768 past-ram 0") << child.log;
  EXPECT_NE(child.log.find("ARAM DMA of 64 bytes at 81FFFFE0 runs past guest RAM"), std::string::npos) << child.log;
}

// Catches EXI registers that answer as if a device were there, transfers
// that do not complete, or status bits that are not write-1-to-clear.
TEST(Exi, NoDevicesAnswer) {
  guest::initMemory();
  const uint32_t buffer = 0x80400000;
  std::memset(guest::ramAt(buffer), 0xAB, 64);
  hw::exiWrite(0x6814 + 0x10, 0xDEAD);  // channel 1 data
  hw::exiWrite(0x6814 + 0x0C, 0x01);    // immediate read
  EXPECT_EQ(hw::exiRead(0x6814 + 0x10), 0u);
  EXPECT_EQ(hw::exiRead(0x6814 + 0x0C), 0u);
  EXPECT_EQ(hw::exiRead(0x6814), 0x08u);
  hw::exiWrite(0x6804, buffer & 0x01FFFFFF);  // channel 0 DMA read of 32 bytes
  hw::exiWrite(0x6808, 32);
  hw::exiWrite(0x680C, 0x03);
  EXPECT_EQ(guest::load32(buffer), 0u);
  EXPECT_EQ(guest::load32(buffer + 28), 0u);
  EXPECT_EQ(guest::load32(buffer + 32), 0xABABABABu);
  hw::exiWrite(0x6800, 0x0802 | 0x10);  // clears nothing that is not set, stores bit 4
  EXPECT_EQ(hw::exiRead(0x6800), 0x18u);
  hw::exiWrite(0x6800, 0x08);
  EXPECT_EQ(hw::exiRead(0x6800), 0x00u);
  hw::exiWrite(0x6840, 5);  // beyond the three channels
  EXPECT_EQ(hw::exiRead(0x6840), 0u);
  EXPECT_EQ(hw::exiRead(0x6838), 0u);
}

}  // namespace
