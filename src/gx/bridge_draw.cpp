// Draws: every resource a draw reads from guest memory (textures, palettes,
// indexed vertex arrays) is made present in the stream as a host copy before
// the draw's bytes, draws that cannot produce anything are dropped, and null
// position indices are removed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/bits.h"
#include "kestrel/gx/command_stream.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"

namespace gxbridge {
namespace {

using gxfifo::VertexLayout;

// Indexed by bits 3 to 5 of the draw opcode, so 0x90 (triangles) gives 2 and needs 3 vertices.
// draw() compares it with the count left after null indices are removed.
constexpr uint32_t kMinVertices[8] = {4, 4, 3, 3, 3, 2, 2, 1};
constexpr uint32_t kPrimitiveQuads2 = 1;  // 0x88: no primitive of its own
constexpr uint32_t kReportedBadFormats = 20;

using kestrel::gx::bits;

// Counts of log lines that are limited per run.
struct Reports {
  uint32_t badFormats = 0, dropped = 0, normals = 0, positions = 0, stacks = 0;
} g_reports;

// The format carries the commas around the item, so 5 is looked up as ",5," and does not match
// inside ",15,". The list therefore needs a leading and a trailing comma too. An absent list
// matches nothing.
bool inList(const std::optional<std::string>& list, const char* format, uint32_t value) {
  if (!list) return false;
  char item[24];
  std::snprintf(item, sizeof item, format, value);
  return list->find(item) != std::string::npos;
}

// The field holds the count less one, so the result runs from 1 to 16.
uint32_t tevStages(uint32_t genMode) { return bits(genMode, 10, 4) + 1; }

// Component type field of attribute `attr` (layout order) in the format's VAT words.
uint32_t componentType(uint32_t attr, uint32_t format) {
  const uint32_t a = gxfifo::vatWord(0, format);
  switch (attr) {
    case VertexLayout::kPosition: return bits(a, 1, 3);
    case VertexLayout::kNormal: return bits(a, 10, 3);
    case VertexLayout::kColor0: return bits(a, 14, 3);
    case VertexLayout::kColor0 + 1: return bits(a, 18, 3);
    default: break;
  }
  // Pairs of VAT word and first bit for texcoords 0 to 7. Callers pass kPosition or later; a
  // matrix index entry would wrap the subtraction and index outside the table.
  static constexpr uint8_t kTex[8][2] = {{0, 22}, {1, 1}, {1, 10}, {1, 19}, {1, 28}, {2, 6}, {2, 15}, {2, 24}};
  const auto [word, first] = kTex[attr - VertexLayout::kTexCoord0];
  return bits(gxfifo::vatWord(word, format), first, 3);
}

const char* attributeName(uint32_t attr) {
  static constexpr const char* kNames[] = {"position", "normal", "colour 0", "colour 1", "texcoord 0", "texcoord 1",
                                           "texcoord 2", "texcoord 3", "texcoord 4", "texcoord 5", "texcoord 6",
                                           "texcoord 7"};
  return kNames[attr - VertexLayout::kPosition];
}

// One position component read big-endian, scaled as its format says.
float component(const uint8_t* p, uint32_t type, uint32_t frac) {
  const float scale = std::ldexp(1.0f, -static_cast<int>(frac));
  switch (type) {
    case 0: return p[0] * scale;
    case 1: return static_cast<int8_t>(p[0]) * scale;
    case 2: return static_cast<float>(be16(p)) * scale;
    case 3: return static_cast<int16_t>(be16(p)) * scale;
    default: return std::bit_cast<float>(be32(p));
  }
}

}  // namespace

// Checks the attributes the vertex layout contains, since an absent one may have any bits in its
// VAT field. The log stops after kReportedBadFormats lines, but refused draws are still dropped.
bool Bridge::formatAcceptable(const DrawInfo& d) {
  const auto refuse = [&](const char* what) {
    if (g_reports.badFormats++ < kReportedBadFormats)
      logMessage(kLogError, "GX: draw %02X with vertex format %u: %s; dropped", d.bytes[0], d.format, what);
    return false;
  };
  char what[64];
  if (d.primitive == kPrimitiveQuads2) return refuse("primitive 1 is reserved");
  for (uint32_t attr = VertexLayout::kPosition; attr < VertexLayout::kEntries; ++attr) {
    if (d.layout->entries[attr].kind == 0) continue;
    const bool color = attr == VertexLayout::kColor0 || attr == VertexLayout::kColor0 + 1;
    const uint32_t type = componentType(attr, d.format);
    // Colours have six valid formats, 0 to 5; the other attributes have five component types, 0 to
    // 4.
    if (type > (color ? 5u : 4u)) {
      std::snprintf(what, sizeof what, "%s component type %u is reserved", attributeName(attr), type);
      return refuse(what);
    }
  }
  // The command processor would count three normals where the VAT says one.
  const uint32_t a = gxfifo::vatWord(0, d.format);
  if (d.layout->entries[VertexLayout::kNormal].kind != 0 && bits(a, 31, 1) && !bits(a, 9, 1)) {
    std::snprintf(what, sizeof what, "three normal indices without NBT (VAT A %08X)", a);
    return refuse(what);
  }
  return true;
}

void Bridge::draw(const uint8_t* bytes, uint32_t length) {
  // This return leaves the texture dirty flags set, so the next draw that gets through still sends
  // the changed maps.
  if (bits(genMode, 14, 2) == 3) return;  // everything culled
  const Switches& s = switches();
  const uint32_t format = bytes[0] & 7;
  // The opcode holds the format in bits 0 to 2 and the primitive in bits 3 to 5: 0x98 is format 0,
  // primitive 3. The vertex count follows big-endian, and vertices start at byte 3, an offset the
  // helpers below rely on.
  DrawInfo d{bytes, length, format, (bytes[0] >> 3) & 7u, be16(bytes + 1), gxfifo::vertexLayout(format), 0, 0};
  for (uint32_t i = 0; i < VertexLayout::kEntries; ++i) {
    d.vertexSize += d.layout->entries[i].size;
    // Entries ahead of the position are the matrix indices, so their sizes add up to the
    // position's offset in a vertex.
    if (i < VertexLayout::kPosition) d.positionOffset += d.layout->entries[i].size;
  }
  if (!formatAcceptable(d)) return;
  DrawArrays arrays;
  // Runs before the minimum check because it can lower d.count: a triangle draw of 3 vertices with
  // one null position index is left with 2 and is dropped.
  measureIndices(d, arrays);
  if (d.count < kMinVertices[d.primitive]) {
    if (s.dropLog && d.count > 0 && g_reports.dropped++ < 50)
      logMessage(kLogInfo, "GX dropped draw: prim %u with %u vertices", d.primitive, d.count);
    return;
  }
  // Primitives 0 to 4 cover an area; lines and points (5 to 7) do not define a depth plane.
  if (d.primitive <= 4) depthPlane(d);
  const uint32_t texture0Format = bits(texSlots[0].image0, 20, 4);
  if ((s.skipBlend && *s.skipBlend == (blendMode & 0xFFFF)) || inList(s.skipFmt, ",%u,", texture0Format)) return;
  if (!s.noTex) {
    // Only maps changed since their last send go into the stream. resetFrame marks all eight dirty
    // again, so a new stream does not depend on textures loaded in an earlier one.
    for (uint32_t map = 0; map < 8; ++map) {
      if (!texSlots[map].dirty) continue;
      texSlots[map].dirty = false;
      sendTexture(map);
    }
  }
  // The key keeps the 24 bits of alphaCompare in its low half and the low 16 bits of blendMode
  // from bit 32 up.
  if (s.blendLog) ++blendCounts[(alphaCompare & 0xFFFFFF) | uint64_t{blendMode & 0xFFFF} << 32];
  // Must come before appendDraw: the stream has to name the host copies of the arrays before the
  // draw that indexes them.
  loadArrays(d, arrays);
  if (s.posLog && d.layout->entries[VertexLayout::kPosition].kind >= 2 && tevStages(genMode) >= *s.posLog &&
      (!s.posLogN || d.count == *s.posLogN) && g_reports.positions < 60) {
    ++g_reports.positions;
    logPositions(d);
  }
  appendDraw(d, hudBeforeDraw(d));
}

// Lists the indexed attributes, notes the largest index each array is read
// at, and drops vertices whose position index is the null index.
void Bridge::measureIndices(DrawInfo& d, DrawArrays& arrays) {
  // Twelve entries are enough for position, normal, two colours and eight texcoords, which are
  // also arrays 0 to 11 in that order.
  struct Indexed {
    uint32_t offset, array, width, count;
  } indexed[12];
  uint32_t indexedCount = 0;
  for (uint32_t attr = VertexLayout::kPosition, offset = d.positionOffset; attr < VertexLayout::kEntries; ++attr) {
    const VertexLayout::Entry& e = d.layout->entries[attr];
    if (e.kind >= 2) {
      // Kind 2 is a one-byte index and kind 3 a two-byte one, hence kind - 1 as the width. A
      // normal can carry several indices, so the count is kept as well.
      indexed[indexedCount++] = {offset, attr - VertexLayout::kPosition, e.kind - 1, e.indexCount};
      arrays.used[attr - VertexLayout::kPosition] = true;
    }
    offset += e.size;
  }
  const uint32_t positionKind = d.layout->entries[VertexLayout::kPosition].kind;
  // Null removal needs an indexed position and a command long enough for all its vertices: 4
  // vertices of 6 bytes need 27 bytes with the header.
  const bool checkNull = positionKind >= 2 && !switches().noSkip && d.length >= 3 + d.count * d.vertexSize;
  const uint32_t nullIndex = positionKind == 2 ? 0xFF : 0xFFFF;
  const auto readIndex = [](const uint8_t* p, uint32_t width) { return width == 1 ? p[0] : be16(p); };
  uint32_t live = 0;
  for (uint32_t v = 0; v < d.count; ++v) {
    const uint8_t* vertex = d.bytes + 3 + v * d.vertexSize;
    // Skipped before the maxima are taken, or a null index would set the upload size: 0xFFFF at
    // stride 12 would ask for 786432 bytes. Only the position index decides; a large index of
    // another attribute counts like any other.
    if (checkNull && readIndex(vertex + d.positionOffset, positionKind - 1) == nullIndex) continue;
    ++live;
    for (uint32_t k = 0; k < indexedCount; ++k)
      for (uint32_t i = 0; i < indexed[k].count; ++i)
        arrays.largest[indexed[k].array] = std::max(
            arrays.largest[indexed[k].array], readIndex(vertex + indexed[k].offset + i * indexed[k].width, indexed[k].width));
  }
  // The usual case: nothing was removed and d keeps pointing at the caller's bytes. With checkNull
  // off, live always equals the count, so the loop below need not test it again.
  if (live == d.count) return;
  // The same opcode with the new count big-endian; 300 live vertices give 01 2C.
  compactedDraw.assign({d.bytes[0], static_cast<uint8_t>(live >> 8), static_cast<uint8_t>(live)});
  for (uint32_t v = 0; v < d.count; ++v) {
    const uint8_t* vertex = d.bytes + 3 + v * d.vertexSize;
    if (readIndex(vertex + d.positionOffset, positionKind - 1) != nullIndex)
      compactedDraw.insert(compactedDraw.end(), vertex, vertex + d.vertexSize);
  }
  // d now points into a member buffer, which must stay unchanged until the draw has been appended.
  d.bytes = compactedDraw.data();
  d.length = static_cast<uint32_t>(compactedDraw.size());
  d.count = live;
}

// Draws under z freeze get the last fitted depth plane; other draws refit it
// while z freeze was in use within the last 600 frames.
void Bridge::depthPlane(const DrawInfo& d) {
  if (genMode & 0x80000) {
    lastZfreezeFrame = frameCounter;
    // The plane goes into the stream only when it differs from the last one emitted, so a run of
    // draws under z freeze costs one command.
    if (std::equal(std::begin(zfreezePlane), std::end(zfreezePlane), std::begin(emittedPlane))) return;
    std::copy(std::begin(zfreezePlane), std::end(zfreezePlane), std::begin(emittedPlane));
    emitKestrelCommand(kestrel::gx::GX_KESTREL_SET_SCREEN_PLANE);
    for (float v : emittedPlane) emitU32(std::bit_cast<uint32_t>(v));
    return;
  }
  // Both counters start at 0, so the first 600 frames refit even before z freeze was seen. The
  // difference is unsigned: 599 frames after the last use still refits, 600 does not.
  if (frameCounter - lastZfreezeFrame < kEvictAfterFrames && d.count > 2 &&
      d.layout->entries[VertexLayout::kPosition].kind != 0 && componentType(VertexLayout::kPosition, d.format) <= 4)
    fitDepthPlane(d);
}

void Bridge::loadArrays(const DrawInfo& d, const DrawArrays& arrays) {
  const Switches& s = switches();
  for (uint32_t n = 0; n < 12; ++n) {
    if (!arrays.used[n]) continue;
    const CpArray& array = cpArrays[n];
    // Bytes up to the end of the largest element: index 9 at stride 12 needs 9 * 12 + 12 = 120.
    // With stride 0 every index reads the same place, and 4 bytes are asked for.
    const uint32_t needed = arrays.largest[n] * array.stride + (array.stride ? array.stride : 4);
    uploadArray(n, needed);
    if (s.nrmStats && n == 1 && array.stride >= 12 && g_reports.normals < 40) {
      ++g_reports.normals;
      logNormals(d, arrays.largest[n]);
    }
    if (s.hazard) trackHazard(n, array.base, needed);
  }
}

void Bridge::logNormals(const DrawInfo& d, uint32_t largest) {
  const CpArray& array = cpArrays[1];
  const uint32_t normals = std::min(largest + 1, 64u);
  // If the guest range cannot be read, these starting values are what gets logged.
  float low = INFINITY, high = 0;
  if (const uint8_t* p = guestBytes(array.base, normals * array.stride)) {
    for (uint32_t i = 0; i < normals; ++i) {
      const uint8_t* q = p + i * array.stride;
      const float x = std::bit_cast<float>(be32(q)), y = std::bit_cast<float>(be32(q + 4)),
                  z = std::bit_cast<float>(be32(q + 8));
      low = std::min(low, std::sqrt(x * x + y * y + z * z));
      high = std::max(high, std::sqrt(x * x + y * y + z * z));
    }
  }
  logMessage(kLogInfo, "GX normals: draw of %u verts, array %08X stride %u, |n| %.3f..%.3f", d.count, array.base,
             array.stride, low, high);
}

// The draw's bytes, after the debugging switches' extra writes, through the
// HUD decisions (which may enclose it in projection loads).
void Bridge::appendDraw(const DrawInfo& d, bool fullscreenDraw) {
  const Switches& s = switches();
  if (s.forceDirty) {
    // Writes the blend mode with bit 2 flipped and then the real one, so the register changes but
    // the draw still sees its own value.
    emitBpWrite(0x41000000 | ((blendMode ^ 4) & 0xFFFFFF));
    emitBpWrite(0x41000000 | blendMode);
  }
  if (inList(s.drawStack, ",%u,", d.count) && g_reports.stacks < 60) {
    ++g_reports.stacks;
    logMessage(kLogInfo, "GX draw of %u verts: %s", d.count, sched::formatGuestBacktrace().c_str());
  }
  ++drawIndex;
  ++projectionSeq;
  // The number is zero-based within the frame and counts the draws that reach this point, not
  // those dropped earlier.
  const uint32_t number = drawIndex - 1, stages = tevStages(genMode);
  // One list takes three kinds of item: ",12," is a draw number, ",n4," a vertex count and ",s2,"
  // a TEV stage count. A painted draw returns before hashMatrixLoads and hudAppendDraw.
  if (inList(s.paint, ",%u,", number) || inList(s.paint, ",n%u,", d.count) || inList(s.paint, ",s%u,", stages)) {
    paintDraw(d);
    return;
  }
  if (s.drawBp && s.drawBp->number == (s.drawBp->byStages ? stages : number)) {
    drawWithBpRule(d);
    return;
  }
  if (recordLoads) hashMatrixLoads(d, d.layout->entries[0].kind != 0);
  hudAppendDraw(d, fullscreenDraw);
}

void Bridge::paintDraw(const DrawInfo& d) {
  // The top byte of a BP word is its register. The four registers overridden here (00, C0, C1, 41)
  // are the four put back from the bridge's own values after the draw, so later draws are
  // unaffected; a register added above needs its restore below.
  emitBpWrite(genMode & ~(0xFu << 10));  // one TEV stage
  emitBpWrite(0xC008FFFC);
  emitBpWrite(0xC108FFE0);
  emitBpWrite(0x4100001D);
  append(d.bytes, d.length);
  emitBpWrite(genMode);
  emitBpWrite(0xC0000000 | tevColorEnv0);
  emitBpWrite(0xC1000000 | tevAlphaEnv0);
  emitBpWrite(0x41000000 | blendMode);
}

void Bridge::drawWithBpRule(const DrawInfo& d) {
  const DrawBpRule& rule = *switches().drawBp;
  for (const auto& [reg, value] : rule.writes) emitBpWrite((reg & 0xFF) << 24 | (value & 0xFFFFFF));
  append(d.bytes, d.length);
  for (const auto& [reg, value] : rule.writes) {
    const uint32_t r = reg & 0xFF;
    // These four registers are restored from their own fields, the rest from bpShadow. A register
    // listed twice in the rule is simply restored twice to the same value.
    const uint32_t own = r == 0x00   ? genMode
                         : r == 0x41 ? blendMode
                         : r == 0xC0 ? tevColorEnv0
                         : r == 0xC1 ? tevAlphaEnv0
                                     : bpShadow[r];
    emitBpWrite(r << 24 | (own & 0xFFFFFF));
  }
}

// Position of vertex v in model space: from the vertex or, indexed, from array 0.
bool Bridge::vertexPosition(const DrawInfo& d, uint32_t v, float out[3]) {
  const uint32_t a = gxfifo::vatWord(0, d.format);
  const uint32_t type = bits(a, 1, 3), frac = bits(a, 4, 5), components = 2 + bits(a, 0, 1);
  // Types 0 and 1 take one byte, 2 and 3 two bytes, and 4 a four-byte float.
  const uint32_t size = type <= 1 ? 1 : type <= 3 ? 2 : 4;
  const uint8_t* vertex = d.bytes + 3 + v * d.vertexSize;
  const uint32_t kind = d.layout->entries[VertexLayout::kPosition].kind;
  const uint8_t* p = vertex + d.positionOffset;
  if (kind >= 2) {
    const uint32_t index = kind == 2 ? p[0] : be16(p);
    // The masked address must have room for all components; if not, the call fails and out stays
    // unwritten.
    p = guestBytes((index * cpArrays[0].stride + cpArrays[0].base) & kRamMask, components * size);
    if (!p) return false;
  }
  // A two-component position gets z = 0.
  for (uint32_t c = 0; c < 3; ++c) out[c] = c < components ? component(p + c * size, type, frac) : 0;
  return true;
}

// Eye position of vertex v, through its own matrix index or the current one.
bool Bridge::eyePosition(const DrawInfo& d, uint32_t v, float eye[3]) {
  float position[3];
  if (!vertexPosition(d, v, position)) return false;
  const uint8_t* vertex = d.bytes + 3 + v * d.vertexSize;
  const uint32_t row = (d.layout->entries[0].kind ? vertex[0] : xfMatrixIndexA) & 0x3F;
  // A matrix is three rows of four words. Row 61 ends exactly at word 256 and passes; row 62 would
  // need 260 and is refused.
  if (4 * row + 12 > std::size(xfMatrices)) return false;  // rows past XF matrix memory
  for (uint32_t r = 0; r < 3; ++r) {
    const uint32_t* m = xfMatrices + 4 * row + 4 * r;
    eye[r] = std::bit_cast<float>(m[0]) * position[0] + std::bit_cast<float>(m[1]) * position[1] +
             std::bit_cast<float>(m[2]) * position[2] + std::bit_cast<float>(m[3]);
  }
  return true;
}

// Solves z = a*x + b*y + c through the first three vertices in screen space. Each early return
// keeps the previous zfreezePlane, so a draw that cannot be fitted does no harm to the plane
// already held.
void Bridge::fitDepthPlane(const DrawInfo& d) {
  float screen[3][3];
  float p[6];
  for (uint32_t i = 0; i < 6; ++i) p[i] = std::bit_cast<float>(xfProjection[i]);
  for (uint32_t v = 0; v < 3; ++v) {
    float e[3];
    if (!eyePosition(d, v, e)) return;
    float ndc[3];
    if (lastProjectionType == 0) {
      // The eye looks along negative z, so a vertex at or behind it has no valid perspective
      // divide.
      if (e[2] >= 0) return;
      ndc[0] = (p[0] * e[0] + p[1] * e[2]) / -e[2];
      ndc[1] = (p[2] * e[1] + p[3] * e[2]) / -e[2];
      ndc[2] = (p[4] * e[2] + p[5]) / -e[2];
    } else {
      ndc[0] = p[0] * e[0] + p[1];
      ndc[1] = p[2] * e[1] + p[3];
      ndc[2] = p[4] * e[2] + p[5];
    }
    // Maps to pixels with the viewport's scale and offset; GX viewport offsets carry a bias of
    // 342. projScaleX and projScaleY apply the widening to x and y, and depth is brought from 24
    // bits to 0..1.
    screen[v][0] = ndc[0] * xfViewport[0] * projScaleX + xfViewport[3] - 342;
    screen[v][1] = ndc[1] * xfViewport[1] * projScaleY + xfViewport[4] - 342;
    screen[v][2] = (xfViewport[2] * ndc[2] + xfViewport[5]) / 16777215.0f;
  }
  const auto [x0, y0, z0] = screen[0];
  const auto [x1, y1, z1] = screen[1];
  const auto [x2, y2, z2] = screen[2];
  const float det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  // det is twice the triangle's signed area. The negated test rejects NaN as well as slivers.
  if (!(std::fabs(det) > 0.001f)) return;
  // Cramer's rule. For (0,0,0.5), (10,0,0.6) and (0,10,0.5), det is 100, a = 0.1 * 10 / 100 =
  // 0.01, b = 0 and c = 0.5.
  const float a = ((z1 - z0) * (y2 - y0) - (z2 - z0) * (y1 - y0)) / det;
  const float b = ((z2 - z0) * (x1 - x0) - (z1 - z0) * (x2 - x0)) / det;
  const float c = z0 - a * x0 - b * y0;
  if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) {
    zfreezePlane[0] = a;
    zfreezePlane[1] = b;
    zfreezePlane[2] = c;
  }
}

void Bridge::logPositions(const DrawInfo& d) {
  float low = INFINITY, high = -INFINITY, nxLow = INFINITY, nxHigh = -INFINITY, nyLow = INFINITY,
        nyHigh = -INFINITY;
  std::string firstThree;
  float p[6];
  for (uint32_t i = 0; i < 6; ++i) p[i] = std::bit_cast<float>(xfProjection[i]);
  for (uint32_t v = 0; v < d.count; ++v) {
    float position[3], e[3];
    // Unreadable vertices are left out; if none can be read, the logged ranges stay infinite.
    if (!vertexPosition(d, v, position) || !eyePosition(d, v, e)) continue;
    if (v < 3) {
      const uint32_t kind = d.layout->entries[VertexLayout::kPosition].kind;
      const uint8_t* q = d.bytes + 3 + v * d.vertexSize + d.positionOffset;
      char item[64];
      std::snprintf(item, sizeof item, " [%u]=(%.2f %.2f %.2f)", kind == 2 ? q[0] : be16(q), position[0],
                    position[1], position[2]);
      firstThree += item;
    }
    const float w = lastProjectionType == 0 ? -e[2] : 1.0f;
    const float depth = lastProjectionType == 0 ? (p[4] * e[2] + p[5]) / w : p[4] * e[2] + p[5];
    const float nx = lastProjectionType == 0 ? (p[0] * e[0] + p[1] * e[2]) / w : p[0] * e[0] + p[1];
    const float ny = lastProjectionType == 0 ? (p[2] * e[1] + p[3] * e[2]) / w : p[2] * e[1] + p[3];
    low = std::min(low, depth);
    high = std::max(high, depth);
    nxLow = std::min(nxLow, nx);
    nxHigh = std::max(nxHigh, nx);
    nyLow = std::min(nyLow, ny);
    nyHigh = std::max(nyHigh, ny);
  }
  const uint32_t row = (d.layout->entries[0].kind ? d.bytes[3] : xfMatrixIndexA) & 0x3F;
  // The fourth word of the matrix's first row is its x translation. For per-vertex matrices, only
  // the first vertex's row is reported.
  const float tx = 4 * row + 3 < std::size(xfMatrices) ? std::bit_cast<float>(xfMatrices[4 * row + 3]) : 0;
  logMessage(kLogInfo,
             "pos stages=%u n=%u base %08X stride %u mtx %u tx %.1f depth %.5f..%.5f ndc x %.2f..%.2f y %.2f..%.2f:%s",
             tevStages(genMode), d.count, cpArrays[0].base, cpArrays[0].stride, row, tx, low, high, nxLow, nxHigh,
             nyLow, nyHigh, firstThree.c_str());
}

}  // namespace gxbridge
