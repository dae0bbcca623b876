// The bridge's end-of-frame diagnostics: the PSQT_GX_DUMP schedule and its
// files, the PSQT_GX_RING ring written on the trigger file, the size
// warnings and their limit; and the offscreen passes the game asks for
// through host functions, checked before they reach the stream.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "bridge_fixture.h"
#include "tests/support/capture_log.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

namespace {

using qvtest::BridgeTest;
using qvtest::Bytes;
using qvtest::captureLog;
using qvtest::readBytes;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FrameDumps : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    bridge().dumpFolder = folder_.path().string();
  }
  // Ends the frame and returns the stream exactly as it was handed off.
  Bytes handedOff() {
    endFrame();
    return Bytes(stream.begin(), stream.end());
  }
  qvtest::TempDir folder_;
};

// Catches a schedule that dumps the wrong frames or mishandles missing and
// out-of-range fields.
TEST(DumpSchedule, DumpsExactlyTheScheduledFrames) {
  const gxbridge::DumpSchedule s = gxbridge::parseDumpSchedule("100,3,10");
  for (uint32_t f : {100u, 110u, 120u}) EXPECT_TRUE(s.dumps(f)) << f;
  for (uint32_t f : {0u, 99u, 101u, 105u, 109u, 111u, 130u}) EXPECT_FALSE(s.dumps(f)) << f;
  const struct {
    const char* text;
    uint32_t start, count, step;
  } cases[] = {{"", 0, 1, 1}, {"7", 7, 1, 1}, {"5,2", 5, 2, 1}, {"3,0,-2", 3, 1, 1}, {"-4,3,2", 0, 3, 2}};
  for (const auto& c : cases) {
    const gxbridge::DumpSchedule p = gxbridge::parseDumpSchedule(c.text);
    EXPECT_TRUE(p.set);
    EXPECT_EQ(p.start, c.start) << c.text;
    EXPECT_EQ(p.count, c.count) << c.text;
    EXPECT_EQ(p.step, c.step) << c.text;
  }
  EXPECT_FALSE(gxbridge::parseDumpSchedule(nullptr).dumps(0));
}

// Catches a frame number beyond the 32-bit counter wrapping to an early
// frame (4294967295 read as -1 dumped frame 0, and 24 MiB of RAM with it):
// the counter's last frame is kept, anything larger refuses the switch.
TEST(DumpSchedule, FrameNumbersBeyondTheCounterAreRefused) {
  const gxbridge::DumpSchedule last = gxbridge::parseDumpSchedule("4294967295");
  EXPECT_TRUE(last.set);
  EXPECT_EQ(last.start, 4294967295u);
  EXPECT_FALSE(last.dumps(0));
  for (const char* text : {"4294967296", "0,4294967296", "0,1,99999999999999999999"}) {
    gxbridge::DumpSchedule s;
    const std::string log = captureLog([&] { s = gxbridge::parseDumpSchedule(text); });
    EXPECT_FALSE(s.set) << text;
    EXPECT_FALSE(s.dumps(0)) << text;
    EXPECT_EQ(count(log, "PSQT_GX_DUMP: "), 1u) << log;
  }
}

// Catches a ring length that wraps into range (4294967301 gave a ring of 5).
TEST(DumpSchedule, RingLengthBeyondItsTypeIsRefused) {
  const auto ring = [](const char* value) {
    return gxbridge::readSwitches([value](const char* name) -> const char* {
      return std::string_view(name) == "PSQT_GX_RING" ? value : nullptr;
    }).ring;
  };
  EXPECT_EQ(ring("5"), 5);
  int32_t length = -1;
  const std::string log = captureLog([&] { length = ring("4294967301"); });
  EXPECT_EQ(length, 0);
  EXPECT_EQ(count(log, "PSQT_GX_RING: "), 1u) << log;
}

// Catches dumps of unscheduled frames, a stream file that differs from what
// was handed off, a RAM image that is not guest memory, and temporary files
// left behind.
TEST_F(FrameDumps, ScheduledFramesWriteStreamArraysAndRam) {
  gxbridge::Switches s;
  s.dump = "2,2,1";
  gxbridge::setSwitches(s);
  for (uint32_t i = 0; i < 64; ++i) guest::ram[0x1000 + i] = static_cast<uint8_t>(i * 3 + 1);
  guest::ram[guest::kMem1Size - 1] = 0x5A;
  std::vector<Bytes> frames, rams;
  std::string log;
  for (uint32_t f = 0; f < 5; ++f) {
    store(gxtest::StreamBuilder().bp(0x41, f));
    log += captureLog([&] { frames.push_back(handedOff()); });
    // Guest memory as the dump saw it: later bursts land in the CP FIFO in RAM.
    rams.emplace_back(guest::ram, guest::ram + guest::kMem1Size);
  }
  const auto& dir = folder_.path();
  for (uint32_t f : {0u, 1u, 4u}) EXPECT_FALSE(std::filesystem::exists(dir / ("gxframe_" + std::to_string(f) + ".bin")));
  for (uint32_t f : {2u, 3u}) {
    const std::string n = std::to_string(f);
    EXPECT_EQ(readBytes(dir / ("gxframe_" + n + ".bin")), frames[f]) << f;
    EXPECT_TRUE(std::filesystem::exists(dir / ("gxarrays_" + n + ".txt")));
    const Bytes ram = readBytes(dir / ("gxmem_" + n + ".bin"));
    ASSERT_EQ(ram.size(), size_t{guest::kMem1Size});
    EXPECT_TRUE(ram == rams[f]);
    EXPECT_NE(log.find("gxframe_" + n + ".bin (" + std::to_string(frames[f].size()) + " bytes)"), std::string::npos);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// Catches textures dumped on frames other than the scheduled start (every
// dumped frame would write every texture again) or not on it: the flag is
// set for the frame being built exactly when its number is the start.
TEST_F(FrameDumps, TheScheduledStartFrameDumpsItsTextures) {
  gxbridge::Switches s;
  s.dump = "3";
  gxbridge::setSwitches(s);
  // The frame files are not the point here: a folder that cannot be made keeps them unwritten.
  std::ofstream(folder_.path() / "file") << "not a folder";
  bridge().dumpFolder = (folder_.path() / "file" / "dumps").string();
  std::vector<uint32_t> dumping;
  for (uint32_t f = 0; f < 7; ++f) {
    if (bridge().dumpTexturesThisFrame) dumping.push_back(f);
    captureLog([&] { endFrame(); });
  }
  EXPECT_EQ(dumping, std::vector<uint32_t>{3});
}

// Catches a ring that keeps the wrong frames, looks for the trigger on the
// wrong frames, leaves the trigger behind, or does not dump the next frame's
// textures.
TEST_F(FrameDumps, RingIsWrittenAtTheNextTenthFrameAfterTheTrigger) {
  gxbridge::Switches s;
  s.ring = 5;
  gxbridge::setSwitches(s);
  const auto& dir = folder_.path();
  std::vector<Bytes> frames;
  std::string log;
  for (uint32_t f = 0; f <= 40; ++f) {
    if (f == 37) std::ofstream(dir / "gxdump.trigger") << "now";
    store(gxtest::StreamBuilder().bp(0x41, f));
    log += captureLog([&] { frames.push_back(handedOff()); });
    if (f == 39) {
      EXPECT_TRUE(std::filesystem::exists(dir / "gxdump.trigger"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "gxdump.trigger"));
  EXPECT_NE(log.find("wrote GX ring: frames 36..40"), std::string::npos) << log;
  for (uint32_t f = 36; f <= 40; ++f)
    EXPECT_EQ(readBytes(dir / "ring" / ("gxframe_" + std::to_string(f) + ".bin")), frames[f]) << f;
  EXPECT_FALSE(std::filesystem::exists(dir / "ring" / "gxframe_35.bin"));
  EXPECT_TRUE(bridge().dumpTexturesThisFrame);
}

// Catches a refused dump schedule read (and warned about) again every frame.
TEST_F(FrameDumps, RefusedScheduleWarnsOnceAndDumpsNothing) {
  gxbridge::Switches s;
  s.dump = "4294967296";
  gxbridge::setSwitches(s);
  std::string log;
  for (uint32_t f = 0; f < 3; ++f) {
    store(gxtest::StreamBuilder().bp(0x41, f));
    log += captureLog([&] { endFrame(); });
  }
  EXPECT_EQ(count(log, "PSQT_GX_DUMP: "), 1u) << log;
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

// Catches a trigger that cannot be removed ending the game (the file-system
// library throws) or having the ring written every tenth frame from then on:
// one warning, the ring written once, and the game goes on.
TEST_F(FrameDumps, TriggerThatCannotBeRemovedIsReportedOnce) {
  gxbridge::Switches s;
  s.ring = 3;
  gxbridge::setSwitches(s);
  const auto& dir = folder_.path();
  std::filesystem::create_directories(dir / "gxdump.trigger" / "inside");  // a folder that is not empty
  std::string log;
  for (uint32_t f = 0; f <= 30; ++f) {
    store(gxtest::StreamBuilder().bp(0x41, f));
    log += captureLog([&] { EXPECT_NO_THROW(endFrame()); });
  }
  EXPECT_EQ(count(log, "GX ring: cannot remove "), 1u) << log;
  EXPECT_EQ(count(log, "wrote GX ring: frames 0..0"), 1u) << log;
  EXPECT_EQ(count(log, "wrote GX ring"), 1u) << log;
  EXPECT_TRUE(std::filesystem::exists(dir / "ring" / "gxframe_0.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "gxdump.trigger" / "inside"));
}

// Catches the stream-size warning given once instead of every frame, and the
// upload warning not limited to 20 per run.
TEST_F(FrameDumps, SizeWarningsAndTheirLimit) {
  std::string log;
  for (int i = 0; i < 2; ++i) {
    log += captureLog([&] {
      bridge().stream.resize(size_t{70} << 20);
      endFrame();
    });
  }
  EXPECT_EQ(count(log, "GX: frame stream is 73400320 bytes"), 2u) << log.substr(0, 400);
  log.clear();
  for (int i = 0; i < 25; ++i) {
    log += captureLog([&] {
      bridge().uploadedBytes = 7 << 20;
      bridge().uploads = 3;
      endFrame();
    });
  }
  EXPECT_EQ(count(log, "GX: frame uploads 7 MB of vertex arrays in 3 loads"), 20u);
}

// Catches offscreen requests that would reach the command processor's fatal
// checks: a zero or oversized side, an end without a begin, a pass left open
// at the display copy.
TEST_F(FrameDumps, OffscreenRequestsAreCheckedBeforeTheStream) {
  const std::string log = captureLog([&] {
    beginOffscreen(0, 480);
    beginOffscreen(1u << 20, 480);
    endOffscreen();
    EXPECT_TRUE(building().empty());
    beginOffscreen(64, 32);
    endOffscreen();
    beginOffscreen(64, 32);
    endFrame();
  });
  EXPECT_NE(log.find("GX: offscreen pass of 0x480 dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("GX: end of an offscreen pass that was not begun; dropped"), std::string::npos);
  EXPECT_NE(log.find("GX: offscreen pass still open at the display copy; ended there"), std::string::npos);
  const std::vector<std::string> names = describe(body(stream));
  EXPECT_EQ(names, (std::vector<std::string>{"ext 0039", "ext 003a", "ext 0039", "ext 003a"}));
  const Bytes s = body(stream);
  EXPECT_EQ(guest::readBe32(&s[3]), 64u);
  EXPECT_EQ(guest::readBe32(&s[7]), 32u);
}

}  // namespace
