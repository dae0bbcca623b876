#include "runtime/retrace_debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "guest_scenario.h"
#include "runtime/memory.h"
#include "runtime/vi.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;

// Catches wrong defaults and separators in the three switch formats, and a
// poke list that goes on after an entry without '='.
TEST(RetraceDebug, ParsesTheSwitches) {
  EXPECT_FALSE(hw::parseXfbDump(""));
  EXPECT_FALSE(hw::parseXfbDump("x"));
  EXPECT_EQ(hw::parseXfbDump("5")->count, 1u);
  EXPECT_EQ(hw::parseXfbDump("5,2")->first, 5u);
  EXPECT_EQ(hw::parseXfbDump("5,2")->count, 2u);

  EXPECT_FALSE(hw::parseMemDump(""));
  const auto single = hw::parseMemDump("4");
  EXPECT_EQ(single->first, 4u);
  EXPECT_EQ(single->last, 4u);
  EXPECT_EQ(single->step, 1u);
  const auto range = hw::parseMemDump("2-8/0");
  EXPECT_EQ(range->last, 8u);
  EXPECT_EQ(range->step, 1u);
  EXPECT_EQ(hw::parseMemDump("3-9/3")->step, 3u);

  const auto pokes = hw::parsePokes("80500020=12345678,80500024=ABCD/16,80500026=EF/8,80500028,8050002C=1");
  ASSERT_EQ(pokes.size(), 3u);
  EXPECT_EQ(pokes[0].value, 0x12345678u);
  EXPECT_EQ(pokes[0].size, 4u);
  EXPECT_EQ(pokes[1].size, 2u);
  EXPECT_EQ(pokes[2].address, 0x80500026u);
  EXPECT_EQ(pokes[2].size, 1u);
  EXPECT_EQ(hw::parsePokes("80500030=1,junk,80500034=2").size(), 1u);
}

using qvtest::readText;

class RetraceDebugOutputs : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    fs::create_directories(dir_ / "build");
  }
  // TFBL holding the address in 32-byte units (bit 4 of its top byte set).
  static void pointFrameBufferAt(uint32_t address) {
    hw::viWrite(hw::kViTfbl, 0x10000000 | (address & 0x1FFFFFF) >> 5, 4);
  }
  qvtest::TempDir dir_;
};

// Catches dumps of the wrong retraces, a wrong header, a YUV conversion that
// swaps U and V, shares the wrong chroma or does not clamp, a frame buffer
// address taken without TFBL's shift, and a dump read past the end of RAM.
TEST_F(RetraceDebugOutputs, XfbDumpWritesTheChosenRetraces) {
  const uint32_t xfb = 0x80600000;
  pointFrameBufferAt(xfb);
  // Pixel 0: Y 235 (white); pixel 1: Y 16 (black); shared U 128, V 128. Then
  // a saturated pair: Y 81 and 145 with U 90 and V 240.
  const uint8_t groups[] = {235, 128, 16, 128, 81, 90, 145, 240};
  std::memcpy(guest::ramAt(xfb), groups, sizeof groups);
  hw::RetraceDebug debug({"5,2", "", "", ""}, dir_.path().string());
  for (uint32_t r = 0; r < 9; ++r) debug.run(r, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "build")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"xfb_00005.ppm", "xfb_00006.ppm"}));

  const std::string ppm = readText(dir_ / "build/xfb_00005.ppm");
  const std::string header = "P6\n640 480\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 640 * 480 * 3);
  EXPECT_EQ(ppm.substr(0, header.size()), header);
  const auto* rgb = reinterpret_cast<const uint8_t*>(ppm.data() + header.size());
  const auto expect = [&](int pixel, int r, int g, int b) {
    EXPECT_EQ(rgb[3 * pixel], r) << pixel;
    EXPECT_EQ(rgb[3 * pixel + 1], g) << pixel;
    EXPECT_EQ(rgb[3 * pixel + 2], b) << pixel;
  };
  expect(0, 255, 255, 255);
  expect(1, 0, 0, 0);
  // y 65, u -38, v 112: R (19370+45808+128)>>8 = 255 (clamped), G = (19370+3800-23296+128)>>8 = 0,
  // B = (19370-19608+128)>>8 = -1 -> 0.
  expect(2, 255, 0, 0);
  // y 129: R clamps to 255, G (38442+3800-23296+128)>>8 = 74, B (38442-19608+128)>>8 = 74.
  expect(3, 255, 74, 74);
  expect(4, 0, 135, 0);  // zero bytes: y -16, u -128, v -128

  pointFrameBufferAt(0x81FFFFC0);
  hw::RetraceDebug late({"0", "", "", ""}, dir_.path().string());
  const std::string out = qvtest::captureLog([&] { late.run(0, 0); });
  EXPECT_NE(out.find("warn] XFB dump skipped: frame buffer 01FFFFC0 runs past the end of guest RAM"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(dir_ / "build/xfb_00000.ppm"));
}

int g_registerReads = 0;
uint32_t countingRead(uint16_t, uint32_t) { return ++g_registerReads; }
const guest::MmioHandler kCountingPage{countingRead, nullptr};

// Catches a watch that skips the first change from 0, logs unchanged words
// or a wrong retrace number, and one that runs a register's read handler.
TEST_F(RetraceDebugOutputs, WatchLogsChangesWithoutReadingRegisters) {
  guest::mapMmio(0xCC004000, 1024, &kCountingPage);
  hw::RetraceDebug debug({"", "80500000+2,80500010,CC004000", "", ""}, "");
  guest::store32(0x80500004, 7);
  std::string out = qvtest::captureLog([&] { debug.run(0, 0); });
  EXPECT_EQ(out.find("watch 80500000"), std::string::npos) << out;
  EXPECT_NE(out.find("info] watch 80500004: 00000000 -> 00000007 at retrace 1\n"), std::string::npos) << out;
  EXPECT_EQ(qvtest::captureLog([&] { debug.run(1, 0); }), "");
  guest::store32(0x80500010, 9);
  out = qvtest::captureLog([&] { debug.run(2, 0); });
  EXPECT_NE(out.find("info] watch 80500010: 00000000 -> 00000009 at retrace 3\n"), std::string::npos) << out;
  EXPECT_EQ(g_registerReads, 0);
  guest::mapMmio(0xCC004000, 1024, nullptr);
}

// Catches dumps outside the frame range, off the step, twice for one frame,
// or of anything but the first 24 MiB; and pokes that are not re-applied at
// every retrace or written with the wrong width.
TEST_F(RetraceDebugOutputs, MemoryDumpsAndPokes) {
  hw::RetraceDebug debug({"", "", "3-9/3", "80500020=12345678,80500024=ABCD/16,80500026=EF/8"},
                         dir_.path().string());
  guest::store32(0x80000000, 0xCAFEF00D);
  for (uint32_t frame = 0; frame <= 10; ++frame) {
    debug.run(2 * frame, frame);
    debug.run(2 * frame + 1, frame);
  }
  for (uint32_t frame = 0; frame <= 10; ++frame)
    EXPECT_EQ(fs::exists(dir_ / ("memdump_" + std::to_string(frame) + ".bin")), frame % 3 == 0 && frame >= 3)
        << frame;
  const std::string dump = readText(dir_ / "memdump_6.bin");
  ASSERT_EQ(dump.size(), guest::kMem1Size);
  EXPECT_EQ(static_cast<uint8_t>(dump[0]), 0xCA);

  EXPECT_EQ(guest::load32(0x80500020), 0x12345678u);
  EXPECT_EQ(guest::load32(0x80500024), 0xABCDEF00u);
  guest::store32(0x80500020, 0);
  guest::store32(0x80500024, 0x11111111);
  debug.run(30, 11);
  EXPECT_EQ(guest::load32(0x80500020), 0x12345678u);
  EXPECT_EQ(guest::load32(0x80500024), 0xABCDEF11u);
}

}  // namespace
