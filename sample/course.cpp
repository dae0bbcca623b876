// The course: the opening movie, the course overlay with the game's HUD code,
// and the game's own records that the host's hooks adjust for wide screens
// and the player's settings. Hooks are called by name through the
// host-function table, as the compiled game calls them.
#include "course.h"

#include <bit>
#include <cmath>

#include "course_scene.h"
#include "graphics.h"
#include "graphics_layout.h"
#include "input_layout.h"
#include "overlays.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

void storeFloat(uint32_t address, float v) { store32(address, std::bit_cast<uint32_t>(v)); }
float loadFloat(uint32_t address) { return std::bit_cast<float>(load32(address)); }

// What a compiled non-leaf function does on entry and exit: a stack frame
// holding the back chain, and its return address saved in the caller's
// frame (stwu r1, -size(r1); mflr r0; stw r0, size + 4(r1)).
class StackFrame {
 public:
  StackFrame(guest::Ctx& ctx, uint32_t size) : ctx_(ctx), size_(size) {
    store32(ctx.gpr[1] - size, ctx.gpr[1]);
    ctx.gpr[1] -= size;
    store32(ctx.gpr[1] + size + 4, ctx.lr);
  }
  ~StackFrame() {
    ctx_.lr = load32(ctx_.gpr[1] + size_ + 4);
    ctx_.gpr[1] += size_;
  }

 private:
  guest::Ctx& ctx_;
  uint32_t size_;
};

// The course's top-left panel: the bar (bl at +0x3C).
void topLeftPanel(guest::Ctx& ctx) {
  trace(kCourseLink + kTopLeftPanel);
  StackFrame frame(ctx, 32);
  ctx.lr = kTopLeftPanelBarReturn;
  drawHudBar(ctx);
}

// The course's HUD pass: each panel in turn (bl at +0x34).
void hudPass(guest::Ctx& ctx) {
  trace(kCourseLink + kHudPass);
  StackFrame frame(ctx, 32);
  ctx.lr = kHudPassPanelReturn;
  topLeftPanel(ctx);
}

void enterCourse(guest::Ctx& ctx) {
  for (uint32_t i = 0; i < kCourseHeadWords.size(); ++i) store32(kCourseImage + 4 * i, kCourseHeadWords[i]);
  ctx.gpr[3] = kCourseImage;
  ctx.gpr[4] = kCourseLink;
  ctx.gpr[5] = kCourseImageSize;
  ctx.gpr[6] = kCourseId;
  loadOverlay(ctx);
  // The player in play on its record, with its ball.
  store32(kPlayerPointer, kPlayer);
  store8(kPlayer + 0x184, 0);
  store32(kPlayer + 0x25C, kPlayerRecord);
  store32(kPlayerRecord + 8, kBall);
  if (load32(kCourseLoads) == 0) store16(kBall + 2, kStartCoins);
  store32(kCourseLoads, load32(kCourseLoads) + 1);
  store32(kCourseState, 1);
}

void leaveCourse(guest::Ctx& ctx) {
  store32(kPlayerPointer, 0);
  ctx.gpr[3] = kCourseLink;
  freeOverlay(ctx);
  store32(kCourseState, 2);
}

// The cube's centre on the 640 x 480 screen, for the world-point hook.
void cubePoint(guest::Ctx& ctx, uint32_t frame) {
  const float cot = 1 / std::tan(loadFloat(kCameraFovY) * 0.017453292f / 2);
  const float x = static_cast<float>(static_cast<int32_t>(load32(kMeshX))) / 256.0f;
  const float y = static_cast<float>(static_cast<int32_t>(load32(kMeshY))) / 256.0f;
  const Placement view =
      load32(kCourseState) == 1 ? courseCube(frame, load32(kCameraCuts), x, y) : cubeWorld(frame, x, y);
  const float depth = -view.m[2][3];
  storeFloat(kCubePoint, 320 + 320 * cot / loadFloat(kCameraAspect) * view.m[0][3] / depth);
  storeFloat(kCubePoint + 4, 240 - 240 * cot * view.m[1][3] / depth);
  ctx.gpr[3] = 1;
  ctx.gpr[5] = kCubePoint;
  callHost(ctx, kHostWideScreenPoint);
}

}  // namespace

const guest::FunctionEntry kCourseFunctions[kCourseOverlayFunctionCount] = {
    {kTopLeftPanel, 0, topLeftPanel},
    {kHudPass, 0, hudPass},
};

void courseInit() {
  store32(kCameraPointer, kMainCamera);
  storeFloat(kCameraFovY, kGameFovY);
  storeFloat(kCameraAspect, kGameAspect);
  storeFloat(kCameraD, 1);
  storeFloat(kCameraF, 0);
  storeFloat(kCameraG, 320);
  storeFloat(kCameraH, 320);
  store16(kDisplayQueue + 0x60, 8);
}

void courseFrame(guest::Ctx& ctx) {
  trace(kCourseFrame);
  const uint32_t frame = ctx.gpr[3];
  const uint16_t buttons = load16(kPadStatus);
  const uint16_t pressed = buttons & ~load16(kCourseButtons);
  store16(kCourseButtons, buttons);
  switch (load32(kCourseState)) {
    case 0: {
      const uint32_t seen = load32(kMovieFramesSeen);
      store32(kMovieFramesSeen, seen + 1);
      sdk(ctx, kHostThpDecodeResult, seen);
      if ((buttons & kPadStart) || seen + 1 >= kMovieFrames) enterCourse(ctx);
      break;
    }
    case 1:
      if (pressed & kPadX) leaveCourse(ctx);
      if (pressed & kPadZ) store32(kCameraCuts, load32(kCameraCuts) + 1);
      break;
    default:
      if (pressed & kPadX) enterCourse(ctx);
      break;
  }
  // The camera's view shape as the projection uses it, then the hooks.
  storeFloat(kCameraE, loadFloat(kCameraAspect));
  sdk(ctx, kHostCameraFov);
  cubePoint(ctx, frame);
  store32(kDisplayQueue, kXfb);
  store32(kDisplayQueue + 4, frame);
  store16(kDisplayQueue + 0x60, 1);
  store16(kDisplayQueue + 0x62, 0);
  sdk(ctx, kHostFrameQueueTop, kQueueTop, kDisplayQueue);
}

void drawHud(guest::Ctx& ctx) {
  trace(kDrawHud);
  if (load32(kCourseState) != 1) {
    drawHudBar(ctx);
    return;
  }
  StackFrame frame(ctx, 16);
  ctx.lr = kDrawHudReturn;  // bctrl
  host->callIndirect(&ctx, kCourseLink + kHudPass);
}

}  // namespace sample
