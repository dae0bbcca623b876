// Host functions the recompiled game calls by name in place of its own code:
// a world object's screen point corrected for the widened projection and
// remembered for the HUD, the main camera's field of view from the `fov`
// setting, the display queue's top entry with an empty queue repaired, and
// the offscreen passes of the host GX extension (bridge_offscreen.cpp).
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/settings.h"
#include "gx/bridge_state.h"
#include "gx/game_hooks.h"
#include "gx/game_hooks_state.h"
#include "runtime/code_regions.h"
#include "runtime/guest_call.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/memory.h"

// The point hook undoes the widening announced in wideCameraBaseAspect, then queues the point
// under a mutex until takeWideScreenPoints swaps the list out. The field-of-view hook keeps a
// written and a saved value in HookState, so it can tell its own number from the game's. The queue
// hook may call back into guest code before it answers. Arguments arrive in guest registers, and
// the registrations near the end tie the hooks to their names.
std::atomic<float> wideCameraAspect{0}, wideCameraAspectPrev{0}, wideCameraBaseAspect{0};

namespace gamehooks {

float loadF32(uint32_t address) { return std::bit_cast<float>(guest::load32(address)); }
void storeF32(uint32_t address, float value) { guest::store32(address, std::bit_cast<uint32_t>(value)); }
bool isRamPointer(uint32_t p) { return p >= 0x80000000u && p <= 0x817FFDFFu; }

GameHookSwitches& hookSwitches() {
  static GameHookSwitches s = readGameHookSwitches([](const char* name) { return std::getenv(name); });
  return s;
}

HookState& state() {
  static HookState s;
  return s;
}

}  // namespace gamehooks

using namespace gamehooks;

namespace {

constexpr uint32_t kCourseAddress = 0x80400008;
constexpr uint32_t kCameraPointer = 0x802D7E64, kMainCamera = 0x8026C7C0, kMainCameraFov = 0x8026C7EC;
constexpr uint32_t kQueue = 0x80240ED8, kQueueEmptyFlag = 0x80240ED4, kQueueEmpty = 8;
constexpr uint32_t kQueueRepairCaller = 0x8001FB1C, kMoveRenderedFrame = 0x8001F670;
constexpr uint32_t kMaxPoints = 256;  // 2048 bytes of points per frame
constexpr float kMaxFov = 150;
constexpr uint32_t kReportedRepairs = 5;

struct PointList {
  std::mutex mutex;
  std::vector<WideScreenPoint> points;
};

PointList& pointList() {
  static PointList list;  // released at exit
  return list;
}

// With r3 zero nothing is corrected or recorded. r5 is the address of the x and y floats, and a
// corrected x is written back there before it is recorded.
void HLE_WideScreenPoint(guest::Ctx& ctx) {
  if (ctx.gpr[3] == 0) return;
  const uint32_t point = ctx.gpr[5];
  const Settings& config = settings();
  const float base = wideCameraBaseAspect.load();
  if (hookSwitches().widePoint && settingLoad(config.widescreen) && settingLoad(config.hud) != kHudStretched &&
      base > 0) {
    const uint32_t camera = guest::load32(kCameraPointer);
    const bool known = isRamPointer(camera);  // never a hardware register read
    const float d = known ? loadF32(camera + 0x114) : 0, e = known ? loadF32(camera + 0x11C) : 0;
    if (d > 0 && e > 0) {
      // e / d is the aspect now in the camera's projection, so r is the game's aspect over the
      // widened one: 1.333 over 1.778 gives 0.75.
      const float r = base / (e / d);
      const float f = loadF32(camera + 0x118), g = loadF32(camera + 0x12C), h = loadF32(camera + 0x134);
      if (r >= 0.2f && r < 0.9999f && h != 0) {
        const float x = loadF32(point);
        // Removes the offset g and scale h, divides by r and maps back. With f 0, g and h 320 and
        // r 0.75, an x of 400 becomes 426.67, farther from the centre.
        storeF32(point, (((x - g) / h + f) / r - f) * h + g);
      }
    }
  }
  recordWideScreenPoint(loadF32(point), loadF32(point + 4));
}

// Scales from the game's own value, not from a number this hook wrote, so repeated calls do not
// compound.
void HLE_CameraFov(guest::Ctx&) {
  HookState& st = state();
  const bool log = hookSwitches().fovLog;
  const uint32_t fov = settingLoad(settings().fov);
  if (guest::load32(kCameraPointer) != kMainCamera) return;
  if (fov == 100 && st.fovWritten == 0) return;
  const float v = loadF32(kMainCameraFov);
  // A value other than the last one written came from the game and becomes the new base. Outside 1
  // to 170 it is saved as 0, which keeps the hook from writing.
  if (st.fovWritten == 0 || v != st.fovWritten) {
    st.fovSaved = v > 1 && v < 170 ? v : 0;
    st.fovWritten = 0;
  }
  const float s = st.fovSaved;
  if (fov != 100 && s != 0 && isCourseOverlayLoaded()) {
    constexpr float kRadians = 0.017453292f;
    // The percentage applies to the tangent of the half angle: 40 degrees at 120 % gives about
    // 47.2, not 48.
    const float n = std::fmin(kMaxFov, 2 * std::atan(fov / 100.0f * std::tan(s * kRadians / 2)) / kRadians);
    if (n != v) {
      storeF32(kMainCameraFov, n);
      if (log)
        logMessage(kLogInfo, "fov: main camera fovY %.3f -> %.3f (%u%%) frame %u", s, n, fov, gxFrameCount.load());
    }
    st.fovWritten = n;
    return;
  }
  // fovWritten is still set here only if memory holds the hook's value, so the game's own is put
  // back once and a newer value from the game is not overwritten.
  if (st.fovWritten != 0) {
    storeF32(kMainCameraFov, s);
    if (log) logMessage(kLogInfo, "fov: main camera fovY back to %.3f", s);
  }
  st.fovWritten = 0;
}

void HLE_FrameQueueTop(guest::Ctx& ctx) {
  // Copied out first because the guest call below can change the registers.
  const uint32_t result = ctx.gpr[3], queue = ctx.gpr[4];
  // The repair is limited to one queue and one return address; other callers that find a queue
  // empty just get the empty answer.
  if (queue == kQueue && guest::load16(queue + 0x60) == kQueueEmpty && ctx.lr == kQueueRepairCaller) {
    const bool nothingQueued = guest::load16(kQueueEmptyFlag) == kQueueEmpty;
    const uint32_t counted = ctx.gpr[13] - 0x7BB0;
    if (state().queueRepairs++ < kReportedRepairs)
      logMessage(kLogWarn, "display queue empty with frames counted (%u); %s", guest::load32(counted),
                 nothingQueued ? "no frame queued: count reset" : "moving the rendered frame now");
    if (nothingQueued) {
      guest::store32(counted, 0);
    } else {
      guest::call(ctx, kMoveRenderedFrame);
    }
  }
  // The answer for an empty queue. Emptiness is read again below, since the repair may have put a
  // frame in.
  uint32_t words[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0};
  if (guest::load16(queue + 0x60) != kQueueEmpty) {
    const uint32_t entry = queue + 12 * guest::load16(queue + 0x62);
    for (uint32_t i = 0; i < 3; ++i) words[i] = guest::load32(entry + 4 * i);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    guest::store32(result + 4 * i, words[i]);
    ctx.gpr[5 + i] = words[i];
  }
}

// r3 width, r4 height.
void HLE_GXKestrelBeginOffscreen(guest::Ctx& ctx) { gxbridge::bridge().beginOffscreen(ctx.gpr[3], ctx.gpr[4]); }
void HLE_GXKestrelEndOffscreen(guest::Ctx&) { gxbridge::bridge().endOffscreen(); }

const hle::Registration kWideScreenPoint{"WideScreenPoint", HLE_WideScreenPoint};
const hle::Registration kBeginOffscreen{"GXKestrelBeginOffscreen", HLE_GXKestrelBeginOffscreen};
const hle::Registration kEndOffscreen{"GXKestrelEndOffscreen", HLE_GXKestrelEndOffscreen};
const hle::Registration kCameraFov{"CameraFov", HLE_CameraFov};
const hle::Registration kFrameQueueTop{"FrameQueueTop", HLE_FrameQueueTop};

}  // namespace

bool isCourseOverlayLoaded() {
  guest::CodeRegion region;
  // The name is compared only after the lookup succeeds, because region is not filled otherwise.
  return guest::findCodeRegion(kCourseAddress, &region) && std::strcmp(region.name, "CLV") == 0;
}

void recordWideScreenPoint(float x, float y) {
  PointList& list = pointList();
  std::lock_guard lock(list.mutex);
  if (list.points.size() < kMaxPoints) list.points.push_back({x, y});
}

void takeWideScreenPoints(std::vector<WideScreenPoint>& points) {
  PointList& list = pointList();
  std::lock_guard lock(list.mutex);
  if (&points == &list.points) {
    points.clear();
    return;
  }
  // Clearing before the swap hands the caller's emptied buffer to the shared list, so its capacity
  // is used again.
  points.clear();
  points.swap(list.points);
}

// An unset variable yields null, which startsWith treats as no match, so the two switches tested
// for '0' default to on.
GameHookSwitches readGameHookSwitches(const std::function<const char*(const char*)>& getenv) {
  const auto startsWith = [](const char* v, char c) { return v && v[0] == c; };
  GameHookSwitches s;
  s.widePoint = !startsWith(getenv("PSQT_WIDE_POINT"), '0');
  s.fovLog = getenv("PSQT_FOV_LOG") != nullptr;
  s.wideCamera = !startsWith(getenv("PSQT_WIDE_CAMERA"), '0');
  const char* skip = getenv("PSQT_SKIP_INTRO");
  s.skipIntroSet = skip != nullptr;
  s.skipIntro = startsWith(skip, '1');
  s.inputSet = getenv("PSQT_INPUT") != nullptr;
  return s;
}

void resetGameHooks(const GameHookSwitches& replacement) {
  hookSwitches() = replacement;
  state() = HookState{};
  wideCameraAspect = wideCameraAspectPrev = wideCameraBaseAspect = 0;
  std::vector<WideScreenPoint> drop;
  takeWideScreenPoints(drop);
}
