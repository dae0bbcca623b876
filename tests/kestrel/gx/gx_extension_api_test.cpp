#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include "gx_api_fixture.h"
#include "kestrel/gx/viewport_mode.h"

namespace {

namespace fifo = kestrel::gx::fifo;
using gxtest::StreamBuilder;
using kestrel::gx::flush_dirty_state;

class GxExtensionApi : public gxtest::GxApiTest {
 protected:
  void SetUp() override {
    GxApiTest::SetUp();
    flush_dirty_state();
    take();
  }
};

// Catches an extension payload in another order or width than the command
// stream defines, checked by decoding it.
TEST_F(GxExtensionApi, HostStateCommands) {
  const float projection[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GXKestrelSetProjectionMatrix(projection);
  GXKestrelSetDepthBias(1, 2, 3, 4, 5);
  GXKestrelSetPipelineWait(5);
  GXKestrelPushDebugGroup("pass");
  GXKestrelInsertDebugMarker("");
  GXKestrelPopDebugGroup();
  GXKestrelSetViewport(1, 2, 3, 4, 0, 1);
  GXKestrelSetScissor(5, 6, 7, 8);
  StreamBuilder b;
  b.set_projection(projection).set_depth_bias(1, 2, 3, 4, 5).set_pipeline_wait(5);
  b.push_debug_group("pass").insert_debug_marker("").pop_debug_group();
  b.set_viewport(1, 2, 3, 4, 0, 1).set_scissor(5, 6, 7, 8);
  EXPECT_EQ(take_and_decode(), b.bytes);
  EXPECT_EQ(g.projection[3][3], 16.0f);
  EXPECT_EQ(g.depthBias[4], 5.0f);
  EXPECT_EQ(g.pipelineWaitBudget, 5);
  EXPECT_EQ(g.pipelineWaitBlocking, 1);
  EXPECT_EQ(g.scaledScissor.width, 7);
  const std::vector<std::string> expected = {"push_debug_group 'pass'", "insert_debug_marker ''",
                                             "pop_debug_group", "viewport 1 2 3 4 0 1",
                                             "scissor 5 6 7 8"};
  EXPECT_EQ(recorder.events(), expected);
}

// Catches a copy word without its register number, the clear bit, or the
// copy-to-texture bit; and copy rectangles sent in another layout.
TEST_F(GxExtensionApi, TextureCopies) {
  static uint8_t destination[16];
  GXSetTexCopySrc(0, 0, 640, 480);
  const std::vector<uint8_t> src = take();
  const std::vector<uint8_t> documented = {0x50, 0x00, 0x35, 0, 0, 0, 0, 0, 0,    0,   0,
                                           0,    0,    0x02, 0x80, 0, 0, 0x01, 0xE0};
  EXPECT_EQ(src, documented);
  GXSetTexCopyDst(320, 240, GX_TF_RGB565, true);
  GXCopyTex(destination, true);
  GXCopyTex(destination, false);
  StreamBuilder b;
  b.set_copy_dst(320, 240, GX_TF_RGB565, 1);
  b.set_copy_target(reinterpret_cast<uintptr_t>(destination)).bp(0x52, 0x000800);
  b.set_copy_target(reinterpret_cast<uintptr_t>(destination)).bp(0x52, 0);
  EXPECT_EQ(take_and_decode(), b.bytes);
  EXPECT_EQ(g.copyDstWidth, 320u);
  EXPECT_EQ(g.copyDstFormat, GX_TF_RGB565);
  EXPECT_EQ(g.copyTarget, reinterpret_cast<uintptr_t>(destination));
}

// Catches a display list that leaves its settings in the shadow, misses the
// flush at its end, or leaks into the FIFO.
TEST_F(GxExtensionApi, DisplayListRestoresTheShadow) {
  uint8_t list[64];
  std::fill(std::begin(list), std::end(list), 0xEE);
  GXBeginDisplayList(list, sizeof list);
  GXSetCullMode(1);
  EXPECT_TRUE(shadow.inDisplayList);
  EXPECT_EQ(GXEndDisplayList(), 32u);
  EXPECT_TRUE(take().empty());
  StreamBuilder b;
  b.bp(0x00, 0x008001);
  b.bytes.resize(32, 0);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 32), b.bytes);
  EXPECT_EQ(list[32], 0xEE);
  EXPECT_EQ(shadow.genMode, 0x00004001u);
  EXPECT_FALSE(shadow.inDisplayList);
  EXPECT_EQ(shadow.dirty, 0u);
}

// Catches a list that overflowed being replayed, and nested capture
// overwriting the outer list.
TEST_F(GxExtensionApi, DisplayListMisuseIsRefused) {
  uint8_t list[32];
  GXBeginDisplayList(list, sizeof list);
  const std::string label(40, 'x');
  GXKestrelInsertDebugMarker(label.c_str());
  EXPECT_EQ(GXEndDisplayList(), 0u);

  uint8_t outer[64], inner[64];
  GXBeginDisplayList(outer, sizeof outer);
  GXSetCullMode(1);
  GXBeginDisplayList(inner, sizeof inner);
  EXPECT_EQ(count_logs("GXBeginDisplayList: a display list is already being captured"), 1u);
  EXPECT_EQ(GXEndDisplayList(), 32u);
  EXPECT_EQ(outer[0], 0x61);
  EXPECT_EQ(GXEndDisplayList(), 0u);
  EXPECT_EQ(count_logs("GXEndDisplayList: no display list is being captured"), 1u);
  EXPECT_EQ(shadow.genMode, 0x00004001u);
}

// Catches a debug label whose length field wraps instead of being cut.
TEST_F(GxExtensionApi, LongDebugTextIsTruncated) {
  const std::string text(70000, 'a');
  GXKestrelInsertDebugMarker(text.c_str());
  const std::vector<uint8_t> bytes = take();
  ASSERT_EQ(bytes.size(), 3u + 2u + 65535u);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[4], 0xFF);
  EXPECT_EQ(count_logs("Debug marker size over u16 max, truncating"), 1u);
}

std::atomic<int> g_drawDones{0};
void count_draw_done() { ++g_drawDones; }

// Catches draw-done calls that do not reach the processor thread: the
// callback runs there, and GXDrawDone returns only after it ran.
TEST_F(GxExtensionApi, DrawDoneRunsTheCallback) {
  g_drawDones = 0;
  EXPECT_EQ(GXSetDrawDoneCallback(count_draw_done), nullptr);
  fifo::start_frame();
  GXSetCullMode(1);
  GXSetDrawDone();
  GXDrawDone();
  EXPECT_EQ(g_drawDones.load(), 2);
  EXPECT_EQ(g.cullMode, 1u);  // the flush came first
  fifo::finish_frame();
  EXPECT_EQ(GXSetDrawDoneCallback(nullptr), count_draw_done);
}

// Catches a drain that leaves the marked state unwritten.
TEST_F(GxExtensionApi, DrainFlushesFirst) {
  GXSetNumTevStages(3);
  GXKestrelDrainFifo();
  EXPECT_EQ(fifo::size(), 0u);
  EXPECT_EQ(g.numTevStages, 3);
}

// Catches a queued viewport mode that is applied at once, or an older one
// that survives a newer request.
TEST_F(GxExtensionApi, ViewportModeTakesEffectAtTheNextUpdate) {
  g.viewportMode = kestrel::gx::Native;
  GXKestrelSetViewportMode(kestrel::gx::Stretch);
  GXKestrelSetViewportMode(kestrel::gx::Fit);
  EXPECT_EQ(g.viewportMode, kestrel::gx::Native);
  kestrel::gx::apply_viewport_mode();
  EXPECT_EQ(g.viewportMode, kestrel::gx::Fit);
  g.viewportMode = kestrel::gx::Native;
  kestrel::gx::apply_viewport_mode();
  EXPECT_EQ(g.viewportMode, kestrel::gx::Native);
}

// Catches readback front ends that report success or leave stale found flags
// while readback is unavailable.
TEST_F(GxExtensionApi, ReadbackUnavailableRefusesRequests) {
  const uint64_t handle = GXKestrelCreateReadback();
  const GXKestrelPeekItem peek = {1, 0, 0, 0};
  const GXKestrelCopyItem copy = {2, 0x1000};
  EXPECT_FALSE(GXKestrelPeekEfb(handle, &peek, 1));
  EXPECT_FALSE(GXKestrelReadbackCopy(handle, &copy, 1));
  uint32_t value = 0;
  GXKestrelReadItem item = {1, &value, 4, true};
  EXPECT_FALSE(GXKestrelReadResults(handle, &item, 1));
  EXPECT_FALSE(item.found);
  GXKestrelReleaseReadback(handle);
  EXPECT_TRUE(take().empty());
}

// Catches render-mode arithmetic that drifts from the console's.
TEST(GxRenderMode, OverscanAndXfbLines) {
  EXPECT_EQ(GXGetNumXfbLines(480, 1.0f), 480u);
  EXPECT_EQ(GXGetNumXfbLines(480, 1.33f), 640u);  // step 192: odd part 3 divides 480
  EXPECT_EQ(GXGetNumXfbLines(480, 1.25f), 602u);  // step 204: odd part 51 does not
  EXPECT_EQ(GXGetNumXfbLines(480, 2.0f), 959u);
  EXPECT_EQ(GXGetYScaleFactor(480, 480), 1.0f);
  EXPECT_EQ(GXGetYScaleFactor(240, 480), 2.0f);

  GXRenderModeObj mode{};
  mode.fbWidth = 640;
  mode.efbHeight = 480;
  mode.xfbHeight = 480;
  mode.viXOrigin = 40;
  mode.viWidth = 640;
  mode.viHeight = 480;
  mode.xFBmode = 1;
  GXAdjustForOverscan(&mode, &mode, 8, 16);
  EXPECT_EQ(mode.fbWidth, 624);
  EXPECT_EQ(mode.viWidth, 624);
  EXPECT_EQ(mode.viHeight, 448);
  EXPECT_EQ(mode.efbHeight, 448);
  EXPECT_EQ(mode.xfbHeight, 448);
  EXPECT_EQ(mode.viXOrigin, 48);
  EXPECT_EQ(mode.viYOrigin, 16);
  GXRenderModeObj field = mode;  // 448 XFB lines
  field.xFBmode = 0;              // without a full-frame XFB, one overscan band
  GXAdjustForOverscan(&field, &field, 0, 8);
  EXPECT_EQ(field.xfbHeight, 440);
  field.viTVmode = 2;
  GXAdjustForOverscan(&field, &field, 0, 8);
  EXPECT_EQ(field.xfbHeight, 424);
}

// Catches a division by zero (a trap, or undefined conversions) and searches
// that never end for values a game can pass: scales whose 9-bit step is 0, no
// EFB or XFB lines, and XFB heights the scaler cannot reach.
TEST(GxRenderMode, DegenerateScalesGiveDefinedResults) {
  const struct {
    uint16_t efb;
    float scale;
    uint32_t lines;
  } lineCases[] = {
      {480, 0.0f, 480}, {480, 0.5f, 480}, {480, -1.0f, 480}, {480, NAN, 480}, {480, INFINITY, 480},
      {480, 1e-30f, 480}, {0, 1.0f, 0}, {0, 0.0f, 0}, {1, 1.0f, 1},
  };
  for (const auto& c : lineCases) EXPECT_EQ(GXGetNumXfbLines(c.efb, c.scale), c.lines) << c.efb << " " << c.scale;
  EXPECT_EQ(GXGetYScaleFactor(0, 480), 1.0f);
  EXPECT_EQ(GXGetYScaleFactor(480, 0), 1.0f);
  EXPECT_EQ(GXGetYScaleFactor(0, 0), 1.0f);
  for (const auto& [efb, xfb] : {std::pair<uint16_t, uint16_t>{480, 240}, {1, 2}, {480, 2000}, {1, 65535}}) {
    const float scale = GXGetYScaleFactor(efb, xfb);
    EXPECT_TRUE(std::isfinite(scale) && scale > 0) << efb << " " << xfb << ": " << scale;
  }
}

}  // namespace
