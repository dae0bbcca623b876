// The AX command-list interpreter: every command, the voice-list walk with
// parameter updates, the output format, and lists the game got wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hle/ax_mixer.h"
#include "hle/ax_output_dump.h"
#include "tests/src/hle/ax_guest_image.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"
#include "tests/support/capture_log.h"

namespace {

using qvtest::captureLog;

using namespace axtest;
using ax::Bus;

std::array<Bus, 3> ramp(int32_t start, int32_t step) {
  std::array<Bus, 3> t{};
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < ax::kSamplesPerFrame; ++j) t[n][j] = start + step * static_cast<int32_t>(j + 1000 * n);
  return t;
}

// What the default envelope (0x7FFF) and a bus volume of 0x8000 make of a sample.
int32_t gain(int32_t sample) { return (sample * 0x7FFF) >> 15; }

// 8-bit PCM: one sample per byte, so addresses advance one per fetch.
VoiceBlock pcm8Voice(uint32_t current) {
  VoiceBlock v;
  v.format(ax::kFormatPcm8).resampler(ax::kResampleNone, 0x10000).addresses(current, current + 100000, current, false)
      .volume(0, 0x8000);
  return v;
}

class AxMixer : public testing::Test {
 protected:
  void SetUp() override {
    resetImage();
    ax::mixBuses = {};
    ax::outputMix = {};
    std::memset(hw::aram(), 0, 0x10000);
  }
  void run(const CommandList& list) {
    list.place();
    ax::runCommandList(kListAddress);
  }
};

// A list holding only "end" must leave guest memory and the buses alone.
TEST_F(AxMixer, EndOnlyListChangesNothing) {
  ax::mixBuses[4][7] = 1234;
  CommandList().end().place();
  const uint8_t* image = guestBytes(kListAddress, kImageBytes);
  const std::vector<uint8_t> before(image, image + kImageBytes);
  ax::runCommandList(kListAddress);
  EXPECT_EQ(0, std::memcmp(before.data(), image, before.size()));
  EXPECT_EQ(ax::mixBuses[4][7], 1234);
  EXPECT_EQ(ax::mixBuses[0][0], 0);
}

// Every command in one list (jump included): catches wrong operand words,
// lengths, bus groups and accumulation.
TEST_F(AxMixer, ListUsingEveryCommandRuns) {
  uint32_t starts[9];
  int16_t deltas[9];
  for (uint32_t k = 0; k < 9; ++k) {
    starts[k] = 100 * (k + 1);
    deltas[k] = static_cast<int16_t>(k) - 4;
  }
  placeSetupTable(kSetupTable, starts, deltas);
  placeTriple(kReturnBuffer, ramp(10, 1));
  const uint32_t input = kReturnBuffer + 0x800;
  placeTriple(input, ramp(-300, 3));
  const uint32_t second = kListAddress + 0x400;  // the list goes on here after the jump

  CommandList first;
  first.setup(kSetupTable).addBuffers(input, 0x8000, 0x4000, 0x2000).jump(second);
  first.place();
  pcm8Voice(0x100).place(kFirstBlock);
  CommandList rest;
  rest.voiceList(kFirstBlock).processVoices().auxA(kAuxAOut, kReturnBuffer).auxB(kAuxBOut, 0, 16)
      .storeMain(kMainOut).clearOutput().addToOutput(kMainOut).nop().output(kOutputFrame).end();
  rest.place(second);
  hw::aram()[0x100] = 0x40;  // the voice's first sample: 0x4000

  ax::runCommandList(kListAddress);

  const auto in = ramp(-300, 3);
  const auto ret = ramp(10, 1);
  const auto mainOut = readTriple(kMainOut);
  const auto auxAOut = readTriple(kAuxAOut);
  const auto auxBOut = readTriple(kAuxBOut);
  for (uint32_t j = 0; j < ax::kSamplesPerFrame; ++j) {
    const auto setupValue = [&](uint32_t k) { return static_cast<int32_t>(starts[k] + deltas[k] * static_cast<int32_t>(j)); };
    const int32_t voice = j == 0 ? gain(0x4000) : 0;  // bus 0 only
    for (uint32_t n = 0; n < 3; ++n) {
      EXPECT_EQ(auxAOut[n][j], setupValue(3 + n) + (in[n][j] * 0x4000 >> 15)) << n << "," << j;
      EXPECT_EQ(auxBOut[n][j], setupValue(6 + n) + (in[n][j] * 0x2000 >> 15)) << n << "," << j;
      const int32_t main = setupValue(n) + (in[n][j] * 0x8000 >> 15) + ret[n][j] + (n == 0 ? voice : 0);
      ASSERT_EQ(mainOut[n][j], main) << n << "," << j;
      EXPECT_EQ(ax::outputMix[n][j], main);
    }
    const int64_t s = int64_t{mainOut[2][j]} * 181 / 256;
    EXPECT_EQ(static_cast<int16_t>(get16(kOutputFrame + 4 * j)), std::clamp<int64_t>(mainOut[1][j] + s, -32768, 32767));
    EXPECT_EQ(static_cast<int16_t>(get16(kOutputFrame + 4 * j + 2)), std::clamp<int64_t>(mainOut[0][j] - s, -32768, 32767));
  }
}

// Surround folding and clamping of the output command (values from the
// console's documented behaviour): catches rounding toward -inf and
// swapped channels.
TEST_F(AxMixer, OutputFoldsSurroundAndClamps) {
  struct Row { int32_t l, r, s; int16_t first, second; };
  const Row rows[] = {
      {0, 0, -1, 0, 0},          // s = 0: truncates toward zero
      {0, 0, -2, -1, 1},         // s = -1
      {0, 0, 256, 181, -181},    // s = 181
      {40000, 0, 0, 0, 32767},   // L clamps
      {0, -40000, 0, -32768, 0}, // R clamps
      {5, 7, 0, 7, 5},
  };
  std::array<Bus, 3> mix{};
  for (uint32_t j = 0; j < std::size(rows); ++j) {
    mix[0][j] = rows[j].l;
    mix[1][j] = rows[j].r;
    mix[2][j] = rows[j].s;
  }
  placeTriple(kReturnBuffer, mix);
  run(CommandList().clearOutput().addToOutput(kReturnBuffer).output(kOutputFrame).end());
  for (uint32_t j = 0; j < std::size(rows); ++j) {
    EXPECT_EQ(static_cast<int16_t>(get16(kOutputFrame + 4 * j)), rows[j].first) << j;
    EXPECT_EQ(static_cast<int16_t>(get16(kOutputFrame + 4 * j + 2)), rows[j].second) << j;
  }
}

// Command 7 is unknown: logged with the mailed address, the list ends there
// and what ran before it stays.
TEST_F(AxMixer, UnknownCommandEndsList) {
  const uint32_t starts[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  const int16_t deltas[9] = {};
  placeSetupTable(kSetupTable, starts, deltas);
  CommandList list;
  list.setup(kSetupTable).raw(7).storeMain(kMainOut).end();
  list.place();
  const std::string log = captureLog([] { ax::runCommandList(0x00100000); });  // mailed without the cache bit
  EXPECT_NE(log.find("AX: unknown command 7 in list 00100000"), std::string::npos) << log;
  EXPECT_EQ(ax::mixBuses[8][159], 5);
  EXPECT_EQ(get32(kMainOut), 0u);  // the store after the bad command never ran
}

// 4096 commands without an end: all of them run, then the list stops with
// an error, as does a list that jumps to itself.
TEST_F(AxMixer, ListWithoutEndStopsAfter4096Commands) {
  const uint32_t starts[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  const int16_t deltas[9] = {};
  placeSetupTable(kSetupTable, starts, deltas);
  CommandList list;
  for (int i = 0; i < 4095; ++i) list.nop();
  list.setup(kSetupTable);  // the 4096th command still runs
  list.storeMain(kMainOut).end();
  list.place();
  std::string log = captureLog([] { ax::runCommandList(kListAddress); });
  EXPECT_NE(log.find("AX: command list 80100000 did not end"), std::string::npos) << log;
  EXPECT_EQ(ax::mixBuses[0][0], 9);
  EXPECT_EQ(get32(kMainOut), 0u);

  resetImage();
  log = captureLog([this] { run(CommandList().jump(kListAddress)); });
  EXPECT_NE(log.find("did not end"), std::string::npos) << log;
}

// Jumps and buffers near or past the end of RAM never read or write outside
// guest memory (the sanitizer build catches any stray access): an address is
// reduced into RAM, and what would run past its end is refused with an error.
TEST_F(AxMixer, AddressesAtTheEndOfRamStayInside) {
  constexpr uint32_t kLastWord = 0x81FFFFFE;
  // A jump far outside RAM lands in RAM at the reduced address.
  put16(0x80000000 + (0x13FFFFFEu & 0x1FFFFFF), 6);  // store-main: 6 bytes, only 2 before the end
  std::string log = captureLog([this] { run(CommandList().jump(0x13FFFFFE)); });
  EXPECT_NE(log.find("runs outside guest RAM at 81FFFFFE"), std::string::npos) << log;

  // Buffers whose triple would cross the end are refused, buses untouched.
  ax::mixBuses[0][0] = 77;
  log = captureLog([this] { run(CommandList().storeMain(0xFFFFFF00).addBuffers(0x81FFFF00, 0x8000, 0, 0).end()); });
  EXPECT_NE(log.find("AX: buffer 81FFFF00 lies outside guest memory"), std::string::npos) << log;
  EXPECT_EQ(ax::mixBuses[0][0], 77);

  // An output frame and a voice block there are refused too.
  log = captureLog([this] { run(CommandList().output(0x81FFFF80).voiceList(0x81FFFFA0).processVoices().end()); });
  EXPECT_NE(log.find("AX: output buffer 81FFFF80 lies outside guest RAM"), std::string::npos) << log;
  EXPECT_NE(log.find("AX: voice block 81FFFFA0 lies outside guest RAM"), std::string::npos) << log;
  put16(kLastWord, 0);
}

// The voice-list head 0 means no voices, and blocks that are not running
// and have no updates are left exactly as they are.
TEST_F(AxMixer, IdleBlocksAreNotTouched) {
  VoiceBlock idle = pcm8Voice(0x100);
  idle.state(0);
  idle.b.word[ax::pb::kLastContribution] = 0x1111;  // would be rewritten by any write-back
  idle.place(kFirstBlock);
  run(CommandList().voiceList(0).processVoices().voiceList(kFirstBlock).processVoices().end());
  EXPECT_EQ(readBlock(kFirstBlock).word, idle.b.word);
  EXPECT_TRUE(ax::voiceStates.empty());
}

// A stopped block with updates gets them written back, except those to the
// game's own words 34-40; word index 94 is ignored.
TEST_F(AxMixer, UpdatesOfAStoppedBlockAreWrittenBack) {
  VoiceBlock idle = pcm8Voice(0x100);
  idle.state(0).updates(kUpdateList, {4, 0, 0, 0, 0});
  idle.place(kFirstBlock);
  put16(kFirstBlock + 2 * 93, 0x5A5A);
  placeUpdates(kUpdateList, {{50, 0x1234}, {94, 0xBEEF}, {38, 9}, {40, 0x1111}});
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  const ax::ParamBlock after = readBlock(kFirstBlock);
  EXPECT_EQ(after.word[50], 0x1234);
  EXPECT_EQ(after.word[38], 0);  // updates to the game's words are not written back
  EXPECT_EQ(after.word[40], kUpdateList & 0xFFFF);
  EXPECT_EQ(after.word[93], 0x5A5A);  // index 94 reached nothing
  EXPECT_EQ(after.word[ax::pb::kState], 0);
  EXPECT_EQ(ax::mixBuses[0][0], 0);
}

// A voice started by an update in sub-frame 2 renders from sample 64 on with
// the source the update gave it; one stopped by an update after rendering
// stops there and takes no later updates.
TEST_F(AxMixer, UpdatesStartAndStopVoicesBetweenSubFrames) {
  for (uint32_t i = 0; i < 200; ++i) hw::aram()[0x200 + i] = static_cast<uint8_t>(i + 1);
  VoiceBlock starting = pcm8Voice(0x100);
  starting.state(0).updates(kUpdateList, {0, 0, 2, 0, 0});
  starting.place(kFirstBlock);
  placeUpdates(kUpdateList, {{ax::pb::kCurrentAddress + 1, 0x200}, {ax::pb::kState, 1}});
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  for (uint32_t j = 0; j < 64; ++j) ASSERT_EQ(ax::mixBuses[0][j], 0) << j;
  for (uint32_t j = 64; j < 160; ++j) ASSERT_EQ(ax::mixBuses[0][j], gain(static_cast<int32_t>(j - 63) * 256)) << j;
  EXPECT_EQ(readBlock(kFirstBlock).u32(ax::pb::kCurrentAddress), 0x200u + 96);

  ax::mixBuses = {};
  resetImage();
  VoiceBlock stopping = pcm8Voice(0x200);
  stopping.updates(kUpdateList, {0, 1, 1, 0, 0});
  stopping.place(kFirstBlock);
  placeUpdates(kUpdateList, {{ax::pb::kState, 0}, {ax::pb::kEnvelope, 0x1234}});
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  EXPECT_EQ(ax::mixBuses[0][31], gain(0x20 * 256));
  EXPECT_EQ(ax::mixBuses[0][32], 0);
  const ax::ParamBlock after = readBlock(kFirstBlock);
  EXPECT_EQ(after.word[ax::pb::kEnvelope], 0x7FFF);  // the sub-frame 2 update never applied
  EXPECT_EQ(after.u32(ax::pb::kCurrentAddress), 0x200u + 32);
}

// History carries over between lists only while the voice keeps running at
// the address the last list left: moving the voice clears it.
TEST_F(AxMixer, VoiceHistoryResetsWhenTheGameMovesTheVoice) {
  for (uint32_t i = 0; i < 400; ++i) hw::aram()[0x100 + i] = 0x10;
  VoiceBlock v = pcm8Voice(0x100);
  v.resampler(ax::kResampleLinear, 0x8000);  // half speed: output blends two inputs
  v.place(kFirstBlock);
  const uint32_t zero[9] = {};
  const int16_t flat[9] = {};
  placeSetupTable(kSetupTable, zero, flat);
  run(CommandList().setup(kSetupTable).voiceList(kFirstBlock).processVoices().end());
  EXPECT_EQ(ax::mixBuses[0][0], 0);  // between two inputs of a cleared ring
  ax::runCommandList(kListAddress);
  EXPECT_EQ(ax::mixBuses[0][0], gain(0x1000));  // the ring kept the previous list's inputs

  put32(kFirstBlock + 2 * ax::pb::kCurrentAddress, 0x180);  // the game moves it
  ax::runCommandList(kListAddress);
  EXPECT_EQ(ax::mixBuses[0][0], 0);
}

// A walk ends where the list links back to a block it walked (a block linked
// to itself, a ring of three) and after 256 distinct blocks.
TEST_F(AxMixer, VoiceWalkVisitsEachBlockOnceAndAtMost256) {
  VoiceBlock self = pcm8Voice(0x100);
  self.next(kFirstBlock).place(kFirstBlock);
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  EXPECT_EQ(readBlock(kFirstBlock).u32(ax::pb::kCurrentAddress), 0x100u + 160);

  resetImage();
  for (uint32_t i = 0; i < 3; ++i) {
    // The ring closes through an address with other top bits: the same block.
    const uint32_t next = i == 2 ? kFirstBlock & 0x1FFFFFF : kFirstBlock + kBlockStride * (i + 1);
    pcm8Voice(0x1000 * (i + 1)).next(next).place(kFirstBlock + kBlockStride * i);
  }
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(readBlock(kFirstBlock + kBlockStride * i).u32(ax::pb::kCurrentAddress), 0x1000u * (i + 1) + 160) << i;

  resetImage();
  constexpr uint32_t kChain = 300;
  for (uint32_t i = 0; i < kChain; ++i) pcm8Voice(0x100).next(kFirstBlock + kBlockStride * (i + 1)).place(kFirstBlock + kBlockStride * i);
  run(CommandList().voiceList(kFirstBlock).processVoices().end());
  EXPECT_EQ(readBlock(kFirstBlock + kBlockStride * 255).u32(ax::pb::kCurrentAddress), 0x100u + 160);
  EXPECT_EQ(readBlock(kFirstBlock + kBlockStride * 256).u32(ax::pb::kCurrentAddress), 0x100u);
}

// Lists that ask for absurd work are cut at the per-list cap, reported once:
// a voice fetching 65535 inputs per output sample, and a list that renders its
// voices thousands of times. Commands after the cut do not run.
TEST_F(AxMixer, ListWorkIsCapped) {
  std::memset(hw::aram() + 0x100, 0x40, 0x100);  // what a store would show
  VoiceBlock fast = pcm8Voice(0x100);
  fast.resampler(ax::kResampleLinear, 0xFFFF0000).addresses(0x100, 0x1FF, 0x100, true);
  fast.place(kFirstBlock);
  std::string log = captureLog([this] { run(CommandList().voiceList(kFirstBlock).processVoices().storeMain(kMainOut).end()); });
  EXPECT_NE(log.find("AX: command list 80100000 asks for more work than one frame allows"), std::string::npos) << log;
  EXPECT_EQ(get32(kMainOut), 0u);  // the store after the cut never ran
  EXPECT_NE(readBlock(kFirstBlock).u32(ax::pb::kCurrentAddress), 0x100u);  // what rendered is written back
  log = captureLog([] { ax::runCommandList(kListAddress); });
  EXPECT_EQ(log.find("asks for more work"), std::string::npos) << log;

  resetImage();
  for (uint32_t i = 0; i < 256; ++i) {
    VoiceBlock v = pcm8Voice(0x100);
    if (i + 1 < 256) v.next(kFirstBlock + kBlockStride * (i + 1));
    v.place(kFirstBlock + kBlockStride * i);
  }
  CommandList list;
  list.voiceList(kFirstBlock);
  for (int i = 0; i < 4000; ++i) list.processVoices();
  list.storeMain(kMainOut).end();
  run(list);
  EXPECT_EQ(get32(kMainOut), 0u);
  // Well under the 4000 walks asked for: each voice moved on a few frames at most.
  EXPECT_LT(readBlock(kFirstBlock).u32(ax::pb::kCurrentAddress), 0x100u + 160 * 64);
}

// Filter set selection from the cutoff select, resampler kind and ratio.
TEST(AxFilterSet, FollowsCutoffAndRatio) {
  struct Row { uint16_t select, kind; uint32_t ratio, set; };
  const Row rows[] = {
      {0, 0, 0x10000, 31}, {1, 0, 0x10000, 50}, {2, 0, 0x10000, 63}, {7, 1, 0x8000, 63},
      {0, 0, 0x18000, 20}, {1, 1, 0x20000, 24}, {2, 2, 0x20000, 63},  // kind 2 ignores the ratio
      {0, 0, 0x400000, 0},  // cutoff below 0x400
  };
  for (const Row& r : rows) EXPECT_EQ(ax::filterSetFor(r.select, r.kind, r.ratio), r.set) << r.select << " " << r.ratio;
}

// Rounding of the filter table is corrected so every row passes DC unchanged.
TEST(AxFilterTable, EveryRowSumsToOne) {
  ax::buildSincTable();
  for (uint32_t set = 0; set < ax::kFilterSets; ++set)
    for (uint32_t phase = 0; phase < ax::kFilterPhases; ++phase) {
      int64_t sum = 0;
      for (int32_t c : ax::sincTable[set][phase]) sum += c;
      ASSERT_EQ(sum, 8388608) << set << " " << phase;
    }
}

// "PSQT_AX_LOGCMDS" parsing: first list, optional count (5 by default);
// anything else leaves logging off.
TEST(AxLogRange, Parses) {
  struct Row { const char* text; uint32_t first, count; };
  const Row rows[] = {{nullptr, 0, 0}, {"", 0, 0}, {"12", 12, 5}, {"3,2", 3, 2}, {"x", 0, 0}, {"4,", 0, 0}, {"4,2x", 0, 0}};
  for (const Row& r : rows) {
    ax::LogRange got;
    captureLog([&] { got = ax::parseLogRange(r.text); });
    EXPECT_EQ(got.first, r.first) << (r.text ? r.text : "null");
    EXPECT_EQ(got.count, r.count) << (r.text ? r.text : "null");
  }
}

// Each command of the logged lists shows five operand words, even a two-byte
// command; lists after the range are not logged. Runs with
// PSQT_AX_LOGCMDS=1,2 (its own CTest).
TEST(AxCommandLog, LogsFiveWordsPerCommand) {
  const char* range = std::getenv("PSQT_AX_LOGCMDS");
  if (!range || std::string(range) != "1,2") GTEST_SKIP() << "needs PSQT_AX_LOGCMDS=1,2 (ctest ax_command_log)";
  resetImage();
  CommandList list;
  list.processVoices().storeMain(0x80123456).end();
  list.place();
  std::string log = captureLog([] {
    for (int i = 0; i < 3; ++i) ax::runCommandList(kListAddress);
  });
  EXPECT_NE(log.find("AX list 1 cmd 3 args 00068012 3456000F 0000"), std::string::npos) << log;
  EXPECT_NE(log.find("AX list 2 cmd 15 args"), std::string::npos) << log;
  EXPECT_EQ(log.find("AX list 3"), std::string::npos) << log;
}

// The raw frame dump: 640 bytes per frame, little-endian, second value first.
TEST(AxOutputDump, WritesFramesLeftFirst) {
  qvtest::TempDir dir;
  ax::OutputDump dump;
  ASSERT_TRUE(dump.open((dir / "dsp.raw").string()));
  uint8_t frame[640] = {};
  guest::writeBe16(frame, 0x1234);      // R + S
  guest::writeBe16(frame + 2, 0xABCD);  // L - S
  dump.append(frame);
  dump.append(frame);
  dump = ax::OutputDump();  // closes the file
  const auto bytes = read_file(dir / "dsp.raw").value_or(std::vector<uint8_t>{});
  ASSERT_EQ(bytes.size(), 1280u);
  EXPECT_EQ(bytes[0], 0xCD);
  EXPECT_EQ(bytes[1], 0xAB);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(bytes[640], 0xCD);
  ax::OutputDump missing;
  EXPECT_FALSE(missing.open((dir / "no/such/folder/dsp.raw").string()));
}

}  // namespace
