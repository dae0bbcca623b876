// Command rewriting: CP array registers, XF shadows and recorded loads, and
// the BP writes the bridge forwards, adjusts, carries out or turns into
// extension commands.
#include <algorithm>
#include <bit>

#include "bridge_fixture.h"
#include "tests/support/capture_log.h"

namespace {

using gxtest::StreamBuilder;
using qvtest::BridgeTest;
using qvtest::Bytes;
using Lines = std::vector<std::string>;

// Catches guest addresses forwarded to the stream, strides not shadowed, or
// opcodes the stream must not carry (0x44) let through.
TEST_F(BridgeTest, ArrayBasesStayBehindStridesAndOtherCommandsPass) {
  store(StreamBuilder().cp(0xA0, 0x80123456).cp(0xB0, 0x178).u8(0x44).invalidate_vertex_cache().nop().cp(0x30, 3));
  EXPECT_EQ(describe(building()), (Lines{"cp b0 00000178", "invalidate", "nop", "cp 30 00000003"}));
  EXPECT_EQ(bridge().cpArrays[0].base, 0x00123456u);
  EXPECT_EQ(bridge().cpArrays[0].stride, 0x78u);
}

// Catches matrix loads not recorded, rows pointing at the wrong load, or a
// partial load that leaves a row pointing at stale data.
TEST_F(BridgeTest, MatrixLoadsAreRecordedPerRowWhileInterpolating) {
  gxbridge::setInterpolating(true);
  endFrame();  // the setting is taken at a frame's end
  std::vector<uint32_t> words(12);
  for (uint32_t i = 0; i < 12; ++i) words[i] = std::bit_cast<uint32_t>(float(i));
  store(StreamBuilder().xf(12, words));
  const gxbridge::Bridge& b = bridge();
  ASSERT_EQ(b.meta.matrixLoads.size(), 1u);
  const MatrixLoad& load = b.meta.matrixLoads[0];
  EXPECT_EQ(load.slot, 3);
  EXPECT_EQ(load.streamOffset, 4u + 5);  // after the pipeline-wait command and the load's header
  EXPECT_EQ(load.current[11], 11.0f);
  EXPECT_EQ((std::vector<int16_t>(b.meta.matrixRowLoad + 2, b.meta.matrixRowLoad + 7)),
            (std::vector<int16_t>{-1, 0, 0, 0, -1}));
  store(StreamBuilder().xf(16, {1, 2, 3, 4}));
  EXPECT_EQ((std::vector<int16_t>(b.meta.matrixRowLoad + 3, b.meta.matrixRowLoad + 6)),
            (std::vector<int16_t>{0, -1, 0}));
  EXPECT_EQ(b.matrixRowLoad[4], -1);
  EXPECT_EQ(b.xfMatrices[12 + 11], words[11]);
}

// Catches a full projection load not recorded, or its words not read back
// from the final stream at the frame's end; and a partial one not marking the
// frame as impossible to interpolate.
TEST_F(BridgeTest, ProjectionLoadsAreAppendedAndReadBack) {
  gxbridge::setInterpolating(true);
  endFrame();
  const std::vector<uint32_t> p = {0x3F800000, 0, 0x40000000, 0, 0xBF800000, 0xC0000000, 0};
  StreamBuilder full;
  full.xf(0x1020, p);
  store(full);
  EXPECT_EQ(building(), full.bytes);  // scale 1 x 1: byte for byte
  endFrame();
  ASSERT_EQ(meta.projectionLoads.size(), 1u);
  EXPECT_EQ(meta.lastProjectionLoad, 0);
  EXPECT_EQ(std::vector<uint32_t>(meta.projectionLoads[0].words, meta.projectionLoads[0].words + 7), p);
  EXPECT_EQ(meta.frameNumber, 1u);
  EXPECT_EQ(meta.eligible, 0);  // no course overlay here
  store(StreamBuilder().xf(0x1024, {1, 2, 1}));
  EXPECT_TRUE(bridge().interpFallback);
  EXPECT_EQ(bridge().lastProjectionType, 1u);
}

// Catches the BP mask applied to the wrong bits or kept for a second write,
// and either write held back from the stream.
TEST_F(BridgeTest, BpMaskChangesOnlyItsBitsOnce) {
  bridge().bpShadow[0x41] = 0x123400;
  store(StreamBuilder().bp(0xFE, 0x0000FF).bp(0x41, 0x123456).bp(0x41, 0xABCDEF));
  EXPECT_EQ(describe(building()), (Lines{"bp fe0000ff", "bp 41123456", "bp 41abcdef"}));
  EXPECT_EQ(bridge().bpShadow[0x41], 0xABCDEFu);
  store(StreamBuilder().bp(0xFE, 0x0000FF).bp(0x41, 0x000011));
  EXPECT_EQ(bridge().bpShadow[0x41], 0xABCD11u);
  EXPECT_EQ(bridge().blendMode, 0xABCD11u);
}

struct BpCase {
  const char* name;
  bool widescreen;
  HudMode hud;
  float lodBias;
  std::vector<uint32_t> in, out;
};

// Catches the display-setting rewrites applied under the wrong settings or to
// the wrong bits: scissor offsets negated, the clear colour blackened for wide
// windows, texture LOD bias and anisotropy adjusted only for mip filters.
class BpRewrites : public BridgeTest, public testing::WithParamInterface<BpCase> {};

TEST_P(BpRewrites, ForwardedAsTheSettingsSay) {
  const BpCase& c = GetParam();
  settings().widescreen = c.widescreen;
  settings().hud = c.hud;
  settings().lod_bias = c.lodBias;
  settings().force_anisotropy = false;
  StreamBuilder in, out;
  for (uint32_t w : c.in) in.bp(static_cast<uint8_t>(w >> 24), w);
  for (uint32_t w : c.out) out.bp(static_cast<uint8_t>(w >> 24), w);
  store(in);
  EXPECT_EQ(building(), out.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BpRewrites,
    testing::Values(
        BpCase{"ScissorOffsetNegated", true, kHudEdges, 0, {0x5900000A}, {0x590003F6}},
        BpCase{"ClearColourBlackInWideEdges", true, kHudEdges, 0, {0x4F00FF80, 0x50123456}, {0x4F00FF00, 0x50000000}},
        BpCase{"ClearColourKeptStretchedAtFullScale", true, kHudStretched, 0, {0x4F00FF80, 0x50123456},
               {0x4F00FF80, 0x50123456}},
        BpCase{"ClearColourKeptWithoutWidescreen", false, kHudEdges, 0, {0x4F00FF80}, {0x4F00FF80}},
        BpCase{"PointFilterNeverAdjusted", true, kHudEdges, 0.5f, {0x80000000}, {0x80000000}},
        BpCase{"MipFilterBiasGrows", true, kHudEdges, 0.5f, {0x80000040 | 10 << 9}, {0x80000040 | 26 << 9}},
        BpCase{"MipFilterBiasSaturates", true, kHudEdges, 0.5f, {0xA0000020 | 120 << 9}, {0xA0000020 | 127 << 9}},
        BpCase{"NegativeBiasStaysSigned", true, kHudEdges, -1.0f, {0x81000020 | 0xF0 << 9}, {0x81000020 | 0xD0 << 9}}),
    [](const testing::TestParamInfo<BpCase>& info) { return std::string(info.param.name); });

// Catches forced anisotropy missing from mip-filtered textures.
TEST_F(BridgeTest, ForcedAnisotropySetsTheMaximum) {
  settings().force_anisotropy = true;
  settings().anisotropy = 16;
  store(StreamBuilder().bp(0x80, 0x000040));
  EXPECT_EQ(describe(building()), Lines{"bp 80100040"});
}

// Catches a display copy reaching the stream, or a texture copy missing the
// commands that name its rectangle, size, format and host destination.
TEST_F(BridgeTest, CopiesEndFramesOrBecomeNamedTextureCopies) {
  StreamBuilder b;
  b.bp(0x49, 8 | 16 << 10).bp(0x4A, 639 | 479 << 10).bp(0x4B, 0x00300000 >> 5);
  b.bp(0x52, 0x0200 | 6 << 4);  // half scale, RGBA8
  store(b);
  const Bytes frame = building();
  EXPECT_EQ(describe(frame), (Lines{"bp 49004008", "bp 4a077e7f", "bp 4b018000", "ext 0035", "ext 0036",
                                    "ext 0037", "bp 52000260"}));
  const size_t dst = find(frame, "ext 0036") + 3;
  EXPECT_EQ(guest::readBe32(&frame[dst]), 320u);
  EXPECT_EQ(guest::readBe32(&frame[dst + 4]), 240u);
  EXPECT_EQ(guest::readBe32(&frame[dst + 8]), 6u);
  EXPECT_EQ(frame[dst + 12], 1);
  EXPECT_EQ(pointerAt(frame, find(frame, "ext 0037") + 3), reinterpret_cast<uintptr_t>(guest::ram + 0x00300000));
  const gxbridge::CopyRecord& record = bridge().copyDestinations.at(0x00300000);
  EXPECT_EQ(record.width, 320u);
  EXPECT_EQ(record.byteSize, 320u * 240 * 4);
  EXPECT_TRUE(record.large);
  const Bytes ended = endFrame();
  EXPECT_EQ(ended, frame);  // the display copy added nothing
}

struct FormatCase {
  uint32_t copyBits;  // bit 15, bit 3, bits 4-6
  uint32_t format;
};

// Catches the copy-format rule of intensity (bit 15), depth and colour copies.
TEST_F(BridgeTest, CopyFormatsFollowTheIntensityAndDepthBits) {
  const FormatCase cases[] = {{0x8000 | 1 << 4, 1}, {1 << 4, 0x21}, {6 << 4, 6}, {0x8000 | 6 << 4, 0x26},
                              {8 | 1 << 4, 0x29},  {4 << 4, 4}};
  for (const FormatCase& c : cases) {
    bridge().stream.clear();
    store(StreamBuilder().bp(0x52, c.copyBits));
    const Bytes s = building();
    EXPECT_EQ(guest::readBe32(&s[find(s, "ext 0036") + 11]), c.format) << std::hex << c.copyBits;
  }
}

// Catches TMEM preloads that miss a bank, do not advance, or forward the
// preload to the stream.
TEST_F(BridgeTest, TypeThreePreloadFillsBothBanks) {
  for (uint32_t i = 0; i < 128; ++i) guest::ram[0x00100000 + i] = static_cast<uint8_t>(i + 1);
  store(StreamBuilder().bp(0x60, 0x00100000 >> 5).bp(0x61, 0x100 >> 5).bp(0x62, 0x8000 >> 5).bp(0x63, 2 | 3 << 15));
  EXPECT_TRUE(building().empty());
  const uint8_t* tmem = bridge().tmem.get();
  EXPECT_EQ(tmem[0x100], 1);
  EXPECT_EQ(tmem[0x100 + 32], 65);
  EXPECT_EQ(tmem[0x8000], 33);
  EXPECT_EQ(tmem[0x8000 + 63], 128);
  EXPECT_EQ(bridge().preloadCount, 1u);
}

// Catches the frame-size cap dropping state that outlives the frame: after
// it, array bases and strides, palette loads, TMEM preloads and the register
// shadows still apply and state still reaches the stream; only draws go.
// Far past it, the stream stops growing while the shadows still follow.
TEST_F(BridgeTest, TheFrameCapDropsDrawsButKeepsState) {
  bridge().maxStreamBytes = 64;
  bridge().stateBytesAfterCap = 64;
  StreamBuilder fill;
  for (int i = 0; i < 14; ++i) fill.bp(0x28, static_cast<uint32_t>(i));
  const std::string log = qvtest::captureLog([&] { store(fill); });
  EXPECT_NE(log.find("draws are dropped until the display copy"), std::string::npos);
  for (uint32_t i = 0; i < 32; ++i) guest::ram[0x00100000 + i] = static_cast<uint8_t>(i + 1);
  store(StreamBuilder()
            .cp(0x50, 2 << 9)
            .cp(0x70, 1 | 4 << 1)
            .cp(0xA0, 0x00123440)
            .cp(0xB0, 12)
            .bp(0x64, 0x00100000 >> 5)
            .bp(0x65, 3 | 1 << 10)
            .bp(0x60, 0x00100000 >> 5)
            .bp(0x61, 0x200 >> 5)
            .bp(0x63, 1)
            .bp(0x88, 7 | 7 << 10 | 1 << 20)
            .bp(0x00, 0x410)
            .draw(0x90, 0, 3, {0, 1, 2}));
  const gxbridge::Bridge& b = bridge();
  EXPECT_EQ(b.cpArrays[0].base, 0x00123440u);
  EXPECT_EQ(b.cpArrays[0].stride, 12u);
  EXPECT_EQ(b.tlutLoads.at(3).entryCount, 16u);
  EXPECT_EQ(b.tmem[0x200 + 31], 32);
  EXPECT_EQ(b.texSlots[0].image0 & 0xFFFFFF, 7u | 7u << 10 | 1u << 20);
  EXPECT_EQ(b.genMode, 0x410u);
  const std::vector<std::string> lines = describe(building());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "cp b0 0000000c"), 1);
  EXPECT_EQ(lines.back(), "bp 00000410");
  EXPECT_TRUE(offsets(building(), "draw").empty());
  store(fill);
  const size_t far = b.stream.size();
  EXPECT_LT(far, 128u + 5);
  store(StreamBuilder().bp(0x00, 0x420).cp(0xB0, 24));
  EXPECT_EQ(b.stream.size(), far);
  EXPECT_EQ(b.genMode, 0x420u);
  EXPECT_EQ(b.cpArrays[0].stride, 24u);
}

// Catches palette loads forwarded, or loads reaching past 24 MiB read anyway.
TEST_F(BridgeTest, PaletteLoadsAreKeptAndCutAtMem1) {
  store(StreamBuilder().bp(0x64, 0x017FFFE0 >> 5).bp(0x65, 5 | 4 << 10));
  EXPECT_TRUE(building().empty());
  EXPECT_EQ(bridge().tlutLoads.at(5).entryCount, 16u);  // 32 bytes left below 24 MiB
  store(StreamBuilder().bp(0x64, 0x01800000 >> 5).bp(0x65, 5 | 4 << 10));
  EXPECT_EQ(bridge().tlutLoads.at(5).entryCount, 0u);
}

// Catches the drop list not matching tags, or a dropped command still
// changing the shadows.
TEST_F(BridgeTest, DropSwitchRemovesTaggedCommandsCompletely) {
  gxbridge::Switches s;
  s.drop = "xf1020,bp52";
  gxbridge::setSwitches(s);
  store(StreamBuilder().xf(0x1020, {1, 2, 3, 4, 5, 6, 1}).bp(0x52, 0x4000).bp(0x52, 0).bp(0x41, 1));
  EXPECT_EQ(describe(building()), Lines{"bp 41000001"});
  EXPECT_EQ(bridge().xfProjection[6], 0u);
  EXPECT_FALSE(gxbridge::takeFrame(stream, nullptr, 0));
}

// Catches texture copies made while PSQT_GX_NOCOPY is set, or display copies
// no longer ending frames.
TEST_F(BridgeTest, NoCopySwitchDropsTextureCopiesOnly) {
  gxbridge::Switches s;
  s.noCopy = true;
  gxbridge::setSwitches(s);
  store(StreamBuilder().bp(0x52, 0));
  EXPECT_TRUE(building().empty());
  EXPECT_TRUE(bridge().copyDestinations.empty());
  endFrame();
}

// Catches a replacement applied to the wrong value, or replaced again.
TEST_F(BridgeTest, BpReplacementRewritesOnce) {
  gxbridge::Switches s;
  s.bpRepl = {{0x41, 0x11, 0x22}, {0x41, 0x22, 0x11}};
  gxbridge::setSwitches(s);
  store(StreamBuilder().bp(0x41, 0x11).bp(0x41, 0x33));
  EXPECT_EQ(describe(building()), (Lines{"bp 41000022", "bp 41000033"}));
}

}  // namespace
