// Frame interpolation on small recorded frames: a camera looking at a row of
// still posts and at objects that move on their own, recorded as the bridge
// records them (the stream's XF loads and their metadata), two frames at a
// time.
#include "gx/frame_interpolation.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "kestrel/gx/gx_state.h"
#include "replay.h"
#include "runtime/code_regions.h"
#include "runtime/main_loop_state.h"
#include "tests/support/gx_stream_builder.h"

namespace {

using Affine = std::array<float, 12>;

constexpr float kDegree = 0.017453292f;
constexpr float kCot = 1.7320508f;  // 60 degrees high

Affine turnY(float angle, float x = 0, float y = 0, float z = 0) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, s, x, 0, 1, 0, y, -s, 0, c, z};
}
Affine moved(float x, float y, float z) { return turnY(0, x, y, z); }
Affine times(const Affine& a, const Affine& b) {
  Affine out;
  multiplyAffine(a.data(), b.data(), out.data());
  return out;
}
Affine of(const float* m) {
  Affine out;
  std::copy(m, m + 12, out.begin());
  return out;
}
Affine inverse(const Affine& m) {
  Affine out{};
  EXPECT_TRUE(invertAffine(m.data(), out.data()));
  return out;
}

// A thing in the world: its draw key and its placement this frame.
struct Thing {
  uint64_t key;
  Affine world;
};

// Still posts scattered ahead of the camera.
std::vector<Thing> posts(int count) {
  std::vector<Thing> out;
  for (int k = 0; k < count; ++k)
    out.push_back({100u + k, turnY(0.3f * k, 3.0f * std::sin(0.7f * k), -1, -10 - (k % 3))});
  return out;
}

struct Frame {
  FrameStream stream;
  FrameMeta meta;
};

// A frame as the bridge records it: the perspective projection (its field
// of view scaled by `zoom`), then each thing's view matrix (camera · world)
// loaded into a position matrix, the same rows taken again after ten.
Frame record(uint32_t number, const Affine& camera, const std::vector<Thing>& things, float zoom = 1) {
  Frame f;
  gxtest::StreamBuilder b;
  ProjectionLoad p{};
  const float projection[7] = {kCot * 0.75f * zoom, 0, kCot * zoom, 0, -0.0101f, -1.0101f, 0};
  for (int i = 0; i < 7; ++i) p.words[i] = i == 6 ? 0 : std::bit_cast<uint32_t>(projection[i]);
  p.streamOffset = static_cast<uint32_t>(b.bytes.size() + 5);
  p.use = kDrawnToMainTarget;
  b.xf(0x1020, std::vector<uint32_t>(p.words, p.words + 7));
  f.meta.projectionLoads.push_back(p);
  f.meta.lastProjectionLoad = 0;
  for (size_t k = 0; k < things.size(); ++k) {
    const Affine view = times(camera, things[k].world);
    MatrixLoad load{};
    load.streamOffset = static_cast<uint32_t>(b.bytes.size() + 5);
    load.slot = static_cast<uint8_t>(3 * (k % 10));
    load.flags = 1 | 4;
    load.drawHash = things[k].key;
    load.drawHash2 = things[k].key ^ 0xABCDu;
    std::vector<uint32_t> words;
    for (int i = 0; i < 12; ++i) {
      load.words[i] = std::bit_cast<uint32_t>(view[i]);
      load.current[i] = view[i];
      words.push_back(load.words[i]);
    }
    b.xf(static_cast<uint16_t>(4 * load.slot), words);
    b.u8(0x00);  // a draw would sit here
    for (int row = 0; row < 3; ++row) f.meta.matrixRowLoad[load.slot + row] = static_cast<int16_t>(k);
    f.meta.matrixLoads.push_back(load);
  }
  f.meta.frameNumber = number;
  f.meta.eligible = 1;
  f.stream = std::move(b.bytes);
  return f;
}

float wordAt(const FrameStream& s, size_t at) {
  return std::bit_cast<float>(uint32_t{s[at]} << 24 | uint32_t{s[at + 1]} << 16 | uint32_t{s[at + 2]} << 8 | s[at + 3]);
}

struct AnalysisCase {
  const char* name;
  uint32_t previousNumber, currentNumber;
  Affine previousCamera, currentCamera;
  int stillPosts;
  int movers;  // each moving its own way
  float zoom;  // the current frame's field of view against the previous one
  bool prepared;
  uint32_t InterpolationStats::*counted;
};

std::vector<Thing> scene(int stillPosts, int movers, uint32_t frame) {
  std::vector<Thing> things = posts(stillPosts);
  for (int m = 0; m < movers; ++m)
    things.push_back({500u + m, times(moved(0.4f * (m + 1) * frame, 0.1f * m * frame, 0), turnY(0.2f * m, 0, 0, -8))});
  return things;
}

const Affine kStill = moved(0, 0, 0);

class FrameInterpolationAnalysis : public testing::TestWithParam<AnalysisCase> {};

// Catches frames interpolated that must be shown as they came (not
// consecutive, a zoom or a camera jump, too few agreeing posts) and frames
// refused that are fine, each counted under its reason.
TEST_P(FrameInterpolationAnalysis, DecidesAndCounts) {
  const AnalysisCase& c = GetParam();
  const Frame previous = record(c.previousNumber, c.previousCamera, scene(c.stillPosts, c.movers, 0));
  Frame current = record(c.currentNumber, c.currentCamera, scene(c.stillPosts, c.movers, 1), c.zoom);
  InterpolationStats stats;
  EXPECT_EQ(analyzeInterpolation(previous.meta, current.meta, true, &stats), c.prepared);
  EXPECT_EQ(current.meta.prepared, c.prepared ? 1 : 0);
  EXPECT_EQ(stats.frames, 1u);
  EXPECT_EQ(stats.*c.counted, 1u);
  EXPECT_EQ(stats.interpolated + stats.cuts + stats.noConsensus + stats.ineligible, 1u);
  if (!c.prepared) {
    EXPECT_TRUE(current.meta.restoreTail.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInterpolationAnalysis,
    testing::Values(
        AnalysisCase{"Consecutive", 10, 11, kStill, turnY(2 * kDegree), 8, 1, 1, true,
                     &InterpolationStats::interpolated},
        AnalysisCase{"NotConsecutive", 10, 12, kStill, turnY(2 * kDegree), 8, 1, 1, false,
                     &InterpolationStats::ineligible},
        AnalysisCase{"ZoomOf10Percent", 10, 11, kStill, kStill, 8, 0, 1 / 1.10f, true,
                     &InterpolationStats::interpolated},
        AnalysisCase{"ZoomOf16Percent", 10, 11, kStill, kStill, 8, 0, 1 / 1.16f, false, &InterpolationStats::cuts},
        AnalysisCase{"ZoomOutOf20Percent", 10, 11, kStill, kStill, 8, 0, 1.2f, false, &InterpolationStats::cuts},
        AnalysisCase{"FourPairsAllAgree", 10, 11, kStill, turnY(kDegree), 4, 0, 1, false,
                     &InterpolationStats::noConsensus},
        AnalysisCase{"FivePostsOfSix", 10, 11, kStill, turnY(kDegree), 5, 1, 1, false,
                     &InterpolationStats::noConsensus},
        AnalysisCase{"SixPosts", 10, 11, kStill, turnY(kDegree), 6, 1, 1, true, &InterpolationStats::interpolated},
        AnalysisCase{"TenPostsOfForty", 10, 11, kStill, turnY(kDegree), 10, 30, 1, true,
                     &InterpolationStats::interpolated},
        AnalysisCase{"NinePostsOfForty", 10, 11, kStill, turnY(kDegree), 9, 31, 1, false,
                     &InterpolationStats::noConsensus},
        AnalysisCase{"Turn20Degrees", 10, 11, kStill, turnY(20 * kDegree), 8, 0, 1, true,
                     &InterpolationStats::interpolated},
        AnalysisCase{"Turn30Degrees", 10, 11, kStill, turnY(30 * kDegree), 8, 0, 1, false, &InterpolationStats::cuts},
        AnalysisCase{"StepOfHalfTheDepth", 10, 11, kStill, moved(5, 0, 0), 8, 0, 1, false, &InterpolationStats::cuts},
        AnalysisCase{"StepOfATenthOfTheDepth", 10, 11, kStill, moved(1, 0, 0), 8, 0, 1, true,
                     &InterpolationStats::interpolated}),
    [](const testing::TestParamInfo<AnalysisCase>& info) { return std::string(info.param.name); });

struct ProjectionWordCase {
  const char* name;
  bool inPrevious;  // else in the new frame
  int word;         // P0 to P5
  float value;      // what the word becomes
  bool prepared;
};

class FrameInterpolationProjection : public testing::TestWithParam<ProjectionWordCase> {};

// Catches a zoom of the height alone taken for no zoom, and a projection word
// that is no number (NaN fails every comparison) passed on to the in-between
// presents: such a frame is a cut, shown once as it came.
TEST_P(FrameInterpolationProjection, CutsOrInterpolates) {
  const ProjectionWordCase& c = GetParam();
  Frame previous = record(10, kStill, posts(8));
  Frame current = record(11, turnY(kDegree), posts(8));
  ProjectionLoad& p = (c.inPrevious ? previous : current).meta.projectionLoads[0];
  p.words[c.word] = std::bit_cast<uint32_t>(c.value);
  InterpolationStats stats;
  EXPECT_EQ(analyzeInterpolation(previous.meta, current.meta, true, &stats), c.prepared);
  EXPECT_EQ(stats.cuts, c.prepared ? 0u : 1u);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInfinity = std::numeric_limits<float>::infinity();
INSTANTIATE_TEST_SUITE_P(
    Words, FrameInterpolationProjection,
    testing::Values(ProjectionWordCase{"HeightZoomOf10Percent", false, 2, kCot / 1.10f, true},
                    ProjectionWordCase{"HeightZoomOf16Percent", false, 2, kCot / 1.16f, false},
                    ProjectionWordCase{"P0NaNBefore", true, 0, kNaN, false},
                    ProjectionWordCase{"P1InfiniteBefore", true, 1, kInfinity, false},
                    ProjectionWordCase{"P2NaNNow", false, 2, kNaN, false},
                    ProjectionWordCase{"P3NaNNow", false, 3, kNaN, false},
                    ProjectionWordCase{"P4NaNBefore", true, 4, kNaN, false},
                    ProjectionWordCase{"P5MinusInfinityNow", false, 5, -kInfinity, false}),
    [](const testing::TestParamInfo<ProjectionWordCase>& info) { return std::string(info.param.name); });

// Catches an in-between projection word that overflows from two finite ones
// (3e38 to -3e38 passes through -inf on the way): such a frame is a cut; a
// span the floats can hold is not.
TEST(FrameInterpolation, AnInBetweenProjectionWordBeyondTheFloatsIsACut) {
  for (const float far : {3e38f, 1e38f}) {
    SCOPED_TRACE(far);
    Frame previous = record(10, kStill, posts(8));
    Frame current = record(11, turnY(kDegree), posts(8));
    previous.meta.projectionLoads[0].words[4] = std::bit_cast<uint32_t>(far);
    current.meta.projectionLoads[0].words[4] = std::bit_cast<uint32_t>(-far);
    InterpolationStats stats;
    EXPECT_EQ(analyzeInterpolation(previous.meta, current.meta, true, &stats), far < 2e38f);
    EXPECT_EQ(stats.cuts, far < 2e38f ? 0u : 1u);
  }
}

// Catches the object-match limits misread: a thing found again under its key
// moves on its own only while its previous placement lies within 12 degrees
// and 0.15 of its distance of where the camera alone would put it; beyond
// either it moves with the camera.
TEST(FrameInterpolation, ObjectsMatchWithin12DegreesAndAFractionOf015) {
  struct Case {
    float turn, step;  // of the object's previous placement against its new one (distance 10)
    bool matched;
  };
  for (const Case& c : {Case{11.5f * kDegree, 0, true}, Case{12.5f * kDegree, 0, false}, Case{0, 1.4f, true},
                        Case{0, 1.6f, false}}) {
    SCOPED_TRACE(std::to_string(c.turn / kDegree) + " degrees, step " + std::to_string(c.step));
    std::vector<Thing> before = posts(8), after = posts(8);
    before.push_back({900, turnY(c.turn, c.step, 0, -10)});
    after.push_back({900, moved(0, 0, -10)});
    const Frame previous = record(10, kStill, before);
    Frame current = record(11, kStill, after);
    ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
    const MatrixLoad& object = current.meta.matrixLoads[8];
    EXPECT_EQ(object.interpStatus, c.matched ? 1 : 2);
    const Affine motion = c.matched ? times(before[8].world, inverse(after[8].world)) : kStill;
    for (int e = 0; e < 12; ++e) EXPECT_NEAR(object.aux[e], motion[e], 1e-4) << "entry " << e;
  }
}

// Catches a projection word that is no number in one guest frame reaching
// the next frame's in-between presents. The guest draws still posts through
// the write-gather pipe and the bridge records its frames as the main loop
// takes them; the first frame's P0 is NaN (a game dividing by zero), the
// second's 1.29904: the second is a cut, so its halfway present keeps its
// own projection.
class InterpolatedGuestFrames : public qvtest::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    settings().widescreen = false;  // projections pass as the guest loads them
    guest::CodeRegion course;
    course.base = 0x80400000;
    course.size = 0x1000;
    std::strcpy(course.name, "CLV");  // frames on the course may be interpolated
    guest::addCodeRegion(course);
    gxbridge::setInterpolating(true);
    store(gxtest::StreamBuilder().position_only_format(0));
    endFrame();  // the setting is taken at a frame's end
  }
  void TearDown() override {
    gxbridge::setInterpolating(false);
    guest::removeCodeRegion(0x80400000);
    BridgeTest::TearDown();
  }
  // One guest frame: the projection, then each post's view matrix in rows
  // 0-2 and a draw of its points (a post's count of points is its key).
  void drawFrame(const std::vector<uint32_t>& projection, const Affine& camera) {
    gxtest::StreamBuilder b;
    b.xf(0x1020, projection);
    const std::vector<Thing> things = posts(8);
    for (size_t k = 0; k < things.size(); ++k) {
      const Affine view = times(camera, things[k].world);
      std::vector<uint32_t> words;
      for (float v : view) words.push_back(std::bit_cast<uint32_t>(v));
      b.xf(0, words);
      b.draw(0xB8, 0, static_cast<uint16_t>(k + 1), std::vector<uint8_t>(12 * (k + 1), 0));
    }
    store(b);
    endFrame();
  }
};

TEST_F(InterpolatedGuestFrames, NaNProjectionIsACut) {
  const auto projection = [](float p0) {
    return std::vector<uint32_t>{std::bit_cast<uint32_t>(p0), 0, std::bit_cast<uint32_t>(kCot), 0,
                                 std::bit_cast<uint32_t>(-0.0101f), std::bit_cast<uint32_t>(-1.0101f), 0};
  };
  for (const float before : {kCot * 0.75f, kNaN}) {
    SCOPED_TRACE(before);
    drawFrame(projection(before), kStill);
    FrameMeta previous;
    previous.swap(meta);
    drawFrame(projection(kCot * 0.75f), turnY(kDegree));
    ASSERT_EQ(previous.eligible, 1);
    ASSERT_EQ(meta.eligible, 1);
    ASSERT_EQ(meta.projectionLoads.size(), 1u);
    const bool prepared = analyzeInterpolation(previous, meta, true, nullptr);
    EXPECT_EQ(prepared, !std::isnan(before));  // a good pair is interpolated: the frames are fit for it
    applyInterpolation(stream, meta, 0.5f);
    EXPECT_EQ(wordAt(stream, meta.projectionLoads[0].streamOffset), kCot * 0.75f);
    restoreInterpolation(stream, meta);
  }
}

// Catches interpolation steered by an offscreen pass drawn before the main
// projection, as the sample game draws its offscreen object: the cut test
// taking the pass's own projection (a zoom of the main camera missed) or the
// bridge's re-load of the last frame's projection at the pass's start (the
// zoom missed, then a cut one frame late); in the in-between presents, the
// pass's matrix or projection moved with the main camera (also a pass drawn
// after the main draws under their projection), or the main camera's zoom
// not part way (its draws are under the projection the bridge widened again
// after the pass's small viewport, not under the game's load).
struct PassCase {
  const char* name;
  float aspect;    // of the game view
  bool hud;        // the frame ends with an orthographic HUD, as the sample's do
  bool passFirst;  // else the pass comes after the main draws, under their projection
};

class FrameInterpolationPasses : public InterpolatedGuestFrames, public testing::WithParamInterface<PassCase> {
 protected:
  void SetUp() override {
    InterpolatedGuestFrames::SetUp();
    settings().widescreen = true;
    gameViewAspect = GetParam().aspect;
  }
  void TearDown() override {
    gameViewAspect = 4.0f / 3.0f;
    InterpolatedGuestFrames::TearDown();
  }
  static std::vector<uint32_t> words(const std::vector<float>& values) {
    std::vector<uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
    return out;
  }
  static void useRow(gxtest::StreamBuilder& b, uint32_t row) { b.cp(0x30, row).xf(0x1018, {row}); }
  // One guest frame in the sample's order: the pass (its viewport, its own
  // projection, the object 2 units ahead in row 3, a draw), then the main
  // projection (`zoom` times the field of view's cotangent), the screen's
  // viewport and the posts seen by `camera`; then, with a HUD, an
  // orthographic projection and a draw. Without `passFirst` the pass, with
  // no projection of its own, follows the posts. The previous frame's
  // metadata is left in `previous`.
  void drawPassFrame(const Affine& camera, float zoom) {
    previous.swap(meta);
    if (GetParam().passFirst) drawPass(true);
    gxtest::StreamBuilder b;
    b.xf(0x1020, words({kCot * 0.75f * zoom, 0, kCot * zoom, 0, -0.0101f, -1.0101f, 0}));
    b.xf(0x101A, words({320, -240, 16777215, 662, 582, 16777215}));
    useRow(b, 0);
    const std::vector<Thing> things = posts(8);
    for (size_t k = 0; k < things.size(); ++k) {
      const Affine view = times(camera, things[k].world);
      b.xf(0, words(std::vector<float>(view.begin(), view.end())));
      b.draw(0xB8, 0, static_cast<uint16_t>(k + 1), std::vector<uint8_t>(12 * (k + 1), 0));
    }
    store(b);
    b.bytes.clear();
    if (!GetParam().passFirst) drawPass(false);
    if (GetParam().hud) {
      std::vector<uint32_t> orthographic = words({2.0f / 640, -1, -2.0f / 480, 1, -1, -1});
      orthographic.push_back(1);
      b.xf(0x1020, orthographic);
      useRow(b, 3);
      b.xf(0x000C, words({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
      b.draw(0x80, 0, 4, std::vector<uint8_t>(48, 0));
    }
    store(b);
    endFrame();
    EXPECT_EQ(meta.eligible, 1);
  }
  static void drawPass(bool ownProjection) {
    beginOffscreen(32, 16);
    gxtest::StreamBuilder pass;
    pass.xf(0x101A, words({16, -8, 16777215, 358, 350, 16777215}));
    if (ownProjection) pass.xf(0x1020, words({0.5f, 0, 1, 0, -1 / 99.0f, -100 / 99.0f, 0}));
    pass.xf(0x000C, words({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -2}));
    useRow(pass, 3);
    pass.draw(0xB8, 0, 4, std::vector<uint8_t>(48, 0));
    store(pass);
    endOffscreen();
  }
  // P0 of the projection the main target's first draw is drawn under.
  static float mainP0(const FrameStream& s) {
    const qvtest::Bytes b = body(s);
    const size_t projection = projectionAtDraw(b, false);
    return projection < b.size() ? wordAt(b, projection + 5) : 0;
  }
  // The pass as the stream gives it: its commands, and the projection its
  // draw is drawn under.
  static qvtest::Bytes passView(const FrameStream& s) {
    const qvtest::Bytes b = body(s);
    qvtest::Bytes view(b.begin() + find(b, "ext 0039"), b.begin() + find(b, "ext 003a"));
    const size_t projection = projectionAtDraw(b, true);
    if (projection < b.size()) view.insert(view.end(), b.begin() + projection, b.begin() + projection + 33);
    return view;
  }
  // Where the projection load lies that the first draw inside the pass, or
  // outside it, is drawn under.
  static size_t projectionAtDraw(const qvtest::Bytes& b, bool inside) {
    size_t projection = b.size();
    bool inPass = false;
    for (size_t i = 0; i < b.size(); i += commandSize(b, i)) {
      const std::string command = name(b, i);
      if (command == "ext 0039" || command == "ext 003a") inPass = command == "ext 0039";
      if (command == "xf 1020 7") projection = i;
      if (inPass == inside && command.rfind("draw", 0) == 0) return projection;
    }
    ADD_FAILURE() << "no draw " << (inside ? "inside" : "outside") << " the pass";
    return b.size();
  }
  // What the command processor drew inside the offscreen pass, and outside it.
  static std::pair<std::string, std::string> passAndRest(const std::string& replayed) {
    const size_t from = replayed.find("begin_offscreen"), to = replayed.find("end_offscreen");
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << replayed;
    return {replayed.substr(from, to - from), replayed.substr(0, from) + replayed.substr(to)};
  }

  FrameMeta previous;
};

TEST_P(FrameInterpolationPasses, AZoomOfTheMainCameraIsACutOnItsOwnFrame) {
  struct Step {
    float zoom;
    bool cut;
  };
  drawPassFrame(kStill, 1);
  for (const Step step : {Step{1, false}, Step{1.4f, true}, Step{1.4f, false}, Step{1.4f, false}}) {
    drawPassFrame(kStill, step.zoom);
    SCOPED_TRACE("frame " + std::to_string(meta.frameNumber));
    InterpolationStats stats;
    EXPECT_EQ(analyzeInterpolation(previous, meta, true, &stats), !step.cut);
    EXPECT_EQ(stats.cuts, step.cut ? 1u : 0u);
  }
}

TEST_P(FrameInterpolationPasses, ThePassStaysAndTheMainCameraMovesInEveryInBetween) {
  drawPassFrame(kStill, 1);
  drawPassFrame(kStill, 1);
  const float before = mainP0(stream);
  drawPassFrame(turnY(4 * kDegree, 0.5f, 0, 0), 1.1f);
  const FrameStream truth = stream;
  const float after = mainP0(truth);
  qvtest::FramePlayer player;
  const auto [truePass, trueRest] = passAndRest(player.play(truth));
  for (const bool objects : {false, true}) {
    ASSERT_TRUE(analyzeInterpolation(previous, meta, objects, nullptr));
    for (const float alpha : {0.25f, 0.5f, 0.75f}) {
      SCOPED_TRACE(std::to_string(objects) + " at " + std::to_string(alpha));
      applyInterpolation(stream, meta, alpha);
      EXPECT_EQ(passView(stream), passView(truth));
      const auto [pass, rest] = passAndRest(player.play(stream));
      EXPECT_NE(rest, trueRest);
      // A pass after the main draws sees their rows as the in-between has
      // them, and a projection it shares with them stays as it is.
      if (GetParam().passFirst) {
        EXPECT_EQ(pass, truePass);
        EXPECT_NEAR(mainP0(stream), before + (after - before) * alpha, 1e-6f);
      }
      restoreInterpolation(stream, meta);
      EXPECT_EQ(stream, truth);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Aspects, FrameInterpolationPasses,
                         testing::Values(PassCase{"FourThree", 4.0f / 3.0f, true, true},
                                         PassCase{"SixteenNine", 16.0f / 9.0f, true, true},
                                         PassCase{"SixteenNineWithoutHud", 16.0f / 9.0f, false, true},
                                         PassCase{"FourThreePassAfterTheMainDraws", 4.0f / 3.0f, false, false}),
                         [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Catches a frame interpolated although either side is not eligible.
TEST(FrameInterpolation, IneligibleFramesAreNotInterpolated) {
  for (int side = 0; side < 2; ++side) {
    Frame previous = record(10, kStill, posts(8));
    Frame current = record(11, turnY(kDegree), posts(8));
    (side ? current : previous).meta.eligible = 0;
    InterpolationStats stats;
    EXPECT_FALSE(analyzeInterpolation(previous.meta, current.meta, true, &stats)) << side;
    EXPECT_EQ(stats.ineligible, 1u);
  }
}

// Catches objects moved with the camera when the caller asked for camera
// motion only, or a moving object left with the camera when objects are on:
// each load's motion is what maps it back onto its previous placement (for
// still posts, the camera's).
TEST(FrameInterpolation, ObjectsFollowTheirOwnMotionOnlyWhenAsked) {
  const Affine camera = turnY(3 * kDegree, 0.2f, 0, 0);
  const Frame previous = record(10, kStill, scene(8, 1, 0));
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects);
    Frame current = record(11, camera, scene(8, 1, 1));
    InterpolationStats stats;
    ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, objects, &stats));
    const Affine back = inverse(camera);
    for (size_t i = 0; i < current.meta.matrixLoads.size(); ++i) {
      const MatrixLoad& load = current.meta.matrixLoads[i];
      const bool mover = i == 8;
      // Found again under its key, a post is matched too, with the camera's motion.
      EXPECT_EQ(load.interpStatus, objects ? 1 : 2) << i;
      const Affine motion =
          objects && mover ? times(of(previous.meta.matrixLoads[i].current), inverse(of(load.current))) : back;
      for (int e = 0; e < 12; ++e) EXPECT_NEAR(load.aux[e], motion[e], 1e-4) << i << " entry " << e;
    }
    EXPECT_EQ(stats.matchedLoads, objects ? 9u : 0u);
    EXPECT_EQ(stats.cameraLoads, objects ? 0u : 9u);
  }
}

// Catches an in-between present that is not part of the way between the
// frames: halfway, a still post seen by a camera that turned 10 degrees is
// where a camera turned 5 degrees sees it, an object that moved on its own
// sits halfway along its path, and a zoom is half done.
TEST(FrameInterpolation, HalfwayIsHalfway) {
  const auto matrixAt = [](const Frame& f, size_t k) {
    Affine m;
    for (int e = 0; e < 12; ++e) m[e] = wordAt(f.stream, f.meta.matrixLoads[k].streamOffset + 4 * e);
    return m;
  };
  const auto expectNear = [](const Affine& seen, const Affine& want, size_t k) {
    for (int e = 0; e < 12; ++e) EXPECT_NEAR(seen[e], want[e], 1e-4) << k << " entry " << e;
  };
  {
    SCOPED_TRACE("camera turns and zooms");
    const Frame previous = record(10, kStill, posts(8));
    Frame current = record(11, turnY(10 * kDegree), posts(8), 1 / 1.1f);
    ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
    applyInterpolation(current.stream, current.meta, 0.5f);
    const std::vector<Thing> things = posts(8);
    for (size_t k = 0; k < things.size(); ++k)
      expectNear(matrixAt(current, k), times(turnY(5 * kDegree), things[k].world), k);
    const ProjectionLoad& p = current.meta.projectionLoads[0];
    EXPECT_NEAR(wordAt(current.stream, p.streamOffset), kCot * 0.75f * (1 + 1 / 1.1f) / 2, 1e-5);
    EXPECT_NEAR(wordAt(current.stream, p.streamOffset + 8), kCot * (1 + 1 / 1.1f) / 2, 1e-5);
  }
  {
    SCOPED_TRACE("an object slides");
    const Frame previous = record(10, kStill, scene(8, 1, 0));
    Frame current = record(11, kStill, scene(8, 1, 1));
    ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
    applyInterpolation(current.stream, current.meta, 0.25f);
    const std::vector<Thing> before = scene(8, 1, 0), after = scene(8, 1, 1);
    for (size_t k = 0; k < after.size(); ++k) {
      Affine want = after[k].world;
      for (int r : {3, 7, 11}) want[r] = 0.75f * before[k].world[r] + 0.25f * after[k].world[r];
      expectNear(matrixAt(current, k), want, k);
    }
  }
}

// Catches rewrites that leave a trace: alpha 1 writes exactly the recorded
// words, and any in-between present restored gives the stream back byte for
// byte; every in-between present does change it.
TEST(FrameInterpolation, AlphaOneAndRestoreGiveTheRecordedBytes) {
  const Frame previous = record(10, kStill, scene(8, 2, 0));
  Frame current = record(11, turnY(4 * kDegree, 0.3f, 0, 0), scene(8, 2, 1), 1 / 1.05f);
  ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
  const FrameStream recorded = current.stream;
  for (const float alpha : {0.25f, 0.5f, 0.75f}) {
    applyInterpolation(current.stream, current.meta, alpha);
    EXPECT_NE(current.stream, recorded) << alpha;
    restoreInterpolation(current.stream, current.meta);
    EXPECT_EQ(current.stream, recorded) << alpha;
  }
  applyInterpolation(current.stream, current.meta, 1);
  EXPECT_EQ(current.stream, recorded);
  // A frame that was not prepared is never touched.
  Frame refused = record(13, kStill, scene(8, 2, 1));
  EXPECT_FALSE(analyzeInterpolation(previous.meta, refused.meta, true, nullptr));
  const FrameStream untouched = refused.stream;
  applyInterpolation(refused.stream, refused.meta, 0.5f);
  EXPECT_EQ(refused.stream, untouched);
}

struct BlendCase {
  const char* name;
  Affine motion;   // the load's motion back to the previous frame
  Affine halfway;  // what half of it is
};

class FrameInterpolationBlend : public testing::TestWithParam<BlendCase> {};

// Catches a mirrored or sheared motion pushed through the quaternion path
// (which would drop its mirror or shear), and a rigid motion with scale not
// blended by its rotation: each load is written as the half motion times its
// recorded placement.
TEST_P(FrameInterpolationBlend, HalfTheMotion) {
  const BlendCase& c = GetParam();
  const Affine placement = turnY(0.4f, 1, 2, -9);
  FrameMeta meta;
  MatrixLoad load{};
  load.streamOffset = 5;
  load.interpStatus = 2;
  for (int i = 0; i < 12; ++i) {
    load.current[i] = placement[i];
    load.words[i] = std::bit_cast<uint32_t>(placement[i]);
    load.aux[i] = c.motion[i];
  }
  meta.matrixLoads.push_back(load);
  meta.prepared = 1;
  FrameStream stream(5 + 48, 0);
  applyInterpolation(stream, meta, 0.5f);
  const Affine want = times(c.halfway, placement);
  for (int e = 0; e < 12; ++e) EXPECT_NEAR(wordAt(stream, 5 + 4 * e), want[e], 1e-4) << e;
}

Affine scaled(const Affine& m, float s) {
  Affine out = m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[4 * r + c] *= s;
  return out;
}
Affine halfEntries(const Affine& m) {
  Affine out;
  const Affine identity = moved(0, 0, 0);
  for (int i = 0; i < 12; ++i) out[i] = identity[i] + (m[i] - identity[i]) / 2;
  return out;
}
const Affine kMirror = {-1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
const Affine kShear = {1, 0.01f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.2f};

INSTANTIATE_TEST_SUITE_P(Motions, FrameInterpolationBlend,
                         testing::Values(BlendCase{"Turn", turnY(40 * kDegree, 1, 0, -2),
                                                   turnY(20 * kDegree, 0.5f, 0, -1)},
                                         BlendCase{"TurnAndGrow", scaled(turnY(40 * kDegree, 0, 2, 0), 2),
                                                   scaled(turnY(20 * kDegree, 0, 1, 0), 1.5f)},
                                         BlendCase{"Mirror", kMirror, halfEntries(kMirror)},
                                         BlendCase{"Shear", kShear, halfEntries(kShear)}),
                         [](const testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

// Catches a restore tail that misses a rewritten row, restores rows nothing
// rewrote, or carries a projection that did not change: per rewritten row an
// XF load of that row's true words, then the true projection only when it
// was interpolated.
TEST(FrameInterpolation, RestoreTailCarriesTheTrueRowsAndProjection) {
  const Frame previous = record(10, kStill, posts(8));
  for (const float zoom : {1.0f, 1 / 1.05f}) {
    SCOPED_TRACE(zoom);
    Frame current = record(11, turnY(kDegree), posts(8), zoom);
    current.meta.matrixLoads[7].flags = 2 | 4;  // drawn orthographically only: never rewritten
    ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
    EXPECT_EQ(current.meta.projectionLoads[0].interpolate, zoom != 1 ? 1 : 0);
    const std::vector<uint8_t>& tail = current.meta.restoreTail;
    ASSERT_EQ(tail.size(), 7u * 3 * 21 + (zoom != 1 ? 33 : 0));
    gxtest::StreamBuilder want;
    for (uint32_t k = 0; k < 7; ++k) {
      const MatrixLoad& load = current.meta.matrixLoads[k];
      for (uint32_t row = 0; row < 3; ++row)
        want.xf(static_cast<uint16_t>(4 * (load.slot + row)),
                {load.words[4 * row], load.words[4 * row + 1], load.words[4 * row + 2], load.words[4 * row + 3]});
    }
    if (zoom != 1) {
      const uint32_t* words = current.meta.projectionLoads[0].words;
      want.xf(0x1020, std::vector<uint32_t>(words, words + 7));
    }
    EXPECT_EQ(tail, want.bytes);
  }
}

// Catches recorded loads that no longer match their stream going unnoticed.
TEST(FrameInterpolation, CountsLoadsThatAreNotWhereRecorded) {
  Frame f = record(11, kStill, posts(3));
  EXPECT_EQ(countInterpolationMismatches(f.stream, f.meta), 0u);
  f.stream[f.meta.matrixLoads[1].streamOffset + 7] ^= 1;
  EXPECT_EQ(countInterpolationMismatches(f.stream, f.meta), 1u);
  f.stream[f.meta.projectionLoads[0].streamOffset - 1] ^= 1;  // the header
  EXPECT_EQ(countInterpolationMismatches(f.stream, f.meta), 2u);
  f.meta.matrixLoads[2].streamOffset = static_cast<uint32_t>(f.stream.size());
  EXPECT_EQ(countInterpolationMismatches(f.stream, f.meta), 3u);
}

TEST(FrameInterpolation, AffineHelpers) {
  const Affine m = scaled(turnY(0.7f, 1, 2, 3), 2);
  const Affine identity = times(m, inverse(m));
  for (int e = 0; e < 12; ++e) EXPECT_NEAR(identity[e], moved(0, 0, 0)[e], 1e-5) << e;
  Affine untouched{};
  const Affine flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(invertAffine(flat.data(), untouched.data()));
  EXPECT_EQ(untouched, Affine{});
  EXPECT_NEAR(rotationAngle(m.data()), 0.7f, 1e-5);
  EXPECT_NEAR(rotationAngle(flat.data()), 3.14159f, 1e-6);
}

// Catches an in-between present that leaves the transform state other than
// the true frame's: the interpolated stream with its restore tail, decoded by
// the command processor, ends in the same position matrices and projection
// as the stream as it came (also where later loads reuse rows and an
// orthographic projection ends the frame).
TEST(FrameInterpolationReplay, StateAfterTheRestoreTailIsTheTrueState) {
  const auto withHud = [](Frame f) {
    ProjectionLoad p{};
    const float ortho[6] = {2.0f / 640, -1, -2.0f / 480, 1, -1, -1};
    for (int i = 0; i < 6; ++i) p.words[i] = std::bit_cast<uint32_t>(ortho[i]);
    p.words[6] = 1;
    p.streamOffset = static_cast<uint32_t>(f.stream.size() + 5);
    gxtest::StreamBuilder b;
    b.bytes = std::move(f.stream);
    b.xf(0x1020, std::vector<uint32_t>(p.words, p.words + 7));
    f.stream = std::move(b.bytes);
    f.meta.projectionLoads.push_back(p);
    f.meta.lastProjectionLoad = 1;
    return f;
  };
  const Frame previous = withHud(record(10, kStill, scene(10, 2, 0)));
  Frame current = withHud(record(11, turnY(3 * kDegree, 0.2f, 0, 0), scene(10, 2, 1), 1 / 1.05f));
  ASSERT_TRUE(analyzeInterpolation(previous.meta, current.meta, true, nullptr));
  ASSERT_FALSE(current.meta.restoreTail.empty());

  using kestrel::gx::GXState;
  struct Transform {
    std::vector<uint8_t> bytes;
  };
  const auto transform = [](const FrameStream& s) {
    Transform t;
    qvtest::replay(s, [&](const GXState& g) {
      const auto* m = reinterpret_cast<const uint8_t*>(&g.pnMatrices[0]);
      t.bytes.assign(m, m + sizeof g.pnMatrices);
      const auto* p = reinterpret_cast<const uint8_t*>(&g.projection[0][0]);
      t.bytes.insert(t.bytes.end(), p, p + sizeof g.projection);
      t.bytes.push_back(static_cast<uint8_t>(g.projectionType));
    });
    return t;
  };
  const Transform truth = transform(current.stream);
  FrameStream interpolated = current.stream;
  applyInterpolation(interpolated, current.meta, 0.5f);
  EXPECT_NE(transform(interpolated).bytes, truth.bytes);
  interpolated.insert(interpolated.end(), current.meta.restoreTail.begin(), current.meta.restoreTail.end());
  EXPECT_EQ(transform(interpolated).bytes, truth.bytes);
}

}  // namespace
