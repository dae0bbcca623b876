// Vertex arrays and the arrays of indexed XF loads: one host copy per guest
// base address, re-checked against guest memory cheaply (two ends and 32
// samples per frame, a full comparison every 8 frames), and the stream
// pointed at it once per frame. Also the hazard diagnostic.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/command_stream.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge {
namespace {

constexpr uint32_t kFullCheckEvery = 8;
constexpr uint32_t kLargeArray = 0x1000000;

bool same(const uint8_t* copy, const uint8_t* guest, uint32_t offset, uint32_t length) {
  return length == 0 || std::memcmp(copy + offset, guest + offset, length) == 0;
}

}  // namespace

// A replaced buffer is parked with the current generation rather than freed, because commands
// already in the stream may still carry its address.
void Bridge::retire(HostBuffer buffer) { ring[generation].retired.push_back(std::move(buffer)); }

bool Bridge::copyStillValid(ArrayCopy& copy, uint32_t n, const uint8_t* guest, uint32_t need, uint32_t available) {
  const uint8_t* host = copy.copy.get();
  // Arrays from 12 up are always compared in full, since the matrix shadow is read from their
  // copies. Other arrays get a full check when it is overdue or when the need exceeds what was
  // last verified.
  const bool full = n >= 12 || switches().fullCheck || copy.verifiedFrame == kNever ||
                    frameCounter - copy.verifiedFrame >= kFullCheckEvery || need > copy.verifiedLength;
  if (full) {
    const uint32_t length = std::min(copy.size, available);
    if (same(host, guest, 0, length)) {
      copy.verifiedFrame = frameCounter;
      copy.verifiedLength = length;
      return true;
    }
    // A change beyond the needed bytes does not spoil the copy for this use. The verified marks
    // stay as they were, so the next call does not take this result for a full match.
    return same(host, guest, 0, need);
  }
  // The two ends are compared on each quick call. For 6400 bytes these are bytes 0 to 63 and 6336
  // to 6399.
  const uint32_t head = std::min(need, 64u), tailStart = need > 64 ? need - 64 : 0;
  if (!same(host, guest, 0, head) || !same(host, guest, tailStart, need - tailStart)) return false;
  if (copy.sampledFrame == frameCounter) return true;
  // 6400 bytes give a step of 201 and 32 samples, the last at 6231. Samples run once per frame for
  // each copy, and a change between them goes unnoticed until a full check.
  const uint32_t step = need / 32 + 1;
  for (uint32_t offset = 0; offset < need; offset += step)
    if (!same(host, guest, offset, std::min(32u, need - offset))) return false;
  copy.sampledFrame = frameCounter;
  return true;
}

void Bridge::uploadArray(uint32_t n, uint32_t needed) {
  CpArray& array = cpArrays[n];
  const uint32_t a = array.base & kRamMask;
  const std::span<const uint8_t> guest = mem1Bytes(a, kMem1Size);
  const auto available = static_cast<uint32_t>(guest.size());
  const uint32_t need = std::min(needed, available);
  // Keyed by the masked base, so arrays sharing a base share one copy.
  ArrayCopy& copy = arrayCopies[a];
  const bool valid = copy.copy && copy.size >= need && copyStillValid(copy, n, guest.data(), need, available);
  if (!valid) {
    if (need > kLargeArray)
      logMessage(kLogError, "GX: vertex array %d needs %u bytes (base %08X stride %u)", static_cast<int>(n), need,
                 array.base, array.stride);
    // Rounded up to 256 bytes, never below the old size, then clipped to guest memory: 300 needed
    // bytes make a copy of 512.
    const uint32_t size = std::min(std::max((need + 255) & ~255u, copy.size), available);
    if (copy.copy) retire(std::move(copy.copy));
    copy.copy = zeroedHostBuffer(std::max(size, 32u));  // never null: an empty array is still mapped
    if (size > 0) std::memcpy(copy.copy.get(), guest.data(), size);
    copy.size = size;
    copy.verifiedFrame = frameCounter;
    copy.verifiedLength = size;
    uploadedBytes += size;
    ++uploads;
  }
  copy.lastUsedFrame = frameCounter;
  // The stream is told again when the buffer moved, the register was given another base, or the
  // announced size is too short.
  if (array.lastPointer != copy.copy.get() || array.lastBase != array.base || array.lastSize < need) {
    array.lastPointer = copy.copy.get();
    array.lastBase = array.base;
    array.lastSize = copy.size;
    emitKestrelCommand(static_cast<uint16_t>(kestrel::gx::GX_KESTREL_LOAD_ARRAYBASE + n));
    emitPointer(copy.copy.get());
    emitU32(copy.size);
    emitByte(0);  // big-endian, as the guest wrote it
    if (switches().interpVerify && recordLoads)
      meta.verifyBuffers.push_back({reinterpret_cast<uintptr_t>(copy.copy.get()), copy.size});
  }
  if (switches().arrayLog) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %08X %u %016llX\n", static_cast<int>(n), array.base, copy.size,
                  static_cast<unsigned long long>(XXH3_64bits(copy.copy.get(), std::min(need, copy.size))));
    arrayLog += line;
  }
}

void Bridge::trackHazard(uint32_t kind, uint32_t address, uint32_t length) {
  const uint32_t a = address & kRamMask;
  const std::span<const uint8_t> bytes = mem1Bytes(a, length);
  if (bytes.empty()) return;
  const auto len = static_cast<uint32_t>(bytes.size());
  const uint64_t hash = XXH3_64bits(bytes.data(), len);
  // Address and low 24 bits of the length identify a range, so the same start with another length
  // is tracked separately.
  const uint64_t key = uint64_t{a} << 24 | (len & 0xFFFFFF);
  const auto [entry, inserted] = hazards.try_emplace(key, HazardEntry{hash, kind});
  // The first sighting just stores the hash. A later difference counts once against the current
  // kind, and the new hash becomes the reference.
  if (!inserted && entry->second.hash != hash) {
    ++hazardCounts[kind];
    entry->second.hash = hash;
  }
}

}  // namespace gxbridge
