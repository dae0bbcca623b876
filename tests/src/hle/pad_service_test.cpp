/*
 * Checks how pad input reaches guest memory and how motor commands come back. The parser test
 * compares plain step structs, while the other two tests run in a child on guest memory they set
 * up first. There PADRead writes four records at one guest address and returns a mask of connected
 * ports, and the test reads those records back with guest loads. Results are gathered into one
 * string and compared at the end, so the order of calls matters: the input frame counter and
 * pending rumble carry over from one call to the next.
 */
#include "hle/pad_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hle/pad_input_frames.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "tests/src/runtime/guest_scenario.h"

namespace {

using hle::ScriptedInputStep;

std::string describe(const ScriptedInputStep& s) {
  char text[96];
  std::snprintf(text, sizeof text, "f%u h%u b%04X x%d y%d p%u m%u r%u", s.frame, s.hold, s.buttons, s.stickX, s.stickY,
                s.port, s.match, s.period);
  return text;
}

// Catches a misread of the step syntax: hold before port, port numbers, repeats and match steps.
TEST(ScriptedInput, StepsParse) {
  // Hold defaults to 6 frames and must come before the port: in "5:A@2*10" the 10 is ignored.
  // Ports are written 1 to 4 and stored from 0, and @0 or @5 falls back to port 0. An item without
  // a colon is dropped, an unreadable frame becomes 0, unknown button names add nothing, and the
  // later of two opposite stick directions wins.
  const struct {
    const char* text;
    std::vector<std::string> steps;
  } cases[] = {
      {"120:A+START*10@2", {"f120 h10 b1100 x0 y0 p1 m0 r0"}},
      {"5:A@2*10", {"f5 h6 b0100 x0 y0 p1 m0 r0"}},
      {"60-m/100:A", {"f60 h6 b0100 x0 y0 p0 m0 r100"}},
      {"m+120:A", {"f120 h6 b0100 x0 y0 p0 m1 r0"}},
      {"1:STICKLEFT+STICKUP,2:STICKLEFT+STICKRIGHT", {"f1 h6 b0000 x-100 y100 p0 m0 r0", "f2 h6 b0000 x100 y0 p0 m0 r0"}},
      {"3:B@0,4:B@5,5:B@4", {"f3 h6 b0200 x0 y0 p0 m0 r0", "f4 h6 b0200 x0 y0 p0 m0 r0", "f5 h6 b0200 x0 y0 p3 m0 r0"}},
      {"100A,,x:Z,7:@3", {"f0 h6 b0010 x0 y0 p0 m0 r0", "f7 h6 b0000 x0 y0 p2 m0 r0"}},
      {"9:A+JUMP+", {"f9 h6 b0100 x0 y0 p0 m0 r0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const ScriptedInputStep& s : hle::parseScriptedInput(c.text)) got.push_back(describe(s));
    EXPECT_EQ(got, c.steps) << c.text;
  }
}

// The four guest records PADRead wrote at `address`, as "button/stickX/.../err" words.
std::string guestRecords(uint32_t address) {
  std::string text;
  // A record takes 12 bytes. Sticks and err are signed bytes, so without the casts -127 would
  // print as 129.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t at = address + 12 * i;
    char item[64];
    std::snprintf(item, sizeof item, "%s%04X/%d/%d/%u/%u/%d", i ? " " : "", guest::load16(at),
                  static_cast<int8_t>(guest::load8(at + 2)), static_cast<int8_t>(guest::load8(at + 3)),
                  guest::load8(at + 6), guest::load8(at + 8), static_cast<int8_t>(guest::load8(at + 10)));
    text += item;
  }
  return text;
}

// The handler takes its argument in r3 and returns the mask in the same register, so r3 must be
// set again before every call.
uint32_t padRead(guest::Ctx& ctx, uint32_t address) {
  ctx.gpr[3] = address;
  hle::findHandler("PADRead")(ctx);
  return ctx.gpr[3];
}

constexpr uint32_t kRecords = 0x80400000;

// Catches records that reach the guest in the wrong byte order, a wrong
// connected mask, and the Start hold or rumble flag counted wrongly.
TEST(PadService, MailboxToGuestAndRumbleBack) {
  const qvtest::ChildResult child = qvtest::runInChild([]() -> std::string {
    guest::initMemory();
    guest::Ctx ctx{};
    // Nothing has been published yet, so the mask is 0 and all four records carry err -1.
    std::string r = std::to_string(padRead(ctx, kRecords));
    r += " " + guestRecords(kRecords) + " | ";
    hle::PADStatus status[4] = {};
    // Ports 0 and 1 have err 0 and set the top two mask bits, giving C0000000.
    status[0] = {0x0120, -127, 5, 0, 0, 180, 0, 0, 0, 0, 0};
    status[1].err = 0;
    status[2].err = -1;
    status[3].err = -1;
    hle::publishPadStatus(status);
    char mask[16];
    std::snprintf(mask, sizeof mask, "%08X ", padRead(ctx, kRecords));
    r += mask + guestRecords(kRecords) + " | ";
    for (int i = 0; i < 500; ++i) countInputFrame();
    holdStartFor(10);
    for (int i = 0; i < 5; ++i) countInputFrame();
    holdStartFor(10);  // replaces the limit: 515
    // Now at frame 514: Start is still held, though the first limit of 510 has passed.
    for (int i = 0; i < 9; ++i) countInputFrame();
    padRead(ctx, kRecords);
    r += std::to_string(guest::load16(kRecords) & 0x1000) + " ";
    // Frame 515 reaches the limit and releases Start; limits that added up to 520 would still hold
    // it.
    countInputFrame();
    padRead(ctx, kRecords);
    r += std::to_string(guest::load16(kRecords) & 0x1000) + " | ";

    ctx.gpr[3] = 1;
    ctx.gpr[4] = 1;
    hle::findHandler("PADControlMotor")(ctx);
    hle::findHandler("PADControlMotor")(ctx);  // the same command: one change
    ctx.gpr[3] = 7;
    hle::findHandler("PADControlMotor")(ctx);  // no such port
    // Starting from -5 shows that takeRumble writes the command. Taking it clears the change, so
    // the second call on port 1 returns 0.
    int32_t command = -5;
    r += std::to_string(hle::takeRumble(1, command));
    r += std::to_string(command);
    r += std::to_string(hle::takeRumble(1, command));
    r += std::to_string(hle::takeRumble(0, command)) + " ";
    ctx.gpr[3] = 0xCC000000;  // outside RAM: refused, nothing written
    r += std::to_string(padRead(ctx, 0xCC000000));
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "0 0000/0/0/0/0/-1 0000/0/0/0/0/-1 0000/0/0/0/0/-1 0000/0/0/0/0/-1 | "
            "C0000000 0120/-127/5/180/0/0 0000/0/0/0/0/0 0000/0/0/0/0/-1 0000/0/0/0/0/-1 | "
            "4096 0 | 1100 0");
}

// Catches scripted steps that start late, hold too long, repeat wrongly or
// leave their port unconnected; with the reads clock each PADRead is a frame.
TEST(PadService, ScriptedInputOnTheReadsClock) {
  const qvtest::ChildResult child = qvtest::runInChild([]() -> std::string {
    // The repeat period of 5 is shorter than the default hold of 6, so B stays down from frame 4
    // on.
    setenv("PSQT_INPUT", "3:A+START*2@2,4-m/5:B,6:STICKLEFT@2", 1);
    setenv("PSQT_INPUT_CLOCK", "reads", 1);
    guest::initMemory();
    guest::Ctx ctx{};
    std::string r;
    for (int frame = 1; frame <= 10; ++frame) {
      const uint32_t mask = padRead(ctx, kRecords);
      char item[48];
      std::snprintf(item, sizeof item, "%s%X:%04X/%04X/%d/%u", frame > 1 ? " " : "", mask >> 28,
                    guest::load16(kRecords), guest::load16(kRecords + 12),
                    static_cast<int8_t>(guest::load8(kRecords + 14)), guest::load8(kRecords + 20));
      r += item;
    }
    // Ten reads used frames 1 to 10, so the next is 11; it would be 12 if this call counted.
    countInputFrame();  // the retrace no longer counts
    return r + " " + std::to_string(readInputFrame());
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "C:0000/0000/0/0 C:0000/0000/0/0 C:0000/1100/0/255 C:0200/1100/0/255 C:0200/0000/0/0 "
            "C:0200/0000/-100/0 C:0200/0000/-100/0 C:0200/0000/-100/0 C:0200/0000/-100/0 C:0200/0000/-100/0 11");
  EXPECT_NE(child.log.find("scripted input: 3 steps"), std::string::npos) << child.log;
}

}  // namespace
