// Widescreen fixes of the frame stream: the 3D scene widened (unless the
// wide camera already widened it), menu frames and full-screen pictures
// stretched, HUD elements kept at 4:3, scaled, anchored to the window edges
// or hidden, recognised by the guest call stack at the draw.
#include <algorithm>
#include <bit>
#include <cmath>

#include "app/settings.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/bits.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"

namespace gxbridge {
namespace {

// For each draw, hudBeforeDraw decides whether it is a full-screen picture and hudAppendDraw
// writes it to the stream, adding projection loads where its scale must differ. projectionScale
// gives the usual scale for the current state; full-screen pictures get a horizontal scale of 1
// instead, and other orthographic draws pass through hudContext, which looks for their HUD
// element. Draw order matters: seen3D and captureSeen, set by earlier draws, change how later ones
// are judged. hudProjectionActive marks a HUD transform in force, which must be replaced before
// ordinary 2D drawing goes on.
constexpr uint32_t kPerspective = 0, kOrthographic = 1;
constexpr uint32_t kHudCaller = 0x804315F8;
constexpr uint32_t kBacktraceFrames = 10;
constexpr uint32_t kSplitPictureFrames = 301;
constexpr uint32_t kFsDebugReports = 300;
constexpr uint32_t kMaxHudDraws = 4096;
constexpr float kOffScreen = 10;

// One element of the game's HUD code, by the return address its draw passes.
struct HudElement {
  uint32_t address;
  int8_t horizontal;  // -1 left, 0 centre, +1 right
  float vertical;     // +1 top, -1 bottom, 0 none
  uint32_t keep;      // 1: left alone
};

// Frames that are themselves the element.
constexpr HudElement kOwnFrames[] = {{0x8046BAE4, 0, -1, 0}, {0x804B4124, -1, +1, 0}};
// Callees of kHudCaller, by the frame one level deeper.
constexpr HudElement kCallees[] = {
    {0x80430AC0, -1, +1, 0}, {0x80430B64, -1, +1, 0}, {0x80430928, -1, +1, 0}, {0x80430738, -1, -1, 0},
    {0x80430730, -1, -1, 0}, {0x80430918, +1, +1, 0}, {0x8043075C, +1, +1, 0}, {0x80430728, +1, -1, 0},
    {0x80431188, +1, -1, 0}, {0x80431208, +1, -1, 0}, {0x80431264, +1, -1, 0}, {0x8043126C, 0, -1, 0},
    {0x80430720, 0, 0, 1},   {0x80430920, 0, 0, 1},   {0x80430718, 0, 0, 1},
};

using kestrel::gx::bits;
float asFloat(uint32_t word) { return std::bit_cast<float>(word); }
// image3 counts in 32-byte units: 0x12345 gives 0x2468A0. The mask keeps 25 bits, the form in
// which copyDestinations is searched.
uint32_t textureAddress(const TexSlot& t) { return (t.image3 & 0xFFFFFF) * 32 & 0x1FFFFE0; }
// Such a texture is sampled from texture memory, so its address field cannot be matched with a
// copy in main memory.
bool preloaded(const TexSlot& t) { return t.image1 >> 21 & 1; }

// Which element a call stack (innermost first) belongs to; `found` also when
// the HUD caller's callee is not in the table.
const HudElement* hudElement(const uint32_t* frames, uint32_t n, bool& found) {
  found = false;
  // Starts at 1 because a match on kHudCaller looks at the frame inside it, frames[i - 1]. The
  // innermost match ends the search.
  for (uint32_t i = 1; i < n; ++i) {
    for (const HudElement& e : kOwnFrames) {
      if (frames[i] != e.address) continue;
      found = true;
      return &e;
    }
    if (frames[i] != kHudCaller) continue;
    found = true;
    for (const HudElement& e : kCallees)
      if (e.address == frames[i - 1]) return &e;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

float hudScaleFactor() {
  const float c = overscanCropAspect() * settingLoad(settings().menu_max_aspect);
  const float view = gameViewAspect.load(std::memory_order_relaxed);
  // Beyond the widest allowed aspect the picture is narrowed: c 1.7778 in a 2.3704 view gives
  // 0.75. A setting of 0 makes c 0 and so sets no limit.
  return c > 0 && 1.001f * c < view ? c / view : 1.0f;
}

void buildProjectionLoad(uint8_t out[33], const uint32_t projection[7], float sx, float offX, float sy,
                         float offY) {
  // The header of an XF load of seven words (stored as count minus one, 6) at 0x1020; with 28
  // bytes of data that makes 33.
  const uint8_t head[5] = {0x10, 0x00, 0x06, 0x10, 0x20};
  std::copy(std::begin(head), std::end(head), out);
  const auto scaled = [&](uint32_t word, float factor, float offset) {
    float v = asFloat(word);
    if (factor != 1) v *= factor;
    if (offset != 0) v += offset;
    return factor == 1 && offset == 0 ? word : std::bit_cast<uint32_t>(v);
  };
  const uint32_t words[7] = {scaled(projection[0], sx, 0),    scaled(projection[1], sx, offX),
                             scaled(projection[2], sy, 0),    scaled(projection[3], sy, offY),
                             projection[4], projection[5], projection[6]};
  for (uint32_t i = 0; i < 7; ++i) guest::writeBe32(out + 5 + 4 * i, words[i]);
}

void Bridge::projectionScale(uint32_t type, float& sx, float& sy) {
  sx = sy = 1;
  const Settings& config = settings();
  if (!settingLoad(config.widescreen) || offscreenOpen) return;  // an offscreen target has its own aspect
  if (switches().wsFixes && smallViewport) return;
  if (fullscreen2d) {
    sy = overscanCropAspect() < 1 ? 1.0f : 1.05f;
    sx = hudScaleFactor();
    return;
  }
  if (type == kOrthographic && settingLoad(config.hud) == kHudStretched) return;
  // P2 / P0 is the aspect a perspective projection was built with. The previous wide aspect is
  // tried too, because the projection may date from before the last change, and scaling it again
  // would squeeze the scene.
  const float p0 = asFloat(xfProjection[0]);
  if (type == kPerspective && p0 > 0) {
    const float r = asFloat(xfProjection[2]) / p0;
    for (float a : {wideCameraAspect.load(), wideCameraAspectPrev.load()})
      if (a > 0 && std::fabs(r - a) <= a * 0.0001f) return;  // the wide camera widened it already
  }
  // Narrows 4:3 content to keep its shape: a 16:9 view gives 0.75.
  sx = 1.3333334f / gameViewAspect.load(std::memory_order_relaxed);
}

// Projects the draw's vertices to the -1 to 1 screen range and returns their extremes. One vertex
// that cannot be read or, in perspective, is not in front of the eye fails the whole draw, since
// dividing by its depth would give no usable position.
bool Bridge::screenBounds(const DrawInfo& d, float& x0, float& x1, float& y0, float& y1) {
  if (d.count == 0 || d.layout->entries[gxfifo::VertexLayout::kPosition].kind == 0) return false;
  if (bits(gxfifo::vatWord(0, d.format), 1, 3) > 4) return false;
  float p[4];
  for (uint32_t i = 0; i < 4; ++i) p[i] = asFloat(xfProjection[i]);
  x0 = y0 = 1e9f;
  x1 = y1 = -1e9f;
  for (uint32_t v = 0; v < d.count; ++v) {
    float e[3];
    if (!eyePosition(d, v, e)) return false;
    float x, y;
    if (lastProjectionType == kOrthographic) {
      x = p[0] * e[0] + p[1];
      y = p[2] * e[1] + p[3];
    } else {
      if (e[2] >= 0) return false;
      x = (p[0] * e[0] + p[1] * e[2]) / -e[2];
      y = (p[2] * e[1] + p[3] * e[2]) / -e[2];
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1);
}

bool Bridge::classify2dDraw(const DrawInfo& d) {
  // Depth test on, always passing and writing: such a draw may count at any time, while others
  // need a 3D draw or a captured frame before them.
  const bool alwaysAndUpdate = (zMode & 0x1F) == 0x1F;
  if (!alwaysAndUpdate && !seen3D && !captureSeen) return false;
  float x0, x1, y0, y1;
  if (!screenBounds(d, x0, x1, y0, y1)) return false;
  static uint32_t reports = 0;
  if (switches().fsDebug && d.count >= 4 && !alwaysAndUpdate && x1 - x0 > 1.5f && (blendMode & 0xFFFF) != 0x04BD &&
      reports < kFsDebugReports) {
    ++reports;
    logMessage(kLogInfo, "2D draw n=%u blend %04X 3d=%d clear=%d mtx %u x %.3f..%.3f y %.3f..%.3f", d.count,
               blendMode & 0xFFFF, seen3D ? 1 : 0, 0, xfMatrixIndexA & 0x3F, x0, x1, y0, y1);
  }
  return x1 >= 0.98f && x0 <= -0.98f;
}

// A draw that samples a whole-screen EFB copy: a captured frame shown again.
bool Bridge::captureDraw() {
  if (copyDestinations.empty()) return false;
  const uint32_t stages = bits(genMode, 10, 4) + 1;
  for (uint32_t stage = 0; stage < stages; ++stage) {
    // One register holds two stages of 12 bits each: stage 3 is in 0x29, bits 12 to 23. Bit 6 of
    // the field enables the texture and the low three bits pick the slot.
    const uint32_t order = bits(bpShadow[0x28 + stage / 2], 12 * (stage % 2), 12);
    if (!(order & 0x40)) continue;
    const TexSlot& t = texSlots[order & 7];
    if (preloaded(t)) continue;
    // Address and size must both agree. The size fields hold width and height minus one, so 639
    // matches a copy 640 wide.
    const auto copy = copyDestinations.find(textureAddress(t));
    if (copy != copyDestinations.end() && copy->second.large && copy->second.width == bits(t.image0, 0, 10) + 1 &&
        copy->second.height == bits(t.image0, 10, 10) + 1)
      return true;
  }
  return false;
}

// Pictures drawn as bands (top, bottom, left, right) of one texture: the
// side bands count as full-screen once the same texture's top and bottom were
// seen this frame, or all four within the last 300 frames.
bool Bridge::splitPicture(const DrawInfo& d) {
  const uint32_t order = bpShadow[0x28];
  if (!(order & 0x40) || (zMode & 1)) return false;
  const TexSlot& t = texSlots[order & 7];
  if (preloaded(t)) return false;
  const uint32_t address = textureAddress(t);
  bool full = false;
  float x0, x1, y0, y1;
  if (screenBounds(d, x0, x1, y0, y1)) {
    const bool wide = x0 <= -0.98f && x1 >= 0.98f;
    // Value 1 is the top band, 2 the bottom, 4 the left and 8 the right; a quad reaching both side
    // edges does not count as a side band.
    const uint8_t mask = static_cast<uint8_t>((wide && y1 >= 0.98f && y0 > -0.8f ? 1 : 0) |
                                              (wide && y0 <= -0.85f && y1 < 0.9f ? 2 : 0) |
                                              (x0 <= -0.98f && x1 < 0.9f ? 4 : 0) |
                                              (x1 >= 0.98f && x0 > -0.9f ? 8 : 0));
    if (mask != 0) {
      uint8_t& parts = splitParts[address];
      parts |= mask;
      if (parts == 15) splitPictures[address] = frameCounter;
      // Top and bottom bring parts to 3, so a left band after them is full at once. A right band
      // then makes 15, which dates the picture for later frames.
      full = (mask & 12) && (parts & 3) == 3;
    }
  }
  const auto seen = splitPictures.find(address);
  if (seen != splitPictures.end()) {
    if (frameCounter - seen->second < kSplitPictureFrames) return true;
    splitPictures.erase(seen);
  }
  return full;
}

bool Bridge::hudBeforeDraw(const DrawInfo& d) {
  const Settings& config = settings();
  const bool widescreen = settingLoad(config.widescreen);
  const bool candidate = widescreen && !fullscreen2d && !smallViewport && settingLoad(config.hud) != kHudStretched &&
                         lastProjectionType == kOrthographic;
  bool fullscreenDraw = candidate && classify2dDraw(d);
  // A capture counts whatever the projection type or HUD mode, and captureSeen lets later wide 2D
  // draws qualify without a 3D draw.
  if (switches().wsCapture && widescreen && overlayLoaded && !fullscreen2d && !smallViewport && captureDraw())
    captureSeen = fullscreenDraw = true;
  // splitPicture runs even if the draw already qualified, so that its band is still recorded.
  if (candidate && overlayLoaded && splitPicture(d)) fullscreenDraw = true;
  if (lastProjectionType == kPerspective) seen3D = true;
  return fullscreenDraw;
}

void Bridge::hudAppendDraw(const DrawInfo& d, bool fullscreenDraw) {
  // Comes first because it may append a projection load this draw needs, which must also stay
  // ahead of the start offset taken below.
  if (!fullscreenDraw && lastProjectionType == kOrthographic) hudContext();
  if (fullscreenDraw) {
    float sx, sy;
    projectionScale(lastProjectionType, sx, sy);
    // At a scale of 1 the picture already fills the width. Otherwise the projection is swapped for
    // this draw alone and then put back for the next one.
    if (sx == 1) {
      append(d.bytes, d.length);
      return;
    }
    emitScaledProjection(1, sy);
    append(d.bytes, d.length);
    emitScaledProjection(sx, sy);
    return;
  }
  const uint64_t start = stream.size();
  append(d.bytes, d.length);
  if (lastProjectionType == kOrthographic && hudDraws.size() < kMaxHudDraws && hudLegacyMode())
    recordHudDraw(d, start);
}

void Bridge::hudContext() {
  const Settings& config = settings();
  const bool widescreen = settingLoad(config.widescreen), hide = settingLoad(config.hide_hud);
  const HudMode hud = settingLoad(config.hud);
  const int32_t scale = settingLoad(config.hud_scale);
  const bool scaled = scale != 100 && hud != kHudStretched, edges = hud == kHudEdges && widescreen;
  const auto restore = [&] {
    if (!hudProjectionActive) return;
    float sx, sy;
    projectionScale(lastProjectionType, sx, sy);
    emitScaledProjection(sx, sy);
  };
  if (!overlayLoaded || fullscreen2d || smallViewport || !(scaled || edges || hide)) return restore();
  uint32_t frames[kBacktraceFrames];
  const uint32_t n = sched::captureGuestBacktrace(frames, kBacktraceFrames);
  if (n < 2) return restore();
  bool found = false;
  const HudElement* element = hudElement(frames, n, found);
  // Tested before the element itself, so elements marked keep and callees not in the table are
  // hidden too. The offset of 10 moves x from -1..1 to 9..11.
  if (found && hide) {
    const float away[4] = {1, kOffScreen, 1, 0};
    return emitHudTransform(away);
  }
  if (!element || element->keep) return restore();
  float sx, sy;
  projectionScale(kOrthographic, sx, sy);
  const float g = scaled ? static_cast<float>(scale) / 100.0f : 1.0f;
  const float o = element->horizontal, a = element->vertical;
  // The first term holds the scaled element's anchor edge in place, the second moves it to the
  // window edge. With sx 0.75, g 0.8 and o 1, l is 0.15 + 0.25 = 0.4, and the right edge lands at
  // 0.6 + 0.4 = 1.
  const float l = sx * o * (1 - g) + (edges ? (1 - sx) * o : 0.0f);
  const float transform[4] = {sx * g, l, g, (1 - g) * a};
  if (g == 1 && transform[0] == sx && l == 0 && transform[3] == 0) return restore();
  emitHudTransform(transform);
}

// A transform already in force is not sent again. Each one is computed from xfProjection, which
// stays unchanged here, so transforms replace one another instead of adding up.
void Bridge::emitHudTransform(const float transform[4]) {
  if (hudProjectionActive && std::equal(transform, transform + 4, hudTransform)) return;
  ++projectionSeq;
  if (recordLoads) recordProjectionLoad();
  uint8_t load[33];
  buildProjectionLoad(load, xfProjection, transform[0], transform[1], transform[2], transform[3]);
  append(load, sizeof load);
  hudProjectionActive = true;
  std::copy(transform, transform + 4, hudTransform);
  projScaleX = transform[0];
  projScaleY = transform[2];
}

}  // namespace gxbridge
