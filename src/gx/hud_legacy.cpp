// The older HUD re-layout by geometry (PSQT_HUD_LEGACY): the frame's 2D
// draws are recorded as they pass, grouped at the end of the frame into HUD
// elements by overlap and text lines, and each group is moved by projection
// loads inserted into the finished stream around its draws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#include "app/settings.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/bits.h"
#include "runtime/log.h"

namespace gxbridge {
namespace {

constexpr uint32_t kHudReports = 60;
// Every insert has this one size, so the splice at the end of relayoutHud can place insert k with
// plain arithmetic.
constexpr size_t kLoadSize = 33;

using kestrel::gx::bits;

// The box starts inverted so that the first member's min and max replace it outright. The flags
// are OR-ed over the members, so one draw is enough to set them for the whole group. A count of
// zero marks an index that is not a root.
struct HudGroup {
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  bool hold = false, world = false, big = false, screen = false, pre3D = false;
  float shift = 0, cx = 0, cy = 0;
  uint32_t count = 0;
};

// Horizontal scale and offset, vertical scale and offset.
struct Transform {
  float sx, offX, sy, offY;
  bool operator==(const Transform&) const = default;
};

// The comparisons are inclusive: boxes that only share an edge count as overlapping.
bool overlaps(const HudDraw& a, const HudDraw& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}
float width(const HudDraw& r) { return r.x1 - r.x0; }
float height(const HudDraw& r) { return r.y1 - r.y0; }
// Coordinates run from -1 to 1, so the full screen is 2 wide and 2 high, and 1.9 is 95% of it. A
// bar spans at least 0.8, which is 40% of the width, whatever its height.
bool fullScreen(const HudDraw& r) { return width(r) >= 1.9f && height(r) >= 1.9f; }
bool bar(const HudDraw& r) { return width(r) >= 0.8f && !fullScreen(r); }

// Halves the path while climbing by pointing visited nodes at their grandparents, so even a lookup
// writes to parent.
uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Glyphs of one text line: similar heights, overlapping rows, a small gap.
bool sameLine(const HudDraw& a, const HudDraw& b) {
  const float ha = height(a), hb = height(b), smaller = std::min(ha, hb);
  // In a 480-line picture these limits are 2.4 and 28.8 lines, and neither height may reach twice
  // the other.
  if (!(ha > 0.01f && ha < 0.12f && hb > 0.01f && hb < 0.12f) || ha >= 2 * hb || hb >= 2 * ha) return false;
  const float overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  // Negative when the boxes overlap horizontally, which passes the test below. With heights 0.05
  // and 0.06 the gap may be up to 0.04, about 13 of 640 pixels.
  const float gap = std::max(a.x0, b.x0) - std::min(a.x1, b.x1);
  return overlap >= smaller / 2 && gap <= 0.8f * smaller;
}

// Decides whether two draws belong to one element. The cases run from strict to loose and the
// first that applies is final: a still and a moving draw join only when a narrow moving one
// overlaps a still bar, and a bar otherwise joins by overlap alone, without the gap allowance.
bool mergeable(const HudDraw& a, const HudDraw& b, float gapLimit) {
  if (a.moved != b.moved) {
    const HudDraw& still = a.moved ? b : a;
    const HudDraw& moving = a.moved ? a : b;
    return bar(still) && width(moving) < 0.8f && overlaps(a, b);
  }
  if (bar(a) || bar(b)) return overlaps(a, b);
  // barX0 and barX1 hold values only for attached draws, so the range is read from that side. The
  // other draw must be centred over the bar, or neighbours beyond its ends would be drawn into the
  // group.
  if (a.attached != b.attached) {
    const HudDraw& on = a.attached ? a : b;
    const HudDraw& other = a.attached ? b : a;
    const float centre = (other.x0 + other.x1) / 2;
    if (centre < on.barX0 || centre > on.barX1) return false;
  }
  const bool apart = a.x1 + gapLimit < b.x0 || b.x1 + gapLimit < a.x0 || a.y1 + gapLimit < b.y0 ||
                     b.y1 + gapLimit < a.y0;
  return !apart || sameLine(a, b);
}

}  // namespace

// Logging and hiding need the recorded draws in any HUD mode, so they are tested before the
// stretched mode turns the pass off. Edge mode without widescreen moves nothing by itself and
// falls through to the scale test.
bool Bridge::hudLegacyMode() const {
  if (!switches().hudLegacy || !overlayLoaded || fullscreen2d || smallViewport) return false;
  const Settings& config = settings();
  if (switches().hudLog || settingLoad(config.hide_hud)) return true;
  const HudMode hud = settingLoad(config.hud);
  if (hud == kHudStretched) return false;
  if (hud == kHudEdges && settingLoad(config.widescreen)) return true;
  return settingLoad(config.hud_scale) != 100;
}

// Must run once the draw's bytes are in the stream, because the current stream size is taken as
// the draw's end.
void Bridge::recordHudDraw(const DrawInfo& d, uint64_t start) {
  HudDraw r{};
  if (!screenBounds(d, r.x0, r.x1, r.y0, r.y1)) return;
  if (d.primitive >= 5) {
    // The size is a full width, so dividing by 12 gives half of it in pixels, added on each side.
    // A value of 24 is 4 pixels, so the box grows by 2/320 left and right.
    const float w = static_cast<float>(bits(lineSize, d.primitive == 7 ? 8 : 0, 8)) / 12;  // sixths of a pixel
    r.x0 -= w / 320;
    r.x1 += w / 320;
    r.y0 -= w / 240;
    r.y1 += w / 240;
  } else if (r.x0 == r.x1 && r.y0 == r.y1) {
    // A draw collapsed to a point is not recorded, so its sequence number is given back. Otherwise
    // the draws around it would no longer have matching seqAfter and seqBefore, and relayoutHud
    // would split their run.
    --projectionSeq;
    return;
  }
  r.start = start;
  r.end = stream.size();
  // Copied now because relayoutHud needs this draw's projection at the end of the frame, when the
  // registers may hold another.
  std::copy(std::begin(xfProjection), std::end(xfProjection), r.projection);
  r.sx = projScaleX;
  r.sy = projScaleY;
  r.seqBefore = projectionSeq - 1;
  r.seqAfter = projectionSeq;
  r.drawIndex = drawIndex - 1;
  r.count = d.count;
  r.image0 = texSlots[0].image0 & 0xFFFFFF;
  r.blend = blendMode & 0xFFFF;
  r.primitive = d.primitive;
  if (switches().hudLog)
    r.format = bits(gxfifo::vatWord(0, d.format), 0, 9) | (d.layout->entries[0].kind ? 1u << 11 : 0) |
               d.layout->entries[gxfifo::VertexLayout::kPosition].kind << 12;
  r.after3D = seen3D;
  // Scissor coordinates carry a bias of 342: a raw right edge of 981 is pixel 639. A few pixels of
  // slack keep a nearly full-screen scissor from counting as one.
  const auto edge = [](uint32_t word, uint32_t first) { return static_cast<int32_t>(bits(word, first, 11)) - 342; };
  r.scissored = edge(scissorTL, 12) > 2 || edge(scissorTL, 0) > 2 || edge(scissorBR, 12) < 637 ||
                edge(scissorBR, 0) < 477;
  hudDraws.push_back(r);
}

// Converts the pixel rectangle to the draws' -1 to 1 space with y upwards, so x 0 and w 320 give
// -1 to 0. Only draws recorded before the call can be marked, and mere contact at an edge does not
// count.
void Bridge::hudMarkCopied(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const float left = x / 320.0f - 1, right = (x + w) / 320.0f - 1;
  const float top = 1 - y / 240.0f, bottom = 1 - (y + h) / 240.0f;
  for (HudDraw& r : hudDraws)
    if (r.x0 < right && r.x1 > left && r.y0 < top && r.y1 > bottom) r.copiedByEfbCopy = true;
}

void Bridge::relayoutHud() {
  const Switches& s = switches();
  const Settings& config = settings();
  const bool report = s.hudLog && frameCounter >= s.hudLogFrom && frameCounter % s.hudLogEvery == 0 &&
                      hudReports < kHudReports;
  if (report) ++hudReports;
  const size_t n = hudDraws.size();
  // Leaves the stream as it is. Clearing the signatures too means that all draws of the next frame
  // count as moved.
  const auto unchanged = [&](const char* why) {
    if (report) logMessage(kLogInfo, "HUD frame %u: %zu 2D draws, %s: unchanged", frameCounter, n, why);
    hudDraws.clear();
    signatures.clear();
  };
  if (!seen3D) return unchanged("no 3D");
  if (worldPoints.empty() && previousWorldPoints.empty()) return unchanged("no world points");

  for (HudDraw& r : hudDraws) {
    for (const auto* points : {&worldPoints, &previousWorldPoints})
      for (const WideScreenPoint& p : *points) {
        const float x = p.x / 320 - 1, y = 1 - p.y / 240;
        if (x >= r.x0 - 0.02f && x <= r.x1 + 0.02f && y >= r.y0 - 0.02f && y <= r.y1 + 0.02f) r.world = true;
      }
    // A draw is still when the last frame had one with the same texture word, vertex count and
    // primitive within 0.002 on each side, about half a pixel. The signatures may be replaced only
    // after this loop.
    r.moved = std::none_of(signatures.begin(), signatures.end(), [&](const DrawSignature& g) {
      return g.image0 == r.image0 && g.count == r.count && g.primitive == r.primitive &&
             std::fabs(g.x0 - r.x0) <= 0.002f && std::fabs(g.x1 - r.x1) <= 0.002f &&
             std::fabs(g.y0 - r.y0) <= 0.002f && std::fabs(g.y1 - r.y1) <= 0.002f;
    });
  }
  signatures.clear();
  for (const HudDraw& r : hudDraws) signatures.push_back({r.image0, r.count, r.primitive, r.x0, r.x1, r.y0, r.y1});
  for (HudDraw& r : hudDraws) {
    if (width(r) >= 0.8f) continue;
    for (const HudDraw& b : hudDraws) {
      if (!bar(b) || b.moved != r.moved || !overlaps(r, b)) continue;
      // The first bar sets the range and later ones widen it. Only bars with the same moved state
      // count.
      r.barX0 = r.attached ? std::min(r.barX0, b.x0) : b.x0;
      r.barX1 = r.attached ? std::max(r.barX1, b.x1) : b.x1;
      r.attached = true;
    }
  }

  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (uint32_t i = 0; i < n; ++i) {
    const HudDraw& a = hudDraws[i];
    // Full-screen draws and those before the 3D scene stay in groups of their own, or they would
    // chain unrelated elements together.
    if (!a.after3D || fullScreen(a)) continue;
    for (uint32_t j = i + 1; j < n; ++j) {
      const HudDraw& b = hudDraws[j];
      if (!b.after3D || fullScreen(b) || !mergeable(a, b, s.hudGap)) continue;
      parent[findRoot(parent, i)] = findRoot(parent, j);
    }
  }
  std::vector<HudGroup> groups(n);
  for (uint32_t i = 0; i < n; ++i) {
    const HudDraw& r = hudDraws[i];
    HudGroup& g = groups[findRoot(parent, i)];
    g.x0 = std::min(g.x0, r.x0);
    g.x1 = std::max(g.x1, r.x1);
    g.y0 = std::min(g.y0, r.y0);
    g.y1 = std::max(g.y1, r.y1);
    g.hold |= r.scissored || r.copiedByEfbCopy;
    g.world |= r.world;
    g.big |= width(r) >= s.hudWide || height(r) >= s.hudTall;
    g.screen |= fullScreen(r);
    g.pre3D |= !r.after3D;
    ++g.count;
  }
  bool menu = false;
  size_t groupCount = 0;
  const float reach = s.hudDead + s.hudRamp;
  for (HudGroup& g : groups) {
    if (g.count == 0) continue;
    ++groupCount;
    const float cx = (g.x0 + g.x1) / 2, cy = (g.y0 + g.y1) / 2;
    // Zero inside the dead zone, then a ramp to full shift at either side. With hudDead 0.2 and
    // hudRamp 0.4, a centre at -0.4 gives -0.5.
    g.shift = std::copysign(std::clamp((std::fabs(cx) - s.hudDead) / s.hudRamp, 0.0f, 1.0f), cx);
    g.cx = std::clamp(cx / reach, -1.0f, 1.0f);
    g.cy = std::clamp(cy / reach, -1.0f, 1.0f);
    // One tall group lying within 1.5 of the centre is taken as a menu, and then no draw of the
    // frame is transformed, not even to hide it.
    if (!g.screen && g.x0 > -1.5f && g.x1 < 1.5f && g.y1 - g.y0 >= s.hudTall) menu = true;
  }

  const bool hide = settingLoad(config.hide_hud);
  const HudMode hud = settingLoad(config.hud);
  const bool edges = hud == kHudEdges && settingLoad(config.widescreen);
  const float scale = hud == kHudStretched ? 1.0f : static_cast<float>(settingLoad(config.hud_scale)) / 100.0f;
  const auto transformFor = [&](const HudDraw& r, const HudGroup& g) -> std::optional<Transform> {
    if (!r.after3D || r.copiedByEfbCopy || g.pre3D || g.screen || menu) return std::nullopt;
    // An offset of 8 is far outside the -1 to 1 view. This comes before the hold, world and big
    // tests, so those groups are hidden too.
    if (hide) return Transform{r.sx, 8, r.sy, 0};
    if (g.hold || g.world || g.big) return std::nullopt;
    // Scaling keeps the point (cx, cy) in place. With scale 0.8, sx 0.75, and shift and cx both 1,
    // the scale is 0.6 and the offset 0.25 + 0.15 = 0.4, so x = 1 still lands on 1.
    const Transform t{scale * r.sx, (edges ? (1 - r.sx) * g.shift : 0.0f) + r.sx * g.cx * (1 - scale), scale * r.sy,
                      r.sy * g.cy * (1 - scale)};
    if (t == Transform{r.sx, 0, r.sy, 0}) return std::nullopt;
    return t;
  };
  struct Insert {
    uint64_t offset;
    uint8_t bytes[kLoadSize];
  };
  std::vector<Insert> inserts;
  std::optional<Transform> active;
  const HudDraw* previous = nullptr;
  const auto restoreAfter = [&](const HudDraw& p) {
    Insert& in = inserts.emplace_back();
    in.offset = p.end;
    buildProjectionLoad(in.bytes, p.projection, p.sx, 0, p.sy, 0);
    active.reset();
  };
  for (uint32_t i = 0; i < n; ++i) {
    const HudDraw& r = hudDraws[i];
    const std::optional<Transform> t = transformFor(r, groups[findRoot(parent, i)]);
    // A run shares the load made from its first draw's projection, so it must end when the
    // transform changes or the sequence numbers show something in between. previous is set here,
    // since active only becomes set in an earlier pass.
    if (active && (!t || *t != *active || r.seqBefore != previous->seqAfter)) restoreAfter(*previous);
    if (t && !active) {
      Insert& in = inserts.emplace_back();
      in.offset = r.start;
      buildProjectionLoad(in.bytes, r.projection, t->sx, t->offX, t->sy, t->offY);
      active = t;
    }
    previous = &r;
  }
  // Without this, whatever follows the last moved draw would inherit its transform.
  if (active) restoreAfter(*previous);

  if (report) {
    logMessage(kLogInfo, "HUD frame %u: %zu 2D draws, %zu points (+%zu prev), %zu groups%s", frameCounter, n,
               worldPoints.size(), previousWorldPoints.size(), groupCount, menu ? " (menu: unchanged)" : "");
    for (const auto* points : {&worldPoints, &previousWorldPoints})
      for (const WideScreenPoint& p : *points) logMessage(kLogInfo, "HUD   point %.1f,%.1f", p.x, p.y);
    for (uint32_t i = 0; i < n; ++i) {
      const HudDraw& r = hudDraws[i];
      logMessage(kLogInfo,
                 "HUD   rec %u draw %u n %u p%u v%04X tex %ux%u f%u blend %04X x %.3f..%.3f y %.3f..%.3f grp "
                 "%u%s%s%s%s k %.3f%s%s",
                 i, r.drawIndex, r.count, r.primitive, r.format, bits(r.image0, 0, 10) + 1, bits(r.image0, 10, 10) + 1,
                 bits(r.image0, 20, 4), r.blend, r.x0, r.x1, r.y0, r.y1, findRoot(parent, i),
                 r.after3D ? "" : " pre3d", r.scissored ? " scis" : "", r.copiedByEfbCopy ? " veto" : "",
                 r.world ? " world" : "", r.sx, r.moved ? " mov" : "", r.attached ? " att" : "");
    }
    logMessage(kLogInfo, "HUD   viewports:%s", hudLog.c_str());
    for (uint32_t i = 0; i < n; ++i) {
      const HudGroup& g = groups[i];
      if (g.count == 0) continue;
      logMessage(kLogInfo, "HUD   grp %u: %u draws x %.3f..%.3f y %.3f..%.3f shift %.2f%s%s%s%s%s", i, g.count, g.x0,
                 g.x1, g.y0, g.y1, g.shift, g.hold ? " hold" : "", g.world ? " world" : "", g.big ? " big" : "",
                 g.screen ? " screen" : "", g.pre3D ? " pre3d" : "");
    }
    logMessage(kLogInfo, "HUD frame %u: %zu projection inserts", frameCounter, inserts.size());
  }

  // Tail segments move back to front so insert k lands at its offset + 33 k.
  const size_t oldSize = stream.size(), k = inserts.size();
  stream.resize(oldSize + kLoadSize * k);
  // Offsets refer to the old stream and ascend. With offsets 100 and 300 and an old size of 500,
  // bytes 300..500 move to 366 and insert 1 goes to 333; then 100..300 moves to 133 and insert 0
  // goes to 100. Going forwards would overwrite bytes not yet moved.
  for (size_t i = k; i-- > 0;) {
    const size_t from = inserts[i].offset, to = i + 1 < k ? inserts[i + 1].offset : oldSize;
    std::memmove(stream.data() + from + kLoadSize * (i + 1), stream.data() + from, to - from);
    std::memcpy(stream.data() + from + kLoadSize * i, inserts[i].bytes, kLoadSize);
    projectionInserts.push_back(from);
  }
  hudDraws.clear();
}

}  // namespace gxbridge
