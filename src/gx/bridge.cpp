// The bridge's command dispatch and its CP and XF handling: array registers
// shadowed instead of forwarded, XF memory and registers shadowed, matrix and
// projection loads recorded for interpolation, projections scaled.
#include "gx/bridge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge {
namespace {

constexpr uint32_t kProjectionFirst = 0x1020, kProjectionLast = 0x1026;
constexpr uint32_t kMatrixRows = 120;  // XF words of the ten position matrices
// Load indices are kept as int16_t in the row tables, with -1 meaning none, so the count must stay
// within that type.
constexpr uint32_t kMaxMatrixLoads = 32767;
constexpr size_t kPartialProjectionLimit = 262;

Bridge* g_bridge = nullptr;

// PSQT_GX_DROP: the command's tag is in the list.
bool dropped(const uint8_t* bytes) {
  // The tag is searched as a substring of the switch, so the separator between tags does not
  // matter. A write to BP register 0x49 is looked up as "bp49", an XF load by its start address;
  // other opcodes, draws among them, are never matched.
  const std::optional<std::string>& drop = switches().drop;
  if (!drop) return false;
  char tag[8];
  switch (bytes[0]) {
    case 0x08: std::snprintf(tag, sizeof tag, "cp%02x", bytes[1]); break;
    case 0x10: std::snprintf(tag, sizeof tag, "xf%04x", be16(bytes + 3)); break;
    case 0x61: std::snprintf(tag, sizeof tag, "bp%02x", bytes[1]); break;
    default: return false;
  }
  return drop->find(tag) != std::string::npos;
}

// Bit 0x40 of this byte is bit 0x4000 of the register word, the same one efbCopy tests.
bool isDisplayCopy(const uint8_t* bytes) { return bytes[0] == 0x61 && bytes[1] == 0x52 && (bytes[3] & 0x40); }

}  // namespace

uint32_t be16(const uint8_t* p) { return guest::readBe16(p); }
uint32_t be32(const uint8_t* p) { return guest::readBe32(p); }

// The low bit is forced on so that a hash is never zero, at the cost of one bit of distinction.
uint32_t contentHash(const uint8_t* bytes, size_t size) {
  return static_cast<uint32_t>(XXH3_64bits(bytes, size)) | 1;
}

// All or nothing: null when the whole range has no host memory, unlike mem1Bytes, which shortens
// the range.
const uint8_t* guestBytes(uint32_t address, uint32_t size) {
  const auto span = guest::hostSpan(address & kRamMask, size);
  return span ? span->data() : nullptr;
}

// Clips at the end of MEM1: 32 bytes asked for 16 bytes before the end come back as 16. Callers
// must go by the returned size, which may be zero.
std::span<const uint8_t> mem1Bytes(uint32_t address, uint32_t size) {
  const uint32_t a = address & kRamMask;
  const uint32_t length = a >= kMem1Size ? 0 : std::min(size, kMem1Size - a);
  if (length == 0) return {};
  const auto span = guest::hostSpan(a, length);
  return span ? std::span<const uint8_t>(*span) : std::span<const uint8_t>();
}

Bridge::Bridge() : tmem(zeroedHostBuffer(size_t{1} << 20)) {
  // Zero is a valid load index, so an empty row has to be marked with -1.
  std::fill(std::begin(matrixRowLoad), std::end(matrixRowLoad), int16_t{-1});
  std::fill(std::begin(mapTlutSlot), std::end(mapTlutSlot), -1);
}

Bridge& bridge() {
  if (!g_bridge) g_bridge = new Bridge();  // lives until the process ends, like the game thread
  return *g_bridge;
}

// References obtained from bridge() before this call are dangling afterwards.
void resetBridge() {
  delete g_bridge;
  g_bridge = new Bridge();
}

void install() { gxfifo::setSink(&bridge()); }

void Bridge::emitU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  append(b, 4);
}

void Bridge::emitKestrelCommand(uint16_t sub) {
  emitByte(0x50);
  emitByte(static_cast<uint8_t>(sub >> 8));
  emitByte(static_cast<uint8_t>(sub));
}

// Written as eight bytes, high half first, whatever the host's pointer width. The stream holds
// just the address, so the memory behind it must live until the stream has been consumed.
void Bridge::emitPointer(const void* pointer) {
  const uint64_t address = reinterpret_cast<uintptr_t>(pointer);
  emitU32(static_cast<uint32_t>(address >> 32));
  emitU32(static_cast<uint32_t>(address));
}

void Bridge::emitBpWrite(uint32_t word) {
  emitByte(0x61);
  emitU32(word);
}

void Bridge::command(const uint8_t* bytes, size_t length) {
  if (dropped(bytes)) return;
  const size_t before = stream.size();
  // Past the cap draws are skipped, but register and memory loads are still dispatched, because
  // later frames build on that state.
  if (before >= maxStreamBytes && !isDisplayCopy(bytes)) {
    if (!streamFullReported)
      logMessage(kLogError, "GX: frame stream reached %zu bytes; draws are dropped until the display copy",
                 stream.size());
    streamFullReported = true;
    if (bytes[0] >= 0x80) return;  // state still applies: it outlives the frame
  }
  dispatch(bytes, length);
  // State commands get a second allowance beyond the cap. The size is taken before dispatch, so
  // one command may overshoot and the next is cut back. Nothing is undone when the command
  // appended nothing or left the stream shorter.
  if (before >= maxStreamBytes + stateBytesAfterCap && stream.size() > before) keepShadowsOnly(before);
}

// Far past the cap the stream stops growing: the bridge's own shadows took the
// command, its bytes go, and so do the loads this command recorded in them.
void Bridge::keepShadowsOnly(size_t size) {
  stream.resize(size);
  // Recorded loads lie in stream order, so those whose bytes were cut are at the back. Both row
  // tables must forget a load's index before it is popped, or they would point past the end of the
  // vector.
  while (!meta.matrixLoads.empty() && meta.matrixLoads.back().streamOffset >= size) {
    const auto gone = static_cast<int16_t>(meta.matrixLoads.size() - 1);
    for (int16_t& row : matrixRowLoad) row = row == gone ? -1 : row;
    for (int16_t& row : meta.matrixRowLoad) row = row == gone ? -1 : row;
    meta.matrixLoads.pop_back();
  }
  while (!meta.projectionLoads.empty() && meta.projectionLoads.back().streamOffset >= size)
    meta.projectionLoads.pop_back();
  meta.lastProjectionLoad = static_cast<int32_t>(meta.projectionLoads.size()) - 1;
  // The shadows have taken loads that the recording no longer has, so this frame cannot be
  // interpolated from it.
  interpFallback = true;
}

void Bridge::dispatch(const uint8_t* bytes, size_t length) {
  switch (bytes[0]) {
    case 0x08: cpWrite(bytes); return;
    case 0x10: xfLoad(bytes, length); return;
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: indexedXfLoad(bytes); return;
    // Swallowed: nothing reaches the stream.
    case 0x44: return;
    case 0x48:
      ++invalidations;
      for (const CpArray& a : cpArrays) invalidatedBytes += a.lastSize;
      append(bytes, length);
      return;
    case 0x61: bpWrite(be32(bytes + 1), bytes); return;
    default:
      if (bytes[0] >= 0x80) {
        draw(bytes, static_cast<uint32_t>(length));
      } else {
        append(bytes, length);
      }
  }
}

void Bridge::cpWrite(const uint8_t* bytes) {
  const uint8_t reg = bytes[1];
  const uint32_t value = be32(bytes + 2);
  if (reg >= 0xA0 && reg <= 0xAF) {  // guest addresses never reach the stream
    cpArrays[reg & 0xF].base = value & 0x3FFFFFF;
    return;
  }
  // Strides are shadowed for the array lookups and forwarded as well. Bases are withheld because
  // uploadArray puts a host pointer in the stream instead.
  if (reg >= 0xB0 && reg <= 0xBF) cpArrays[reg & 0xF].stride = value & 0xFF;
  append(bytes, 6);
}

void Bridge::indexedXfLoad(const uint8_t* bytes) {
  // Opcodes 0x20, 0x28, 0x30 and 0x38 select arrays 12 to 15.
  const uint32_t n = 12 + (bytes[0] - 0x20) / 8;
  // The last two bytes pack the count less one above a 12-bit address: 20 00 05 B0 00 loads 12
  // words from index 5 to address 0. With a stride of 48 that is offset 240, so the array must
  // reach 288 bytes.
  const uint32_t index = be16(bytes + 1), count = (bytes[3] >> 4) + 1, address = be16(bytes + 3) & 0xFFF;
  CpArray& array = cpArrays[n];
  const uint32_t offset = index * array.stride, size = count * 4;
  // Must come before the load is appended, so that the stream names the host copy first. It clips
  // to guest memory, which is why the size is checked again below.
  uploadArray(n, offset + size);
  if (switches().hazard) trackHazard(n, array.base + offset, size);
  // The command processor treats a load beyond its array as fatal: it never gets one.
  if (array.lastPointer == nullptr || array.lastSize < offset + size) {
    logMessage(kLogError,
               "GX: indexed XF load %c of %u words at index %u (stride %u) reaches past its array at %08X "
               "(%u bytes); dropped",
               static_cast<char>('A' + n - 12), count, index, array.stride, array.base, array.lastSize);
    return;
  }
  if (address < 0x100) {
    const uint8_t* words = array.lastPointer + offset;  // the host copy holds exactly the guest's bytes
    for (uint32_t i = 0; i < count && address + i < 0x100; ++i) xfMatrices[address + i] = be32(words + 4 * i);
  }
  // Position matrices fetched through array 12 are not recorded as matrix loads, so the frame
  // gives up interpolation.
  if (recordLoads && n == 12 && address < kMatrixRows) interpFallback = true;
  append(bytes, 5);
}

void Bridge::xfLoad(const uint8_t* bytes, size_t length) {
  const uint32_t count = be16(bytes + 1) + 1, address = be16(bytes + 3);
  std::vector<uint8_t> masked;
  if (!switches().xfAnd.empty()) {
    masked.assign(bytes, bytes + length);
    // Masks are applied to a private copy, leaving the caller's bytes alone. The data starts after
    // five header bytes: opcode, count and address. The vector has to outlive the rest of the
    // function, since bytes then points into it.
    for (const XfAnd& p : switches().xfAnd) {
      if (p.address < address || p.address >= address + count) continue;
      uint8_t* w = masked.data() + 5 + 4 * (p.address - address);
      guest::writeBe32(w, be32(w) & p.mask);
    }
    bytes = masked.data();
  }
  bool viewportChanged = false;
  // The count comes from the command itself, so it is also held against the real length: word i
  // ends at 5 + 4 * (i + 1).
  for (uint32_t i = 0; i < count && 5 + 4 * (i + 1) <= length; ++i) {
    const uint32_t a = address + i, word = be32(bytes + 5 + 4 * i);
    if (a < 0x100) {
      xfMatrices[a] = word;
    } else if (a == 0x1018) {
      xfMatrixIndexA = word;
    } else if (a >= 0x101A && a <= 0x101F) {
      xfViewport[a - 0x101A] = std::bit_cast<float>(word);
      viewportChanged = true;
    } else if (a >= kProjectionFirst && a <= kProjectionLast) {
      xfProjection[a - kProjectionFirst] = word;
    }
  }
  const bool wasSmall = smallViewport;
  if (viewportChanged) {
    // The first two viewport words are half extents, possibly negative: -160 means a width of 320,
    // which counts as small while overlayLoaded is set.
    const float width = 2 * std::fabs(xfViewport[0]), height = 2 * std::fabs(xfViewport[1]);
    smallViewport = overlayLoaded && width > 0 && width < 600;
    if (switches().hudLog && hudLog.size() < 2000) {
      char entry[96];
      std::snprintf(entry, sizeof entry, " [d%u %.0fx%.0f at %.0f,%.0f]", drawIndex, width, height,
                    xfViewport[3] - 342 - std::fabs(xfViewport[0]), xfViewport[4] - 342 - std::fabs(xfViewport[1]));
      hudLog += entry;
    }
  }
  // A load touching the projection registers is appended by projectionLoad. It works out the scale
  // afresh, after smallViewport was updated, so the rescale at the end is not needed on this path.
  const uint32_t last = address + count - 1;
  if (last >= kProjectionFirst && address <= kProjectionLast) {
    projectionLoad(bytes, length, address, count);
    return;
  }
  // Recording comes before the append because it derives the load's offset from the current stream
  // size.
  if (recordLoads && address < kMatrixRows) recordMatrixLoad(address, count, bytes + 5);
  append(bytes, length);
  // When smallViewport flips, the projection already in the stream may carry the wrong scale, so
  // it is evaluated again.
  if (smallViewport != wasSmall) rescaleProjection();
}

void Bridge::recordMatrixLoad(uint32_t address, uint32_t count, const uint8_t* words) {
  // A whole 3x4 matrix starting on a row; 108 is the last start address that fits in the 120
  // words.
  if (count == 12 && address % 4 == 0 && address <= 108) {
    if (meta.matrixLoads.size() >= kMaxMatrixLoads) {
      interpFallback = true;
      return;
    }
    MatrixLoad load{};
    load.streamOffset = static_cast<uint32_t>(stream.size() + 5);
    load.slot = static_cast<uint8_t>(address / 4);
    for (uint32_t i = 0; i < 12; ++i) {
      load.words[i] = be32(words + 4 * i);
      load.current[i] = std::bit_cast<float>(load.words[i]);
    }
    const auto index = static_cast<int16_t>(meta.matrixLoads.size());
    meta.matrixLoads.push_back(load);
    // The slot is a row number, so a matrix at address 12 has slot 3 and claims rows 3, 4 and 5.
    for (uint32_t row = load.slot; row < load.slot + 3u; ++row) meta.matrixRowLoad[row] = matrixRowLoad[row] = index;
    return;
  }
  // Any other load spoils the rows it touches: 8 words at address 6 end at 14 and clear rows 1 to
  // 3. The caller's count is at least 1, so end - 1 cannot wrap.
  const uint32_t end = std::min(address + count, kMatrixRows);
  for (uint32_t row = address / 4; row <= (end - 1) / 4; ++row) {
    matrixRowLoad[row] = -1;
    if (row < std::size(meta.matrixRowLoad)) meta.matrixRowLoad[row] = -1;
  }
}

void Bridge::projectionLoad(const uint8_t* bytes, size_t length, uint32_t address, uint32_t count) {
  ++projectionSeq;
  projectionLoaded = true;
  hudProjectionActive = false;
  // Position of the type word within this load; a full load has it at index 6, byte 29. The type
  // has to be updated before the scale is asked for.
  const uint32_t typeWord = kProjectionLast - address;
  if (address + count - 1 >= kProjectionLast && 5 + 4 * (typeWord + 1) <= length)
    lastProjectionType = be32(bytes + 5 + 4 * typeWord);
  float sx = 1, sy = 1;
  projectionScale(lastProjectionType, sx, sy);
  projScaleX = sx;
  projScaleY = sy;
  // Seven words after the five header bytes make 33. Anything less cannot be recorded for
  // interpolation.
  const bool full = count == 7 && address == kProjectionFirst && length == 33;
  if (recordLoads && !full) interpFallback = true;
  if (sx == 1 && sy == 1) {
    if (recordLoads && full) recordProjectionLoad();
    append(bytes, length);
    return;
  }
  if (full) {
    emitScaledProjection(sx, sy);
    return;
  }
  if (length >= kPartialProjectionLimit) {
    append(bytes, length);
    return;
  }
  uint8_t copy[kPartialProjectionLimit];
  std::memcpy(copy, bytes, length);
  // The first two words scale horizontally, the next two vertically. A load of two words at 0x1022
  // therefore has both multiplied by sy; words outside the load are skipped.
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t a = kProjectionFirst + p;
    const float factor = p < 2 ? sx : sy;
    if (a < address || a >= address + count || factor == 1 || 5 + 4 * (a - address + 1) > length) continue;
    uint8_t* w = copy + 5 + 4 * (a - address);
    guest::writeBe32(w, std::bit_cast<uint32_t>(std::bit_cast<float>(be32(w)) * factor));
  }
  append(copy, length);
}

void Bridge::recordProjectionLoad() {
  ProjectionLoad load{};
  load.streamOffset = static_cast<uint32_t>(stream.size() + 5);
  load.use = offscreenOpen ? kInOffscreenPass : 0;
  meta.lastProjectionLoad = static_cast<int32_t>(meta.projectionLoads.size());
  meta.projectionLoads.push_back(load);
}

void Bridge::rescaleProjection() {
  if (!projectionLoaded) return;  // nothing was widened yet, and a load made of the shadow would be made up
  float sx = 1, sy = 1;
  projectionScale(lastProjectionType, sx, sy);
  if (sx != projScaleX || sy != projScaleY) emitScaledProjection(sx, sy);
}

void Bridge::emitScaledProjection(float sx, float sy) {
  projScaleX = sx;
  projScaleY = sy;
  hudProjectionActive = false;
  ++projectionSeq;
  if (recordLoads) recordProjectionLoad();
  emitByte(0x10);
  // Header for seven words (count field 6) at address 0x1020.
  emitU32(0x00061020);
  for (uint32_t p = 0; p < 7; ++p) {
    const float factor = p < 2 ? sx : p < 4 ? sy : 1;
    // The shadow holds the guest's unscaled words, so repeated rescaling never compounds. Words
    // with factor 1 keep their exact bits, including the integer type word at the end.
    const uint32_t word = xfProjection[p];
    emitU32(factor == 1 ? word : std::bit_cast<uint32_t>(std::bit_cast<float>(word) * factor));
  }
}

}  // namespace gxbridge
