// The splitter: whole commands out of gathered bytes, display lists, unknown
// opcodes, the vertex layouts that size draws, and the counters.
#include "front_end_fixture.h"
#include "tests/support/capture_log.h"
#include "tests/support/gx_stream_builder.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::captureLog;
using qvtest::FrontEnd;
using gxtest::StreamBuilder;
using Bytes = std::vector<uint8_t>;

using qvtest::countOf;

class Splitter : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    setFifo(0x00200000, 0x00280000);
    link();
  }
};

// Catches commands cut at store boundaries instead of their own, and draws
// sized without their vertex format: every command arrives whole and alone.
TEST_F(Splitter, CommandsArriveWholeWhateverTheStoreWidths) {
  StreamBuilder b;
  b.cp(0x50, 0x3 << 9 | 1).cp(0x60, 0).cp(0x70, 1 | 4 << 1);  // 16-bit position index, pn matrix index
  b.xf(0x1000, {1, 2, 3}).xf_indexed(1, 7, 0x400, 9).bp(0x28, 0x123).nop().invalidate_vertex_cache();
  b.draw(0x90, 0, 3, {0, 0, 1, 0, 0, 2, 0, 0, 3});
  static constexpr uint32_t kWidths[] = {1, 4, 2, 4, 4, 1, 2};
  for (size_t i = 0, k = 0; i < b.bytes.size(); ++k) {
    uint32_t width = kWidths[k % std::size(kWidths)];
    if (i + width > b.bytes.size()) width = 1;
    uint32_t value = 0;
    for (uint32_t n = 0; n < width; ++n) value = value << 8 | b.bytes[i + n];
    guest::writeSlow(kPipe, value, width);
    i += width;
  }
  EXPECT_EQ(sink.joined(), b.bytes);
  std::vector<size_t> sizes;
  for (const Bytes& c : sink.commands) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{6, 6, 6, 17, 5, 5, 1, 1, 12}));
}

// Catches a large XF load retried on every word (stillNeeded) or cut short:
// the 69-byte load of 16 words arrives once, whole.
TEST_F(Splitter, LargeXfLoadIsSplitOnceWhenItsLastWordArrives) {
  StreamBuilder b;
  b.xf(0x0000, std::vector<uint32_t>(16, 0x3F800000));
  ASSERT_EQ(b.bytes.size(), 69u);
  guest::writeSlow(kPipe, b.bytes[0], 1);
  for (size_t i = 1; i + 4 <= 65; i += 4) guest::writeSlow(kPipe, guest::readBe32(&b.bytes[i]), 4);
  EXPECT_TRUE(sink.commands.empty());
  EXPECT_EQ(gxfifo::g_frontEnd.stillNeeded, 69u);
  guest::writeSlow(kPipe, guest::readBe32(&b.bytes[65]), 4);
  ASSERT_EQ(sink.commands.size(), 1u);
  EXPECT_EQ(sink.commands[0], b.bytes);
}

// Catches display lists not followed, the call itself reaching the sink,
// recursion without a bound, and lists outside MEM1 read anyway.
TEST_F(Splitter, DisplayListsAreFollowedToDepthFive) {
  StreamBuilder list;
  list.bp(0x28, 1).call_dl(0x00100000, 32);
  list.bytes.resize(32, 0x00);
  std::memcpy(guest::ramAt(0x00100000), list.bytes.data(), 32);
  StreamBuilder call;
  call.call_dl(0x80100000, 32).call_dl(0x017FFFE0, 64).call_dl(0x00100000, 0x400020).bp(0x29, 2);
  const std::string log = captureLog([&] { store(call.bytes); });
  size_t bp28 = 0;
  for (const Bytes& c : sink.commands) bp28 += c[0] == 0x61 && c[1] == 0x28;
  EXPECT_EQ(bp28, 5u);  // depths 1 to 5
  EXPECT_EQ(countOf(log, "GX: nested display list depth exceeded"), 1u);
  EXPECT_EQ(countOf(log, "outside MEM1, skipped"), 2u);
  for (const Bytes& c : sink.commands) EXPECT_NE(c[0], 0x40);
  EXPECT_EQ(sink.commands.back(), (Bytes{0x61, 0x29, 0, 0, 2}));
}

// Catches lists calling themselves multiplying their work without a bound
// (eight calls at each of five levels: 37449 lists, hours in the bridge): the
// nested calls stop within a budget of the frame's own bytes, once logged,
// the commands after the call still arrive, and the next frame starts afresh.
TEST_F(Splitter, SelfCallingListsStopWithinTheFramesBudget) {
  constexpr uint32_t kList = 0x00100000, kSize = 1024;
  StreamBuilder list;
  list.bp(0x28, 1);
  for (int i = 0; i < 8; ++i) list.call_dl(kList, kSize);
  list.xf(0x0000, std::vector<uint32_t>(235, 0));
  list.bytes.resize(kSize, 0x00);
  std::memcpy(guest::ramAt(kList), list.bytes.data(), kSize);
  const auto lists = [&] {
    size_t n = 0;
    for (const Bytes& c : sink.commands) n += c[0] == 0x61 && c[1] == 0x28;
    sink.commands.clear();
    return n;
  };
  StreamBuilder frame;
  frame.call_dl(kList, kSize).bp(0x29, 2);
  const std::string log = captureLog([&] {
    store(frame.bytes);
    EXPECT_EQ(sink.commands.back(), (Bytes{0x61, 0x29, 0, 0, 2}));
    const size_t first = lists();
    EXPECT_GT(first, 100u);
    EXPECT_LT(first, 2000u);  // 1 MiB and four times the frame's own bytes, in 1 KiB lists
    store(StreamBuilder().bp(0x52, 0x4000).bytes);
    store(frame.bytes);
    EXPECT_NEAR(double(lists()), double(first), 1.0);  // the own bytes differ by the copy command
  });
  EXPECT_EQ(countOf(log, "further nested calls are dropped"), 1u);

  // A copy inside the nested list must not renew the budget at every replay.
  StreamBuilder copying;
  copying.bp(0x28, 1).bp(0x52, 0x4000);
  for (int i = 0; i < 8; ++i) copying.call_dl(kList, kSize);
  copying.bytes.resize(kSize, 0x00);
  std::memcpy(guest::ramAt(kList), copying.bytes.data(), kSize);
  captureLog([&] {
    store(StreamBuilder().bp(0x52, 0x4000).bytes);
    store(frame.bytes);
  });
  EXPECT_LT(lists(), 2000u);
}

// Catches padding handled byte by byte: a run of NOPs in a list is one
// command, counted per NOP, and all its bytes still reach the sink.
TEST_F(Splitter, NopRunsPassAsOneCommand) {
  StreamBuilder list;
  list.bp(0x28, 1);
  list.bytes.resize(list.bytes.size() + 300, 0x00);
  list.bp(0x28, 3);
  list.bytes.resize(320, 0x00);
  std::memcpy(guest::ramAt(0x00100000), list.bytes.data(), list.bytes.size());
  store(StreamBuilder().call_dl(0x00100000, 320).bytes);
  const std::vector<Bytes> expected = {{0x61, 0x28, 0, 0, 1}, Bytes(300, 0x00), {0x61, 0x28, 0, 0, 3},
                                       Bytes(10, 0x00)};
  EXPECT_EQ(sink.commands, expected);
  uint64_t s[gxfifo::kStatCount];
  gxfifo::statistics(s);
  EXPECT_EQ(s[gxfifo::kStatCommands], 1u + 2 + 310);  // the call, the list's BP writes and every NOP
}

// Catches an unknown byte swallowing what follows, reports without a limit,
// and a guest extension opcode (0x50) passed on as a command.
TEST_F(Splitter, UnknownOpcodesCostOneByteAndAreReportedThrice) {
  StreamBuilder b;
  b.bp(0x28, 1).u8(0x01).bp(0x28, 2).u8(0x50).u8(0x00).u8(0x01).u8(0x01).bp(0x28, 3);
  const std::string log = captureLog([&] { store(b.bytes); });
  EXPECT_EQ(countOf(log, "GX: unknown FIFO opcode"), 3u);
  EXPECT_NE(log.find("unknown FIFO opcode 50"), std::string::npos);
  EXPECT_NE(log.find("  cmd size 5: 61 28 00 00 01"), std::string::npos);
  EXPECT_NE(log.find("  bytes from offset 0: 61 28 00 00 01 01 "), std::string::npos);
  std::vector<Bytes> expected = {{0x61, 0x28, 0, 0, 1}, {0x61, 0x28, 0, 0, 2}, {0x00}, {0x61, 0x28, 0, 0, 3}};
  EXPECT_EQ(sink.commands, expected);  // 0x50's next byte 0x00 is a NOP
}

struct LayoutCase {
  const char* name;
  uint32_t vcdLow, vcdHigh, vatA, vatB, vatC;
  uint32_t size;
};

// Catches a wrong component count, component size or field position in the
// vertex sizes the splitter cuts draws by.
class VertexLayouts : public FrontEnd, public testing::WithParamInterface<LayoutCase> {};

TEST_P(VertexLayouts, SizeFollowsVcdAndVat) {
  const LayoutCase& c = GetParam();
  link();
  StreamBuilder b;
  b.cp(0x50, c.vcdLow).cp(0x60, c.vcdHigh).cp(0x73, c.vatA).cp(0x83, c.vatB).cp(0x93, c.vatC);
  store(b.bytes);
  EXPECT_EQ(gxfifo::vertexSize(3), c.size);
  EXPECT_EQ(gxfifo::vatWord(1, 3), c.vatB);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VertexLayouts,
    testing::Values(
        LayoutCase{"PnAndTexMatrixIndices", 0x1FF, 0, 0, 0, 0, 9},
        LayoutCase{"PositionXyF32", 1 << 9, 0, 4 << 1, 0, 0, 8},
        LayoutCase{"PositionXyzS16", 1 << 9, 0, 1 | 3 << 1, 0, 0, 6},
        LayoutCase{"PositionXyzReservedFormatIsFourBytes", 1 << 9, 0, 1 | 7 << 1, 0, 0, 12},
        LayoutCase{"NormalNbtS8", 1 << 11, 0, 1 << 9 | 1 << 10, 0, 0, 9},
        LayoutCase{"NormalThreeIndices16", 3 << 11, 0, 1 << 9 | 1u << 31, 0, 0, 6},
        LayoutCase{"NormalOneIndexWithoutNbt", 3 << 11, 0, 1u << 31, 0, 0, 2},
        LayoutCase{"Colors565AndRgba8", 1 << 13 | 1 << 15, 0, 0 << 14 | 5 << 18, 0, 0, 6},
        LayoutCase{"Color8BitIndex", 2 << 13, 0, 0, 0, 0, 1},
        LayoutCase{"Tex0StU16", 0, 1, 1 << 21 | 2 << 22, 0, 0, 4},
        LayoutCase{"Tex4SF32FromB", 0, 1 << 8, 0, 4 << 28, 0, 4},
        LayoutCase{"Tex7StU8FromC", 0, 1 << 14, 0, 0, 1u << 23, 2},
        LayoutCase{"Tex1And5Indexed", 0, 3 << 2 | 2 << 10, 0, 0, 0, 3}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Catches layout caches kept across the writes that change them, or thrown
// away for formats the write does not touch.
TEST_F(Splitter, CpWritesInvalidateOnlyTheLayoutsTheyChange) {
  StreamBuilder b;
  b.cp(0x50, 1 << 9).cp(0x72, 4 << 1).cp(0x73, 4 << 1);
  store(b.bytes);
  ASSERT_EQ(gxfifo::vertexSize(2), 8u);
  ASSERT_EQ(gxfifo::vertexSize(3), 8u);
  const uint8_t before = gxfifo::g_frontEnd.layoutValid;
  store(StreamBuilder().cp(0x72, 1 | 4 << 1).bytes);
  EXPECT_EQ(gxfifo::g_frontEnd.layoutValid, before & ~(1u << 2));
  EXPECT_EQ(gxfifo::vertexSize(2), 12u);
  store(StreamBuilder().cp(0x7A, 0).cp(0x50, 3 << 9).bytes);  // 0x7A: bit 3 set, not a VAT register
  EXPECT_EQ(gxfifo::g_frontEnd.layoutValid, 0u);
  EXPECT_EQ(gxfifo::vertexSize(2), 2u);
}

// Catches counters that miss a kind of command or count display-list calls
// and display copies wrongly.
TEST_F(Splitter, StatisticsCountWhatPassed) {
  std::memcpy(guest::ramAt(0x00100000), StreamBuilder().bp(0x28, 1).bytes.data(), 5);
  StreamBuilder b;
  b.position_only_format(0).xf(0x1000, {1}).call_dl(0x00100000, 32).bp(0x52, 0x4000).bp(0x52, 0);
  b.draw(0x90, 0, 3, gxtest::positions(3));
  store(b.bytes);
  uint64_t s[gxfifo::kStatCount];
  gxfifo::statistics(s);
  EXPECT_EQ(s[gxfifo::kStatCommands], 3u + 1 + 1 + 28 + 2 + 1);  // the list's BP write and 27 NOPs count too
  EXPECT_EQ(s[gxfifo::kStatDraws], 1u);
  EXPECT_EQ(s[gxfifo::kStatBpWrites], 3u);
  EXPECT_EQ(s[gxfifo::kStatXfLoads], 1u);
  EXPECT_EQ(s[gxfifo::kStatCpWrites], 3u);
  EXPECT_EQ(s[gxfifo::kStatDisplayLists], 1u);
  EXPECT_EQ(s[gxfifo::kStatDisplayCopies], 1u);
  EXPECT_EQ(s[gxfifo::kStatBytesFed], b.bytes.size());
}

// Catches feed time counted while nobody measures (two clock reads a burst
// on the game thread) or not counted while a run measures.
TEST_F(Splitter, FeedCpuTimeCountsOnlyWhileTimed) {
  StreamBuilder b;
  for (int i = 0; i < 2000; ++i) b.xf(0x1000, {1, 2, 3});
  const auto feedCpuNs = [] {
    uint64_t s[gxfifo::kStatCount];
    gxfifo::statistics(s);
    return s[gxfifo::kStatFeedCpuNs];
  };
  const uint64_t before = feedCpuNs();
  store(b.bytes);
  EXPECT_EQ(feedCpuNs(), before);
  gxfifo::timeFeeds(true);
  store(b.bytes);
  gxfifo::timeFeeds(false);
  EXPECT_GT(feedCpuNs(), before);
  EXPECT_EQ(sink.commands.size(), 4000u);
}

}  // namespace

