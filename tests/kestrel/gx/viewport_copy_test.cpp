// Viewport and scissor mapped to the render target in the viewport modes, and
// EFB copies sized, keyed and recorded with their clears: host GX API calls
// decoded against a pass of a chosen size, the recorder replaced by the
// recording double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_frame.h"
#include "gx_api_fixture.h"
#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gx/efb_copy.h"
#include "kestrel/gx/viewport.h"
#include "kestrel/gx/viewport_push.h"

namespace {

using namespace kestrel::gx;

class ViewportCopyTest : public gxtest::GxApiTest {
 protected:
  gxtest::FakeFrame frame;

  void SetUp() override {
    GxApiTest::SetUp();
    frame.open(1920, 1440);  // three times the 640 x 480 EFB
    GXSetScissorBoxOffset(0, 0);  // GXInit's bytes were never decoded
    GXSetScissor(0, 0, 640, 480);
    take_and_decode();
    recorder.clear();
  }
  void TearDown() override {
    frame.close();
    GxApiTest::TearDown();
  }
  // The recorder lines since the last call.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines = recorder.events();
    recorder.clear();
    return lines;
  }
};

// Catches a missing scale, the depth range scaled, or Native mode scaling.
TEST_F(ViewportCopyTest, ViewportScalesToTheTarget) {
  GXSetViewport(10, 20, 300, 200, 0, 1);
  take_and_decode();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"viewport 30 60 900 600 0 1"}));
  EXPECT_EQ(g.scaledViewport.width, 900);
  EXPECT_EQ(g.viewport.width, 300);

  g.viewportMode = Native;
  GXSetViewport(10, 20, 300, 100, 0, 1);
  take_and_decode();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"viewport 10 20 300 100 0 1"}));
}

// Catches scissors that miss a touched target pixel, leave the target, or
// scale when a size is unknown.
TEST_F(ViewportCopyTest, ScissorCoversEveryTouchedPixelInsideTheTarget) {
  const std::pair<Scissor, Scissor> cases[] = {
      {{0, 0, 640, 480}, {0, 0, 1920, 1440}},
      {{1, 1, 1, 1}, {3, 3, 3, 3}},
      {{600, 400, 100, 100}, {1800, 1200, 120, 240}},
      {{-10, 0, 5, 5}, {0, 0, 0, 15}},
  };
  for (const auto& [logical, mapped] : cases) {
    const Scissor s = scale_scissor(logical);
    EXPECT_EQ(std::vector<int32_t>({s.x, s.y, s.width, s.height}),
              std::vector<int32_t>({mapped.x, mapped.y, mapped.width, mapped.height}))
        << logical.x << " " << logical.y << " " << logical.width << " " << logical.height;
  }
  GXSetScissor(1, 1, 1, 1);  // two registers: the last write completes the rectangle
  take_and_decode();
  EXPECT_EQ(recorded().back(), "scissor 3 3 3 3");
  EXPECT_EQ(g.scissor.x, 1);

  frame.close();  // no pass and no window: no target size
  const Scissor unchanged = scale_scissor({1, 2, 3, 4});
  EXPECT_EQ(unchanged.x + unchanged.y + unchanged.width + unchanged.height, 10);
  EXPECT_EQ(scale_viewport({1, 2, 3, 4, 0, 1}).width, 3);
}

// Catches a z-freeze plane left stale: y and the depth range feed it too.
TEST_F(ViewportCopyTest, AnyLogicalViewportChangeDirtiesTheUniforms) {
  set_viewport({0, 0, 640, 480, 0, 1});
  g.dirty = 0;
  set_viewport({0, 0, 640, 480, 0, 1});
  EXPECT_EQ(g.dirty, 0);
  set_viewport({0, 9, 640, 480, 0, 1});
  EXPECT_EQ(g.dirty, kDirtyUniforms);
  g.dirty = 0;
  set_viewport({0, 9, 640, 480, 0, 0.5f});
  EXPECT_EQ(g.dirty, kDirtyUniforms);
  g.dirty = 0;
  push_viewport({0, 27, 1920, 1440, 0, 1});  // only the mapped y: no uniform reads it
  EXPECT_EQ(g.dirty, 0);
}

// Catches copy keys at the GX size, rounding that reaches 0, and rectangles
// that are not mapped like scissors.
TEST_F(ViewportCopyTest, CopiesAreSizedInTargetPixels) {
  EXPECT_EQ(scaleCopySize(320, 240).width, 960u);
  EXPECT_EQ(scaleCopySize(320, 240).height, 720u);
  EXPECT_EQ(scaleCopySize(1, 1).width, 3u);
  frame.pass().colorAttachments[0].size = {64, 48, 1};  // a tenth of the EFB
  EXPECT_EQ(scaleCopySize(4, 4).width, 1u);             // 0.4 rounds to 0: 1
  frame.pass().colorAttachments[0].size = {0, 48, 1};
  EXPECT_EQ(scaleCopySize(320, 240).width, 320u);
  frame.pass().colorAttachments[0].size = {1920, 1440, 1};

  static uint8_t destination[64];
  GXSetTexCopySrc(10, 20, 320, 240);
  GXSetTexCopyDst(320, 240, 6, false);
  GXCopyTex(destination, false);
  take_and_decode();
  EXPECT_EQ(recorded(), (std::vector<std::string>{
                            "efb_copy texture=false rect 30 60 960 720 clear 000 color 0 0 0 1 depth 0 fmt 6 efb 0"}));
  const CopyDestination* entry = find_copy_destination(reinterpret_cast<uintptr_t>(destination));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->info.key.width, 960u);
  EXPECT_EQ(entry->info.copyWidth, 320u);  // the GX size, for binding and readback
  EXPECT_EQ(entry->info.copyHeight, 240u);

  g.viewportMode = Native;
  GXSetTexCopySrc(0, 0, 640, 480);
  GXSetTexCopyDst(640, 480, 6, false);
  GXCopyTex(destination, false);
  take_and_decode();
  EXPECT_EQ(recorded(), (std::vector<std::string>{
                            "efb_copy texture=false rect 0 0 640 480 clear 000 color 0 0 0 1 depth 0 fmt 6 efb 0"}));
  EXPECT_EQ(entry->info.key.width, 640u);
}

// Catches alpha cleared in an EFB without alpha, clears ignoring the update
// masks, and depth not reversed.
TEST_F(ViewportCopyTest, CopyClearsFollowTheUpdateMasksAndReverseDepth) {
  static uint8_t destination[64];
  GXSetCopyClear({255, 0, 0, 128}, 0);
  GXSetTexCopySrc(0, 0, 8, 8);
  GXSetTexCopyDst(8, 8, 6, false);
  GXCopyTex(destination, true);
  take_and_decode();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"efb_copy texture=false rect 0 0 24 24 clear 101 color 1 0 0 "
                                                  "0.5019608 depth 1 fmt 6 efb 0"}));

  GXSetPixelFmt(1, 0);  // RGBA6: the EFB has alpha
  GXSetCopyClear({0, 0, 0, 0}, 0xFFFFFF);
  GXSetZMode(true, 3, false);
  GXCopyTex(destination, true);
  take_and_decode();
  const std::vector<std::string> lines = recorded();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("clear 110 color 0 0 0 0 depth 0 fmt 6 efb 1"), std::string::npos) << lines[0];
}

}  // namespace
