// The widescreen and HUD rewriting of projection loads, checked on the bytes
// of real guest commands: projection words before and after.
#include <bit>
#include <cmath>
#include <map>
#include <string>

#include "runtime/main_loop_state.h"
#include "runtime/scheduler.h"
#include "runtime/scheduler_internal.h"
#include "tests/src/gx/bridge_fixture.h"

namespace qvtest {
namespace {

using gxtest::StreamBuilder;

uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
float asFloat(uint32_t w) { return std::bit_cast<float>(w); }

const std::vector<uint32_t> kOrtho = {f(1), 0, f(1), 0, f(-1), 0, 1};
const std::vector<uint32_t> kPerspective = {f(1.5f), f(0.1f), f(2.0f), 0, f(-1.0f), f(-2.0f), 0};

// A running guest thread whose back chain is the given return addresses,
// innermost first (the first is the link register).
class GuestStack {
 public:
  explicit GuestStack(const std::vector<uint32_t>& returns) {
    thread_.context = &ctx_;
    ctx_.lr = returns.empty() ? 0 : returns[0];
    uint32_t frame = kStack;
    ctx_.gpr[1] = frame;
    for (size_t i = 1; i < returns.size(); ++i) {
      const uint32_t next = frame + 0x40;
      guest::store32(frame, next);
      guest::store32(next + 4, returns[i]);
      frame = next;
    }
    guest::store32(frame, 0);
    sched::detail::setSelf(&thread_);
  }
  ~GuestStack() { sched::detail::setSelf(nullptr); }

 private:
  static constexpr uint32_t kStack = 0x80700000;
  sched::Thread thread_;
  guest::Ctx ctx_{};
};

class Hud : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    settings().crop_overscan = false;
    resetGameHooks({});
    store(StreamBuilder().position_only_format(0).xf(0, {f(1), 0, 0, 0, 0, f(1), 0, 0, 0, 0, f(1), f(-5)}));
    bridge().stream.clear();
  }
  void TearDown() override {
    gameViewAspect = 4.0f / 3.0f;
    resetGameHooks({});
    BridgeTest::TearDown();
  }
  // A quad covering x0..x1, y0..y1 in eye space (z -5 after the matrix).
  static void quad(float x0, float x1, float y0, float y1) {
    StreamBuilder b;
    b.u8(0x80).u16(4);
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) b.f32(x).f32(y).f32(0);
    store(b);
  }
  // The seven words of the nth projection load of the frame being built.
  static std::vector<uint32_t> projection(size_t nth) {
    const Bytes s = building();
    const size_t at = find(s, "xf 1020 7", nth);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < 7 && at < s.size(); ++i) words.push_back(guest::readBe32(&s[at + 5 + 4 * i]));
    return words;
  }
  static size_t projectionLoads() { return offsets(building(), "xf 1020").size(); }
};

std::vector<uint32_t> scaled(std::vector<uint32_t> p, float sx, float sy) {
  for (size_t i = 0; i < 4; ++i) {
    const float factor = i < 2 ? sx : sy;
    if (factor != 1) p[i] = f(asFloat(p[i]) * factor);
  }
  return p;
}

struct ScaleCase {
  const char* name;
  bool widescreen, menuFrame, cropOverscan;
  HudMode hud;
  float view, wideCamera;
  std::vector<uint32_t> in;
  float sx, sy;
};

// Catches the scene not widened by 4:3 over the view, a camera the wide
// camera widened being widened twice, the HUD stretched when it should keep
// 4:3, menu frames stretched beyond menu_max_aspect, and menu frames with
// the overscan cropped stretched in height as well (the crop already
// enlarges the picture).
class ProjectionScale : public Hud, public testing::WithParamInterface<ScaleCase> {};

TEST_P(ProjectionScale, LoadsCarryTheFactors) {
  const ScaleCase& c = GetParam();
  settings().widescreen = c.widescreen;
  settings().hud = c.hud;
  settings().crop_overscan = c.cropOverscan;
  gameViewAspect = c.view;
  wideCameraAspect = c.wideCamera;
  bridge().fullscreen2d = c.menuFrame;
  StreamBuilder in;
  in.xf(0x1020, c.in);
  store(in);
  const std::vector<uint32_t> out = projection(0);
  const std::vector<uint32_t> want = scaled(c.in, c.sx, c.sy);
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(asFloat(out[i]), asFloat(want[i]), 2e-4f) << "word " << i;
  if (c.sx == 1 && c.sy == 1) {
    EXPECT_EQ(building(), in.bytes);
  }
}

constexpr float k169 = 16.0f / 9.0f, k219 = 21.0f / 9.0f;
// The picture left by the crop: 628 x 436 of the game's 640 x 480.
constexpr float kCropAspect = (436.0f / 480.0f) / (628.0f / 640.0f);
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectionScale,
    testing::Values(
        ScaleCase{"WidescreenOff", false, false, false, kHudEdges, k169, 0, kPerspective, 1, 1},
        ScaleCase{"PerspectiveWidened", true, false, false, kHudEdges, k169, 0, kPerspective, 0.75f, 1},
        ScaleCase{"WideCameraAlreadyWidened", true, false, false, kHudEdges, k169, 2.0f / 1.5f, kPerspective, 1, 1},
        ScaleCase{"OrthographicStretchedHud", true, false, false, kHudStretched, k169, 0, kOrtho, 1, 1},
        ScaleCase{"OrthographicKeeps43", true, false, false, kHudEdges, k169, 0, kOrtho, 0.75f, 1},
        ScaleCase{"MenuIn219", true, true, false, kHudEdges, k219, 0, kOrtho, k169 / k219, 1.05f},
        ScaleCase{"MenuIn169", true, true, false, kHudEdges, k169, 0, kOrtho, 1, 1.05f},
        ScaleCase{"MenuIn219Cropped", true, true, true, kHudEdges, k219, 0, kOrtho, kCropAspect * k169 / k219, 1},
        ScaleCase{"MenuIn169Cropped", true, true, true, kHudEdges, k169, 0, kOrtho, kCropAspect, 1}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// HUD caller and callee frames of the game's HUD code.
constexpr uint32_t kCaller = 0x804315F8, kTopLeft = 0x80430AC0, kKeep = 0x80430720, kOwnBottom = 0x8046BAE4;

// Catches the wrong anchors or scale for a top-left element at hud_scale 80
// with edges, a second load for a run of the same element, and the
// widescreen projection not restored for the next draw outside the HUD.
TEST_F(Hud, ScaledElementsAnchorAtTheEdges) {
  settings().hud_scale = 80;
  gameViewAspect = k169;
  bridge().overlayLoaded = true;
  store(StreamBuilder().xf(0x1020, kOrtho));
  {
    GuestStack stack({0x80001000, kTopLeft, kCaller, 0x80002000});
    quad(-0.9f, -0.5f, 0.8f, 0.9f);
    quad(-0.9f, -0.5f, 0.6f, 0.7f);
  }
  ASSERT_EQ(projectionLoads(), 2u);
  const std::vector<uint32_t> p = projection(1);
  EXPECT_NEAR(asFloat(p[0]), 0.6f, 1e-5f);
  EXPECT_NEAR(asFloat(p[1]), -0.4f, 1e-5f);
  EXPECT_NEAR(asFloat(p[2]), 0.8f, 1e-5f);
  EXPECT_NEAR(asFloat(p[3]), 0.2f, 1e-5f);
  {
    GuestStack stack({0x80001000, 0x80003000});
    quad(-0.1f, 0.1f, -0.1f, 0.1f);
  }
  ASSERT_EQ(projectionLoads(), 3u);
  EXPECT_EQ(projection(2), scaled(kOrtho, 0.75f, 1));
  EXPECT_FALSE(bridge().hudProjectionActive);
}

// Catches an offscreen pass drawn under the projection widened for the
// window (its target has its own aspect), and the draws after it under the
// projection the game loaded for the pass, unwidened: at its begin the
// guest's projection comes again as loaded, at its end widened again.
TEST_F(Hud, OffscreenPassesLeaveTheProjectionUnwidened) {
  gameViewAspect = k169;
  const std::vector<uint32_t> own = {f(2), 0, f(2), 0, f(-1.0f), f(-2.0f), 0};
  store(StreamBuilder().xf(0x1020, kPerspective));
  beginOffscreen(32, 16);
  store(StreamBuilder().xf(0x1020, own));
  endOffscreen();
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  EXPECT_EQ(describe(building()), (std::vector<std::string>{"xf 1020 7", "ext 0039", "xf 1020 7", "xf 1020 7",
                                                            "ext 003a", "xf 1020 7", "draw 80 4"}));
  EXPECT_EQ(projection(0), scaled(kPerspective, 0.75f, 1));
  EXPECT_EQ(projection(1), kPerspective);
  EXPECT_EQ(projection(2), own);
  EXPECT_EQ(projection(3), scaled(own, 0.75f, 1));
}

// Catches a projection kept from one frame drawn the next under the last
// frame's widening: here the frame after a course frame is a menu frame,
// stretched by its own factors though the game loads no projection in it.
TEST_F(Hud, KeptProjectionFollowsTheNextFramesWidening) {
  gameViewAspect = k219;
  settings().stretch_menus = false;
  const auto expectLoaded = [](float sx, float sy) {
    ASSERT_EQ(projectionLoads(), 1u);
    const std::vector<uint32_t> out = projection(0), want = scaled(kOrtho, sx, sy);
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(asFloat(out[i]), asFloat(want[i]), 2e-4f) << "word " << i;
  };
  store(StreamBuilder().xf(0x1020, kOrtho));
  expectLoaded(4.0f / 3.0f / k219, 1);
  endFrame();
  settings().stretch_menus = true;  // taken at a frame's end
  endFrame();
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  expectLoaded(k169 / k219, 1.05f);
  endFrame();
  EXPECT_EQ(projectionLoads(), 0u);  // the same rules: nothing to load again
}

// Catches a projection made up by a pass before the game loaded one: the
// bridge widens only what the game loads, so a pass in a frame without a
// projection adds nothing of its own.
TEST_F(Hud, PassBeforeAnyProjectionAddsNone) {
  gameViewAspect = k169;
  beginOffscreen(32, 16);
  endOffscreen();
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  EXPECT_EQ(describe(building()), (std::vector<std::string>{"ext 0039", "ext 003a", "draw 80 4"}));
}

// Catches hidden elements left on screen (keep rows and unknown callees of
// the HUD caller included) and ordinary draws moved with them.
TEST_F(Hud, HiddenHudMovesOffScreen) {
  settings().hide_hud = true;
  gameViewAspect = k169;
  bridge().overlayLoaded = true;
  store(StreamBuilder().xf(0x1020, kOrtho));
  for (const std::vector<uint32_t>& frames :
       {std::vector<uint32_t>{0x80001000, kKeep, kCaller}, {0x80001000, 0x80001234, kCaller}, {0x80001000, kOwnBottom}}) {
    bridge().stream.clear();
    bridge().hudProjectionActive = false;
    GuestStack stack(frames);
    quad(-0.5f, 0.5f, -0.5f, 0.5f);
    ASSERT_EQ(projectionLoads(), 1u) << std::hex << frames[1];
    const std::vector<uint32_t> p = projection(0);
    EXPECT_EQ(p[0], kOrtho[0]);
    EXPECT_EQ(asFloat(p[1]), 10.0f);
  }
  bridge().stream.clear();
  GuestStack outside({0x80001000, 0x80005000, 0x80006000});
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  ASSERT_EQ(projectionLoads(), 1u);  // the restore
  EXPECT_EQ(projection(0), scaled(kOrtho, 0.75f, 1));
}

// Catches HUD transforms made without widescreen or outside a course.
TEST_F(Hud, NoTransformWithoutWidescreenOrCourse) {
  gameViewAspect = k169;
  for (bool course : {false, true}) {
    settings().widescreen = course ? false : true;
    settings().hud_scale = course ? 100 : 80;
    bridge().overlayLoaded = course;
    bridge().stream.clear();
    store(StreamBuilder().xf(0x1020, kOrtho));
    GuestStack stack({0x80001000, kTopLeft, kCaller});
    quad(-0.9f, -0.5f, 0.8f, 0.9f);
    EXPECT_EQ(projectionLoads(), 1u) << "course " << course;
    EXPECT_EQ(projection(0), course ? kOrtho : scaled(kOrtho, 0.75f, 1));
  }
}

// Catches a picture drawn in bands (top, bottom, sides of one texture) not
// stretched to the window once its top and bottom were seen.
TEST_F(Hud, BandedPicturesBecomeFullScreen) {
  gameViewAspect = k169;
  bridge().overlayLoaded = true;
  constexpr uint32_t kPicture = 0x00400000;
  store(StreamBuilder().bp(0x28, 0x40).bp(0x88, 63 | 63 << 10).bp(0x94, kPicture >> 5).xf(0x1020, kOrtho));
  quad(-1, 1, 0.5f, 1);  // top band
  quad(-1, 1, -1, 0.4f);  // bottom band
  EXPECT_EQ(bridge().splitParts[kPicture], 3u);
  EXPECT_EQ(projectionLoads(), 1u);
  quad(-1, -0.5f, -1, 1);  // left band: full-screen
  ASSERT_EQ(projectionLoads(), 3u);
  EXPECT_EQ(projection(1), scaled(kOrtho, 1, 1));
  EXPECT_EQ(projection(2), scaled(kOrtho, 0.75f, 1));
  const Bytes s = building();
  EXPECT_LT(find(s, "xf 1020", 1), find(s, "draw 80", 2));
  EXPECT_GT(find(s, "xf 1020", 2), find(s, "draw 80", 2));
  quad(0.5f, 1, -1, 1);  // right band: all four seen
  EXPECT_EQ(bridge().splitPictures.count(kPicture), 1u);
}

// Catches a captured frame shown again (a texture that is a whole-screen EFB
// copy) squeezed with the HUD instead of filling the window, and a smaller
// copy taken for one.
TEST_F(Hud, CapturedFramesFillTheWindow) {
  gameViewAspect = k169;
  bridge().overlayLoaded = true;
  constexpr uint32_t kCapture = 0x00400000, kSmall = 0x00600000;
  store(StreamBuilder()
            .bp(0x4A, 639 | 479 << 10).bp(0x4B, kCapture >> 5).bp(0x52, 0)
            .bp(0x4A, 63 | 63 << 10).bp(0x4B, kSmall >> 5).bp(0x52, 0)
            .bp(0x28, 0x40).bp(0x88, 639 | 479 << 10).bp(0x94, kCapture >> 5)
            .xf(0x1020, kOrtho));
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  EXPECT_TRUE(bridge().captureSeen);
  ASSERT_EQ(projectionLoads(), 3u);
  EXPECT_EQ(projection(1), kOrtho);
  EXPECT_EQ(projection(2), scaled(kOrtho, 0.75f, 1));
  bridge().captureSeen = false;
  store(StreamBuilder().bp(0x88, 63 | 63 << 10).bp(0x94, kSmall >> 5));
  quad(-0.5f, 0.5f, -0.5f, 0.5f);
  EXPECT_FALSE(bridge().captureSeen);
  EXPECT_EQ(projectionLoads(), 3u);
}

// Catches glyphs of one text line split into groups, or a glyph further
// along merged with them: each group gets its own transform, so the frame
// shows one transform for the pair and another for the lone glyph.
TEST_F(Hud, LegacyGroupsGlyphsOfOneLine) {
  gxbridge::Switches s;
  s.hudLegacy = true;
  gxbridge::setSwitches(s);
  settings().hud_scale = 80;
  gameViewAspect = k169;
  bridge().overlayLoaded = true;
  recordWideScreenPoint(10, 10);
  store(StreamBuilder().bp(0x20, 342 << 12 | 342).bp(0x21, (342 + 639) << 12 | (342 + 479)));  // no scissor
  store(StreamBuilder().xf(0x1020, kPerspective));
  quad(-0.1f, 0.1f, -0.1f, 0.1f);  // the 3D scene
  store(StreamBuilder().xf(0x1020, kOrtho));
  constexpr float kHeight = 0.033f, kWidth = 0.02f;
  quad(0.5f, 0.5f + kWidth, 0.5f, 0.5f + kHeight);
  quad(0.524f, 0.524f + kWidth, 0.5f, 0.5f + kHeight);
  quad(0.744f, 0.744f + kWidth, 0.5f, 0.5f + kHeight);
  ASSERT_EQ(bridge().hudDrawRecords(), 3u);
  const Bytes frame = endFrame();
  const std::vector<size_t> loads = offsets(frame, "xf 1020");
  const std::vector<size_t> draws = offsets(frame, "draw 80");
  ASSERT_EQ(draws.size(), 4u);
  // Scene, HUD, then transform A, glyph, glyph, restore, transform B, glyph, restore.
  ASSERT_EQ(loads.size(), 6u);
  EXPECT_TRUE(loads[2] < draws[1] && draws[2] < loads[3] && loads[3] < loads[4] && loads[4] < draws[3] &&
              draws[3] < loads[5]);
  const auto word = [&](size_t load, size_t i) { return asFloat(guest::readBe32(&frame[load + 5 + 4 * i])); };
  EXPECT_NEAR(word(loads[2], 0), 0.6f, 1e-5f);
  EXPECT_NE(word(loads[2], 1), word(loads[4], 1));
  EXPECT_NEAR(word(loads[3], 0), 0.75f, 1e-5f);
}

// Catches the HUD switches read against their documented forms.
TEST(HudSwitches, ReadAsDocumented) {
  const auto read = [](std::map<std::string, std::string> env) {
    return gxbridge::readSwitches([env](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  const gxbridge::Switches none = read({});
  EXPECT_TRUE(none.wsFixes && none.wsCapture && !none.hudLegacy && !none.hudLog);
  EXPECT_EQ(none.hudGap, 0.006f);
  const gxbridge::Switches set = read({{"PSQT_WS_FIXES", "0"}, {"PSQT_WS_CAPTURE", "2"}, {"PSQT_HUD_LEGACY", ""},
                                       {"PSQT_HUD_LOG", "5,100"}, {"PSQT_HUD_TALL", "0.9"}});
  EXPECT_FALSE(set.wsFixes);
  EXPECT_TRUE(set.wsCapture && set.hudLegacy && set.hudLog);
  EXPECT_EQ(set.hudLogEvery, 5u);
  EXPECT_EQ(set.hudLogFrom, 100u);
  EXPECT_EQ(set.hudTall, 0.9f);
  EXPECT_EQ(read({{"PSQT_HUD_LOG", "0"}}).hudLogEvery, 1u);
}

}  // namespace
}  // namespace qvtest
