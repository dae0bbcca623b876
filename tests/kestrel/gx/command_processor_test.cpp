#include <cmath>
#include <limits>

#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "processor_fixture.h"

namespace {

using gxtest::positions;
using gxtest::StreamBuilder;
using kestrel::gx::kDrawDoneBit;
using Events = std::vector<std::string>;

class CommandProcessor : public gxtest::ProcessorTest {};
using CommandProcessorDeath = CommandProcessor;

// Catches opcodes dispatched on all eight bits instead of opcode & 0xF8.
TEST_F(CommandProcessor, LowOpcodeBitsAreIgnoredOutsideDraws) {
  StreamBuilder b;
  b.nop(0x00).nop(0x07).cp(0x50, 1 << 9, 0x09).xf(0x1009, {2}, 0x17).bp(0x28, 0x123, 0x60).bp(0x29, 0x456, 0x61);
  EXPECT_EQ(run(b), b.bytes.size());
  EXPECT_EQ(g.cpRegs[0x50], 1u << 9);
  EXPECT_EQ(g.numChans, 2);
  EXPECT_EQ(g.bpRegs[0x28], 0x28000123u);
  EXPECT_EQ(g.bpRegs[0x29], 0x29000456u);
}

// Catches a zero-length range misread, or NOP runs not consumed whole.
TEST_F(CommandProcessor, NopRangesAreConsumedWhole) {
  EXPECT_EQ(run(std::vector<uint8_t>(1000, 0)), 1000u);
  EXPECT_EQ(kestrel::gx::command_processor(nullptr, 0), 0u);
}

// Catches the draw-done load not ending the run, or ending it before its own bytes.
TEST_F(CommandProcessor, DrawDoneLoadEndsTheRun) {
  const std::vector<uint8_t> bytes = {0x61, 0x45, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(run(bytes), 5 | kDrawDoneBit);
  EXPECT_EQ(g.bpRegs[0x45], 0x45000002u);
  EXPECT_EQ(kestrel::gx::command_processor(bytes.data() + 5, 1), 1u);
}

// Catches a wrong word count in XF load headers (n - 1 in the high half).
TEST_F(CommandProcessor, XfLoadHeaderCountsWords) {
  StreamBuilder one;
  one.xf_header(0x0000'0000).u32(0x3F800000);
  EXPECT_EQ(run(one), 9u);
  EXPECT_EQ(g.pnMatrices[0].pos[0][0], 1.0f);

  StreamBuilder most;
  most.xf_header(0xFFFF'0000).raw(std::vector<uint8_t>(65536 * 4, 0)).bp(0x28, 7);
  EXPECT_EQ(run(most), 5u + 65536 * 4 + 5);
  EXPECT_EQ(g.bpRegs[0x28], 0x28000007u);  // decoding resumed after the 65536 words
}

struct IndexedCase {
  const char* name;
  uint8_t byteOrder;  // 1 = little-endian
};

// Catches a wrong array, offset (index x stride), word count or byte order
// in indexed XF loads.
TEST_F(CommandProcessor, IndexedXfLoadReadsTheArrayAtIndexTimesStride) {
  for (const IndexedCase c : {IndexedCase{"little-endian", 1}, IndexedCase{"big-endian", 0}}) {
    SCOPED_TRACE(c.name);
    g = kestrel::gx::GXState{};
    std::vector<uint32_t> words(40);
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t v = std::bit_cast<uint32_t>(static_cast<float>(i));
      words[i] = c.byteOrder == 1 ? v : __builtin_bswap32(v);
    }
    StreamBuilder b;
    b.cp(0xBC, 48)  // stride of array 21
        .load_array_base(21, reinterpret_cast<uintptr_t>(words.data()), 160, c.byteOrder)
        .xf_indexed(0, 2, 0x000, 16);  // count field 15: the most words one load carries
    EXPECT_EQ(b.bytes.end()[-2], 0xF0);
    EXPECT_EQ(run(b), b.bytes.size());
    for (int i = 0; i < 16; ++i) {
      const auto& m = g.pnMatrices[i / 12];
      EXPECT_EQ(m.pos[i % 12 / 4][i % 4], 24.0f + i) << i;
    }
  }
}

// Catches the vertex-cache invalidate leaving array copies in place.
TEST_F(CommandProcessor, VertexCacheInvalidateForgetsArrayCopies) {
  for (auto& a : g.arrays) a.storageRange = 0x1234;
  StreamBuilder b;
  b.invalidate_vertex_cache();
  EXPECT_EQ(run(b), 1u);
  for (auto& a : g.arrays) EXPECT_EQ(a.storageRange, 0u);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyDrawData);
}

// Catches a display-list call being executed or mis-sized.
TEST_F(CommandProcessor, NestedDisplayListCallIsSkippedWithAWarning) {
  StreamBuilder b;
  b.call_dl(0x80001000, 0x40).bp(0x28, 9);
  EXPECT_EQ(run(b), 14u);
  EXPECT_EQ(count_logs("Ignoring nested GX_CMD_CALL_DL"), 1u);
  EXPECT_EQ(gxtest::captured().front().level, 2u);
  EXPECT_EQ(g.bpRegs[0x28], 0x28000009u);
}

struct ExtensionCase {
  const char* name;
  std::function<void(StreamBuilder&)> build;
  Events events;
  uint8_t dirty;
  std::function<void(const kestrel::gx::GXState&)> check;
};

const uint8_t kTexels[16] = {};

const ExtensionCase kExtensionCases[] = {
    {"viewport in target pixels", [](StreamBuilder& b) { b.set_viewport(1, 2, 300, 400, 0.25f, 0.75f); },
     {"viewport 1 2 300 400 0.25 0.75"}, 4,
     [](const auto& g) {
       EXPECT_EQ(g.scaledViewport.width, 300.0f);
       EXPECT_EQ(g.viewport.width, 640.0f);  // the logical viewport is bypassed
     }},
    {"viewport with only y moved", [](StreamBuilder& b) { b.set_viewport(0, 9, 640, 480, 0, 1); },
     {"viewport 0 9 640 480 0 1"}, 0, [](const auto& g) { EXPECT_EQ(g.scaledViewport.y, 9.0f); }},
    {"scissor", [](StreamBuilder& b) { b.set_scissor(5, 6, 70, 80); }, {"scissor 5 6 70 80"}, 0,
     [](const auto& g) { EXPECT_EQ(g.scaledScissor.height, 80); }},
    {"debug group and marker",
     [](StreamBuilder& b) { b.push_debug_group("Pass").insert_debug_marker("").pop_debug_group(); },
     {"push_debug_group 'Pass'", "insert_debug_marker ''", "pop_debug_group"}, 0, nullptr},
    {"invalidations",
     [](StreamBuilder& b) { b.invalidate_texobj(7).invalidate_tlut(8).invalidate_copy(0xABCDEF0123); },
     {"invalidate_texture_object 7", "invalidate_tlut_object 8", "invalidate_copy_destination 0xabcdef0123"}, 0,
     nullptr},
    {"copy source, destination and target",
     [](StreamBuilder& b) { b.set_copy_src(1, 2, 3, 4).set_copy_dst(320, 240, 6, 1).set_copy_target(0x1122334455667788); },
     {}, 0,
     [](const auto& g) {
       EXPECT_EQ(g.copySrc[0], 1u);
       EXPECT_EQ(g.copySrc[3], 4u);
       EXPECT_EQ(g.copyDstWidth, 320u);
       EXPECT_EQ(g.copyDstHeight, 240u);
       EXPECT_EQ(g.copyDstFormat, 6u);
       EXPECT_EQ(g.copyTarget, 0x1122334455667788u);
     }},
    {"offscreen", [](StreamBuilder& b) { b.begin_offscreen(256, 128).end_offscreen(); },
     {"begin_offscreen 256 128", "end_offscreen"}, 0, nullptr},
    {"screen plane, also unchanged", [](StreamBuilder& b) { b.set_screen_plane(0, 0, 1); }, {}, 4,
     [](const auto& g) { EXPECT_EQ(g.screenPlane[2], 1.0f); }},
    {"depth bias", [](StreamBuilder& b) { b.set_depth_bias(1, 2, 3, 4, 5); }, {}, 1,
     [](const auto& g) {
       EXPECT_EQ(g.depthBias[0], 1.0f);
       EXPECT_EQ(g.depthBias[4], 5.0f);
     }},
    {"depth bias unchanged", [](StreamBuilder& b) { b.set_depth_bias(0, 0, 0, 0, 0); }, {}, 0, nullptr},
    {"EFB peek",
     [](StreamBuilder& b) { b.peek_efb(0x100000001, 7, 2, {{11, 0, 3, 4}, {12, 1, 639, 479}}); },
     {"efb_capture 4294967297 7 alpha=2 (11 0 3 4) (12 1 639 479)"}, 0, nullptr},
    {"copy readback", [](StreamBuilder& b) { b.readback_copy(5, 6, {{1, 0x2000}}); },
     {"copy_readback 5 6 (1 0x2000)"}, 0, nullptr},
    {"texture object",
     [](StreamBuilder& b) { b.load_texobj(3, reinterpret_cast<uintptr_t>(kTexels), 64, 32, 14, 5, 1, 99, 2); },
     {}, 2,
     [](const auto& g) {
       const auto& t = g.texObjs[3];
       EXPECT_EQ(t.data, reinterpret_cast<uintptr_t>(kTexels));
       EXPECT_EQ(t.width, 64u);
       EXPECT_EQ(t.height, 32u);
       EXPECT_EQ(t.format, 14);
       EXPECT_EQ(t.tlut, 5u);
       EXPECT_EQ(t.flags, 1);
       EXPECT_EQ(t.objectId, 99u);
       EXPECT_EQ(t.version, 2u);
     }},
    {"palette", [](StreamBuilder& b) { b.load_tlut(19, 0x5000, 2, 256, 4, 1); }, {"mark_textures_dirty"}, 2,
     [](const auto& g) {
       const auto& t = g.tluts[19];
       EXPECT_EQ(t.data, 0x5000u);
       EXPECT_EQ(t.format, 2u);
       EXPECT_EQ(t.entryCount, 256);
       EXPECT_EQ(t.objectId, 4u);
       EXPECT_EQ(t.version, 1u);
     }},
};

// Catches an extension command with a wrong payload size, effect, dirty bit
// or call into its neighbour. A trailing BP load proves the payload size.
TEST_F(CommandProcessor, ExtensionCommandsTakeEffect) {
  for (const ExtensionCase& c : kExtensionCases) {
    SCOPED_TRACE(c.name);
    g = kestrel::gx::GXState{};
    g.dirty = 0;
    recorder.clear();
    StreamBuilder b;
    c.build(b);
    b.bp(0xF3, 0x1234);
    EXPECT_EQ(run(b), b.bytes.size());
    EXPECT_EQ(recorder.events(), c.events);
    EXPECT_EQ(g.dirty & ~1u, c.dirty & ~1u) << "dirty bits apart from the BP load's";
    EXPECT_EQ(g.dirty & c.dirty, c.dirty);
    EXPECT_EQ(g.bpRegs[0xF3], 0xF3001234u);
    if (c.check) c.check(g);
  }
}

// Catches the projection command leaving the XF projection marks set, so a
// repeated XF projection load would be dropped.
TEST_F(CommandProcessor, ProjectionCommandLetsTheNextXfProjectionApply) {
  StreamBuilder xfProjection;
  xfProjection.xf(0x1020, {gxtest::f32(1.5f), 0, gxtest::f32(2.5f), 0, gxtest::f32(-1.0f), gxtest::f32(-0.5f), 0});
  run(xfProjection);
  float fromXf[4][4];
  std::memcpy(fromXf, g.projection, sizeof fromXf);
  const uint32_t type = g.projectionType;

  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = 100.0f + i;
  g.dirty = 0;
  StreamBuilder projection;
  projection.set_projection(m);
  EXPECT_EQ(run(projection), 67u);
  EXPECT_EQ(g.projection[1][2], 106.0f);
  EXPECT_EQ(g.projectionType, type);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyUniforms);
  for (unsigned i = 0x20; i <= 0x26; ++i) EXPECT_FALSE(g.xfWritten[i]) << i;

  run(xfProjection);
  EXPECT_EQ(std::memcmp(fromXf, g.projection, sizeof fromXf), 0);
}

// Catches a wrong array number for sub-commands 0x0010-0x001F, or a repeated
// base that still forgets the array's copy.
TEST_F(CommandProcessor, ArrayBaseAddressesArraysNineToTwentyFour) {
  StreamBuilder b;
  b.load_array_base(21, 0x1000, 64, 1).load_array_base(9, 0x2000, 32, 0);
  EXPECT_EQ(b.bytes[1] << 8 | b.bytes[2], 0x001C);
  run(b);
  EXPECT_EQ(g.arrays[21].data, 0x1000u);
  EXPECT_EQ(g.arrays[21].size, 64u);
  EXPECT_EQ(g.arrays[9].data, 0x2000u);
  EXPECT_EQ(g.arrays[9].littleEndian, 0);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyPipeline | kestrel::gx::kDirtyDrawData);  // array 9 turned big-endian

  g.dirty = 0;
  g.arrays[21].storageRange = 77;
  StreamBuilder same;
  same.load_array_base(21, 0x1000, 64, 1);
  run(same);
  EXPECT_EQ(g.arrays[21].storageRange, 77u);
  EXPECT_EQ(g.dirty, 0);

  StreamBuilder moved;
  moved.load_array_base(21, 0x1000, 65, 7);  // any byte but 1 is big-endian
  run(moved);
  EXPECT_EQ(g.arrays[21].storageRange, 0u);
  EXPECT_EQ(g.arrays[21].littleEndian, 0);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyPipeline | kestrel::gx::kDirtyDrawData);
}

// Catches wrong flag handling of texture objects: bits 1-6 kept, bit 7
// (invalidated) cleared, bit 0 from the command; a repeat changes nothing.
TEST_F(CommandProcessor, TextureObjectFlagsAndRepeats) {
  g.texObjs[2].flags = 0x80 | 0x40 | 0x01;
  StreamBuilder b;
  b.load_texobj(2, 0x100, 8, 8, 1, 0, 0, 5, 1);
  run(b);
  EXPECT_EQ(g.texObjs[2].flags, 0x40);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyTextures);
  g.dirty = 0;
  run(b);
  EXPECT_EQ(g.dirty, 0);
  g.texObjs[2].flags |= 0x80;  // invalidated by the texture side: the same load applies again
  run(b);
  EXPECT_EQ(g.texObjs[2].flags, 0x40);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyTextures);
}

// Catches palette loads that skip an invalidated slot, or mark textures dirty
// when only the data moved.
TEST_F(CommandProcessor, PaletteInvalidationAndIdentity) {
  StreamBuilder b;
  b.load_tlut(0, 0x100, 1, 16, 9, 3);
  run(b);
  recorder.clear();
  g.dirty = 0;
  run(b);
  EXPECT_EQ(g.dirty, 0);
  g.tluts[0].flags = 0x80;
  run(b);
  EXPECT_EQ(g.tluts[0].flags, 0);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyTextures);
  StreamBuilder moved;
  moved.load_tlut(0, 0x200, 1, 16, 9, 3);
  run(moved);
  EXPECT_EQ(g.tluts[0].data, 0x200u);
  EXPECT_TRUE(recorder.events().empty());  // same object and version: textures stay valid
}

// Catches a writer's slot byte used as an index: map 8 and palette 20 are
// logged and skipped whole, and decoding goes on.
TEST_F(CommandProcessor, OutOfRangeTextureAndPaletteSlotsAreSkipped) {
  const auto before = g;
  StreamBuilder b;
  b.load_texobj(8, 0x100, 8, 8, 1, 0, 1, 5, 1).load_tlut(20, 0x100, 1, 16, 9, 3).load_tlut(255, 0, 0, 0, 0, 0).bp(0x28, 1);
  EXPECT_EQ(run(b), b.bytes.size());
  EXPECT_EQ(count_logs("GX_KESTREL_LOAD_TEXOBJ: texture map 8 is out of range (0-7); command skipped"), 1u);
  EXPECT_EQ(count_logs("GX_KESTREL_LOAD_TLUT: palette slot 20 is out of range (0-19); command skipped"), 1u);
  EXPECT_EQ(count_logs("GX_KESTREL_LOAD_TLUT: palette slot 255 is out of range (0-19); command skipped"), 1u);
  EXPECT_EQ(std::memcmp(&before.texObjs, &g.texObjs, sizeof g.texObjs), 0);
  EXPECT_EQ(std::memcmp(&before.tluts, &g.tluts, sizeof g.tluts), 0);
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(g.bpRegs[0x28], 0x28000001u);
}

struct WaitCase {
  uint8_t value, blocking, budget;
};

// Catches pipeline-wait budgets of 1 kept (1 means no budget) or the
// blocking switch not marking the pipeline dirty.
TEST_F(CommandProcessor, PipelineWaitBudgetAndBlocking) {
  for (const WaitCase c : {WaitCase{1, 1, 0}, WaitCase{5, 1, 5}, WaitCase{0, 0, 0}, WaitCase{255, 1, 255}}) {
    SCOPED_TRACE(c.value);
    const uint8_t wasBlocking = g.pipelineWaitBlocking;
    g.dirty = 0;
    StreamBuilder b;
    b.set_pipeline_wait(c.value);
    EXPECT_EQ(run(b), 4u);
    EXPECT_EQ(g.pipelineWaitBlocking, c.blocking);
    EXPECT_EQ(g.pipelineWaitBudget, c.budget);
    EXPECT_EQ(g.dirty, wasBlocking != c.blocking ? kestrel::gx::kDirtyPipeline : 0);
  }
}

// Catches a NaN depth bias compared equal to itself and skipped.
TEST_F(CommandProcessor, NanDepthBiasAlwaysApplies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  StreamBuilder b;
  b.set_depth_bias(nan, 0, 0, 0, 0);
  run(b);
  g.dirty = 0;
  run(b);
  EXPECT_TRUE(std::isnan(g.depthBias[0]));
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyPipeline);
}

// Catches an unknown sub-command that swallows bytes after its own two.
TEST_F(CommandProcessor, UnknownSubCommandIsLoggedAndSkipped) {
  StreamBuilder b;
  b.ext(0x0038).nop().insert_debug_marker("after");
  EXPECT_EQ(run(b), b.bytes.size());
  EXPECT_EQ(count_logs("Unknown Kestrel subcommand: 0038"), 1u);
  EXPECT_EQ(gxtest::captured().front().level, 3u);
  EXPECT_EQ(recorder.events(), Events{"insert_debug_marker 'after'"});
}

// Catches draws not reaching draw recording with their format, count and
// bytes in place, and the extension draws' edge sizes.
TEST_F(CommandProcessor, DrawsReachDrawRecording) {
  StreamBuilder b;
  b.position_only_format(3)
      .draw(0x90, 3, 1, positions(1))
      .draw_sized(0x98 | 3, positions(3, 10))
      .draw_sized(0x80 | 3, {})
      .draw_indexed(0x90 | 3, 2, {}, positions(2))
      .draw_indexed(0x90 | 3, 1, {0, 0, 0}, positions(1, 20));
  EXPECT_EQ(run(b), b.bytes.size());
  const auto hex = [](const std::vector<uint8_t>& v) { return gxtest::RecordingServices::hex({v.data(), v.size()}); };
  EXPECT_EQ(recorder.events(),
            (Events{"draw 0x90 fmt=3 n=1 bytes=" + hex(positions(1)), "draw 0x98 fmt=3 n=3 bytes=" + hex(positions(3, 10)),
                    "indexed_draw fmt=3 n=1 bytes=" + hex(positions(1, 20)) + " indices=3 idx=000000000000"}));
}

// Catches a normal with binormal and tangent given three indices sized as one
// index: a vertex of an f32 position and three 8-bit, or 16-bit, indices is
// 15, or 18, bytes, and two of them drawn through the stream reach draw
// recording whole, the command after them decoded in step.
TEST_F(CommandProcessor, ThreeNormalIndicesAreSizedPerIndex) {
  for (const auto& [descriptor, size] : {std::pair{2u, 15u}, std::pair{3u, 18u}}) {
    SCOPED_TRACE(testing::Message() << "normal descriptor " << descriptor);
    StreamBuilder format;  // the position direct, the normals by index; s8 normals with three indices
    format.cp(0x50, 1 << 9 | descriptor << 11).cp(0x74, 1 | 4 << 1 | 1 << 9 | 1 << 10 | 1u << 31);
    run(format);
    ASSERT_EQ(kestrel::gx::vertex_size(4), size);
    std::vector<uint8_t> vertices(2 * size);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = uint8_t(i + 1);
    StreamBuilder b;
    b.draw(0x90, 4, 2, vertices).bp(0x28, descriptor);
    recorder.clear();
    EXPECT_EQ(run(b), b.bytes.size());
    EXPECT_EQ(recorder.events(),
              Events{"draw 0x90 fmt=4 n=2 bytes=" + gxtest::RecordingServices::hex({vertices.data(), vertices.size()})});
    EXPECT_EQ(g.bpRegs[0x28], 0x28000000u | descriptor);
  }
}

// Catches vertex bytes copied out of the stream by the decoder.
TEST_F(CommandProcessor, DrawVerticesAreHandedOnInPlace) {
  struct InPlace : gxtest::RecordingServices {
    const uint8_t* seen = nullptr;
    void push_draw_vertices(uint8_t, uint8_t, uint16_t, kestrel::gx::ByteSpan v) override { seen = v.data; }
  } inPlace;
  kestrel::gx::set_processor_services(&inPlace);
  StreamBuilder b;
  b.position_only_format(0).draw(0x90, 0, 3, positions(3));
  run(b);
  EXPECT_EQ(inPlace.seen, b.bytes.data() + b.bytes.size() - 36);
  kestrel::gx::set_processor_services(&recorder);
}

// Catches DRAW_SIZED of 0 bytes reading more than its 8 bytes.
TEST_F(CommandProcessor, EmptySizedDrawIsEightBytes) {
  StreamBuilder b;
  b.draw_sized(0x90, {});
  EXPECT_EQ(b.bytes.size(), 8u);
  EXPECT_EQ(run(b), 8u);
  EXPECT_TRUE(recorder.events().empty());
}

// Catches the library's own readback stand-ins losing step with the stream.
TEST_F(CommandProcessor, OwnServicesConsumeReadbackPayloads) {
  kestrel::gx::set_processor_services(nullptr);
  StreamBuilder b;
  b.peek_efb(1, 2, 0, {{1, 0, 1, 1}, {2, 1, 2, 2}}).readback_copy(1, 3, {{4, 0x9000}}).bp(0x28, 3);
  EXPECT_EQ(run(b), b.bytes.size());
  EXPECT_EQ(g.bpRegs[0x28], 0x28000003u);
}

// Catches a builder command whose bytes the decoder reads differently: a
// stream of every command decodes to its end with all calls in order.
TEST_F(CommandProcessor, EveryBuilderCommandDecodesToItsOwnLength) {
  float m[16] = {};
  std::vector<uint32_t> matrices(64, 0);
  StreamBuilder b;
  b.nop().cp(0xBC, 16).xf(0x0000, {0, 0}).load_array_base(21, reinterpret_cast<uintptr_t>(matrices.data()), 256, 1)
      .xf_indexed(0, 1, 0, 4).xf_indexed(1, 0, 0x400, 3).xf_indexed(2, 0, 0x78, 4).xf_indexed(3, 0, 0x603, 1)
      .call_dl(0, 0).invalidate_vertex_cache().bp(0x28, 0).position_only_format(1)
      .draw(0xB8, 1, 2, positions(2)).set_viewport(0, 0, 1, 1, 0, 1).set_scissor(0, 0, 1, 1).set_projection(m)
      .load_array_base(24, reinterpret_cast<uintptr_t>(matrices.data()), 256, 1).push_debug_group("g").pop_debug_group()
      .insert_debug_marker("m").load_texobj(0, 1, 1, 1, 0, 0, 0, 1, 1).load_tlut(0, 1, 0, 1, 1, 1)
      .invalidate_texobj(1).invalidate_tlut(1).invalidate_copy(1).set_copy_src(0, 0, 1, 1)
      .set_copy_dst(1, 1, 0, 0).set_copy_target(1).begin_offscreen(8, 8).end_offscreen()
      .draw_sized(0x90 | 1, positions(3)).draw_indexed(0x90 | 1, 3, {0, 1, 2}, positions(3))
      .set_pipeline_wait(4).set_screen_plane(0, 0, 1).peek_efb(1, 1, 0, {{1, 0, 0, 0}})
      .readback_copy(1, 1, {{1, 1}}).set_depth_bias(0, 0, 0, 0, 1);
  for (auto& a : g.arrays) a.data = reinterpret_cast<uintptr_t>(matrices.data()), a.size = 256;
  EXPECT_EQ(run(b), b.bytes.size());
  EXPECT_EQ(recorder.events().size(), 16u);
}

// Catches an unknown opcode decoded as something else, a wrong hex dump or
// a message that names the wrong opcode or position.
TEST_F(CommandProcessorDeath, UnknownOpcodesAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StreamBuilder b;
  b.nop().nop().nop().u8(0x1A).u8(0xAB);
  EXPECT_DEATH(run(b),
               "hex dump \\(pos 0-4\\): 00 00 00\\[1a\\] ab\n.*command_processor: unknown opcode 0x1A at pos 3");
  for (const uint8_t opcode : {0x18, 0x1F, 0x58, 0x5F, 0x68, 0x70, 0x7F}) {
    SCOPED_TRACE(opcode);
    EXPECT_DEATH(run(std::vector<uint8_t>{opcode}),
                 fmt::format("command_processor: unknown opcode 0x{:02X} at pos 0", opcode));
  }
}

// Catches a cut-off command read past the range instead of failing.
TEST_F(CommandProcessorDeath, CutOffCommandsAreFatalOverruns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StreamBuilder cp;
  cp.cp(0x50, 0).truncate(2);
  EXPECT_DEATH(run(cp), "\\[kestrel::reader\\] Reader overrun: need 4 bytes at offset 2, have 2");
  StreamBuilder callDl;
  callDl.call_dl(0, 0).truncate(4);
  EXPECT_DEATH(run(callDl), "Reader overrun: need 8 bytes at offset 1, have 4");
  StreamBuilder xf;
  xf.xf(0x1009, {1, 2}).truncate(1);
  EXPECT_DEATH(run(xf), "Reader overrun: need 8 bytes at offset 5, have 7");
  StreamBuilder texobj;
  texobj.load_texobj(0, 0, 0, 0, 0, 0, 0, 0, 0).truncate(1);
  EXPECT_DEATH(run(texobj), "Reader overrun: need 4 bytes at offset 33, have 3");
  StreamBuilder indexed;
  indexed.position_only_format(0).draw_indexed(0x90, 1, {0}, positions(1)).truncate(1);
  EXPECT_DEATH(run(indexed), "Reader overrun: need 12 bytes");
}

// Catches indexed XF loads reading outside their array or from no array.
TEST_F(CommandProcessorDeath, IndexedXfLoadsStayInsideTheArray) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> array(143);
  StreamBuilder b;
  b.cp(0xBC, 48).load_array_base(21, reinterpret_cast<uintptr_t>(array.data()), 143, 1).xf_indexed(0, 2, 0, 12);
  EXPECT_DEATH(run(b), "indexed XF load outside array 21: offset=96, size=48, array size=143");
  StreamBuilder unmapped;
  unmapped.xf_indexed(1, 0, 0x400, 3);
  EXPECT_DEATH(run(unmapped), "indexed XF load from unmapped array 22");
}

// Catches malformed draws recorded instead of failing.
TEST_F(CommandProcessorDeath, MalformedDrawsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StreamBuilder shortDraw;
  shortDraw.position_only_format(0).draw(0x90, 0, 3, positions(1));
  const size_t at = shortDraw.bytes.size() - 15;
  EXPECT_DEATH(run(shortDraw), fmt::format("hex dump around draw cmd.*\\[90\\] 00 03.*\n.*draw vertex data overrun: "
                                           "need 36 bytes at pos {}, have 12",
                                           at + 3));
  StreamBuilder noPrimitive;
  noPrimitive.position_only_format(0).draw(0x88, 0, 1, positions(1));
  EXPECT_DEATH(run(noPrimitive), "unsupported primitive type 136");
  StreamBuilder partVertex;
  partVertex.position_only_format(0).draw_sized(0x90, std::vector<uint8_t>(40));
  EXPECT_DEATH(run(partVertex), "GX_KESTREL_DRAW_SIZED: 40 bytes is not a whole number of size-12 vertices");
  StreamBuilder strip;
  strip.position_only_format(0).draw_indexed(0x98, 0, {}, {});
  EXPECT_DEATH(run(strip), "GX_KESTREL_DRAW_INDEXED: primitive must be GX_TRIANGLES, got 152");
}

}  // namespace
