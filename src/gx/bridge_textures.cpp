// Texture maps bound by a draw: each becomes a texture load (and its palette a
// palette load) that points at host bytes the bridge owns, identified by the
// hash of those bytes so unchanged textures are neither copied nor hashed twice.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_api.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "util/atomic_file_writer.h"

namespace gxbridge {
namespace {

using namespace kestrel::gx;

// Clears the low five bits, giving 32-byte lines, and wraps addresses at 1 MiB.
constexpr uint32_t kTmemMask = 0xFFFE0;
constexpr size_t kArenaBlock = size_t{8} << 20;

// Counts that cap the log lines, so a repeating condition cannot flood the log.
struct TextureReports {
  uint32_t copyBinds = 0, preloads = 0, outside = 0;
} g_textureReports;

// The colour-index formats, whose texels need a palette.
bool isPaletteFormat(uint32_t format) { return format >= 8 && format <= 10; }

// Written whole or not at all; a file that cannot be made is skipped.
void writeDump(const char* name, const uint8_t* bytes, size_t size) { (void)write_file_atomic(name, {bytes, size}); }

}  // namespace

// Hashes a range once per address and size. While the entry stays in hashedThisFrame, a later call
// returns the stored hash even if the RAM has changed since.
uint32_t Bridge::ramContentHash(uint32_t address, uint32_t size) {
  const uint64_t key = uint64_t{address} << 32 | size;
  if (const auto found = hashedThisFrame.find(key); found != hashedThisFrame.end()) return found->second;
  const std::span<const uint8_t> bytes = mem1Bytes(address, size);
  const uint32_t hash = contentHash(bytes.data(), bytes.size());
  hashedThisFrame.emplace(key, hash);
  return hash;
}

// The slot of the palette at TMEM offset `offset`. A new palette takes the next
// slot that no other texture map still names, so a bound texture never loses
// its palette to a later one.
uint32_t Bridge::paletteSlot(uint32_t map, uint32_t offset) {
  // Keys hold offset + 1, so a key of 0 matches no palette, not even the one at offset 0.
  for (uint32_t slot = 0; slot < kTlutSlots; ++slot)
    if (tlutSlotKeys[slot] == offset + 1) return slot;
  uint32_t slot = tlutSlotNext;
  for (uint32_t tries = 0; tries < kTlutSlots; ++tries) {
    slot = tlutSlotNext;
    tlutSlotNext = (slot + 1) % kTlutSlots;
    bool named = false;
    // The map being bound is left out because its old palette is about to be replaced. A map
    // without a palette holds -1, which equals no slot.
    for (uint32_t other = 0; other < 8; ++other) named |= other != map && mapTlutSlot[other] == static_cast<int32_t>(slot);
    if (!named) break;
  }
  tlutSlotKeys[slot] = offset + 1;
  return slot;
}

// Bump allocation from the current ring generation; the returned pointer goes into the command
// stream, so the bytes must outlive the commands that use it.
const uint8_t* Bridge::copyPalette(const TlutLoad& load) {
  RingGeneration& g = ring[generation];
  // Rounds up to 32 bytes: 33 becomes 64, and 512 stays as it is.
  const size_t need = (load.bytes.size() + 31) & ~size_t{31};
  if (g.blocks.empty() || g.used + need > g.blocks[g.block].size) {
    // Looks only at blocks after the current one, since those before it hold palettes already
    // handed out. Blocks that are too small are passed over.
    size_t next = g.blocks.empty() ? 0 : g.block + 1;
    while (next < g.blocks.size() && g.blocks[next].size < need) ++next;
    if (next == g.blocks.size()) {
      const size_t size = std::max(kArenaBlock, need);
      g.blocks.push_back({zeroedHostBuffer(size), size});
    }
    g.block = next;
    // The count covers the current block alone, so it restarts with the new one.
    g.used = 0;
  }
  uint8_t* p = g.blocks[g.block].data.get() + g.used;
  std::copy(load.bytes.begin(), load.bytes.end(), p);
  g.used += need;
  return p;
}

// Rebuilds a texture from TMEM as one linear run of levels, the layout a texture in RAM has. The
// result is cached by size and both bank addresses.
const PreloadEntry& Bridge::preloadedTexture(uint32_t map, uint32_t size, uint32_t width, uint32_t height,
                                             uint32_t format) {
  const TexSlot& t = texSlots[map];
  uint32_t even = (t.image1 << 5) & kTmemMask, odd = (t.image2 << 5) & kTmemMask;
  PreloadEntry& entry = preloadCache[uint64_t{size} << 32 | (even >> 5) << 16 | (odd >> 5)];
  // A changed preloadCount makes the entry stale, as TMEM may hold other data. The size test
  // catches an entry the lookup has just created.
  if (entry.generation == preloadCount && entry.bytes.size() == size) return entry;
  entry.bytes.assign(size, 0);
  uint32_t filled = 0;
  // Copies one 32-byte line, or less at the end of the texture. The mask wraps a run that passes
  // the end of TMEM.
  const auto take = [&](uint32_t tmemAddress) {
    const uint32_t n = std::min(32u, size - filled);
    std::memcpy(entry.bytes.data() + filled, tmem.get() + (tmemAddress & kTmemMask), n);
    filled += n;
  };
  // The whole part of the maximum LOD, which has four fraction bits: a field of 0x45 gives levels
  // 0 to 4.
  const uint32_t maxLevel = (t.mode1 >> 12) & 0xF;
  for (uint32_t l = 0; l <= maxLevel && filled < size; ++l) {
    const uint32_t levelSize = GXGetTexBufferSize(static_cast<uint16_t>(std::max(1u, width >> l)),
                                                  static_cast<uint16_t>(std::max(1u, height >> l)), format, false, 1);
    if (format == 6) {  // RGBA8: each 64-byte block is split over both banks
      for (uint32_t block = 0; block < levelSize && filled < size; block += 64) {
        // Each bank supplies 32 of the 64 bytes, so it advances at half the pace: the block at 128
        // reads both banks at +64.
        take(even + block / 2);
        if (filled < size) take(odd + block / 2);
      }
      even = (even + levelSize / 2) & kTmemMask;
      odd = (odd + levelSize / 2) & kTmemMask;
    } else {
      // Levels alternate between the banks: 0 and 2 come from even, 1 and 3 from odd. The
      // reference makes the advance below persist, so level 2 starts right after level 0.
      uint32_t& bank = l % 2 == 0 ? even : odd;
      for (uint32_t line = 0; line < levelSize && filled < size; line += 32) take(bank + line);
      bank = (bank + levelSize) & kTmemMask;
    }
  }
  entry.generation = preloadCount;
  entry.hash = contentHash(entry.bytes.data(), entry.bytes.size());
  if (switches().preloadLog && g_textureReports.preloads < 300) {
    ++g_textureReports.preloads;
    uint32_t zeroLines = 0;
    for (uint32_t i = 0; i + 32 <= size; i += 32)
      zeroLines += std::all_of(entry.bytes.begin() + i, entry.bytes.begin() + i + 32, [](uint8_t b) { return b == 0; });
    logMessage(kLogInfo, "GX preloaded tex %ux%u fmt %u mode1 %06X img1 %06X img2 %06X: %u bytes, %u of %u lines zero",
               width, height, format, t.mode1 & 0xFFFFFF, t.image1 & 0xFFFFFF, t.image2 & 0xFFFFFF, size, zeroLines,
               size / 32);
  }
  return entry;
}

// The map samples no texels until its next load: the texture side's empty
// texture, never what an earlier load of the map left behind.
void Bridge::unbindTexture(uint32_t map, uint32_t width, uint32_t height, uint32_t format) {
  // The fields must keep the order and widths that sendTexture emits for the same command.
  emitKestrelCommand(GX_KESTREL_LOAD_TEXOBJ);
  emitByte(static_cast<uint8_t>(map));
  emitPointer(nullptr);
  emitU32(width);
  emitU32(height);
  emitU32(format);
  emitU32(0);
  emitByte(0);
  emitU32(0);
  emitU32(0);
  // Releases the map's claim, so paletteSlot may reuse the slot.
  mapTlutSlot[map] = -1;
}

// Decodes the map's registers, drops a stale copy, sends the palette, then picks where the texels
// are read from and sends the texture. The stale check must come first, because the choice of
// source looks at copyDestinations again.
void Bridge::sendTexture(uint32_t map) {
  const Switches& s = switches();
  const TexSlot& t = texSlots[map];
  const bool preloaded = (t.image1 & (1u << 21)) && !s.noPreload;
  // Sizes are stored minus one in ten bits: 0x3F means 64, and the range is 1 to 1024.
  const uint32_t width = (t.image0 & 0x3FF) + 1, height = ((t.image0 >> 10) & 0x3FF) + 1;
  const uint32_t format = (t.image0 >> 20) & 0xF;
  const bool mipmapped = ((t.mode1 >> 8) & 0xFF) != 0;
  const auto size =
      static_cast<uint32_t>(gx_texture_size(format, width, height, gx_slot_levels(mipmapped, t.mode1)));
  // The 0xF prefix lies above the highest RAM address possible here, 0x1FFFFFE0, so TMEM and RAM
  // textures cannot share a cache key.
  const uint32_t address = preloaded ? 0xF0000000 | ((t.image1 << 5) & kTmemMask) : (t.image3 << 5) & 0x1FFFFFE0;
  const uint32_t a = address & kRamMask;

  auto copy = preloaded ? copyDestinations.end() : copyDestinations.find(a);
  if (copy != copyDestinations.end()) {
    const CopyRecord& record = copy->second;
    const std::span<const uint8_t> bytes = mem1Bytes(a, record.byteSize);
    const uint64_t now = a < kMem1Size ? XXH3_64bits(bytes.data(), bytes.size()) : record.ramHash;
    // Outside MEM1 nothing is hashed; there a nonzero ramHash in the record itself means changed.
    const bool changed = a < kMem1Size ? now != record.ramHash : record.ramHash != 0;
    if (s.copyLog && g_textureReports.copyBinds < 50) {
      ++g_textureReports.copyBinds;
      logMessage(kLogInfo, "GX bind of copy address %08X (%ux%u fmt %u): RAM %s", a, width, height, format,
                 changed ? "changed" : "unchanged");
    }
    if (changed) {  // the CPU wrote over the copy: the copy texture is stale
      emitKestrelCommand(GX_KESTREL_INVALIDATE_COPY);
      emitPointer(guest::ram + a);
      // With the record gone, the texture is treated below as ordinary RAM. Neither the iterator
      // nor the record may be used after this.
      copyDestinations.erase(copy);
    }
  }

  uint32_t slot = 0;
  if (isPaletteFormat(format)) {
    const uint32_t offset = t.tlut & 0x3FF;
    slot = paletteSlot(map, offset);
    if (const auto load = tlutLoads.find(offset); load != tlutLoads.end()) {
      const TlutLoad& l = load->second;
      TlutCopy& c = tlutCopies[slot];
      // The palette is copied again only if the slot now serves another offset or the contents
      // differ; otherwise the earlier pointer is sent again.
      if (!c.pointer || c.offset != offset || c.hash != l.hash) c = {copyPalette(l), offset, l.hash};
      emitKestrelCommand(GX_KESTREL_LOAD_TLUT);
      emitByte(static_cast<uint8_t>(slot));
      emitPointer(c.pointer);
      emitU32((t.tlut >> 10) & 3);
      // High byte first: 256 entries go out as 1, then 0.
      emitByte(static_cast<uint8_t>(l.entryCount >> 8));
      emitByte(static_cast<uint8_t>(l.entryCount));
      emitU32(l.address | 0x80000000);
      emitU32(l.hash);
      if (s.interpVerify && recordLoads)
        meta.verifyBuffers.push_back({reinterpret_cast<uintptr_t>(c.pointer), 2 * l.entryCount});
      if (s.hazard) trackHazard(17, l.address, 2 * l.entryCount);
      if (dumpTexturesThisFrame) {
        char name[64];
        std::snprintf(name, sizeof name, "build/tlut_%08X_%u_f%u.bin", l.address, l.entryCount, (t.tlut >> 10) & 3);
        writeDump(name, c.pointer, 2 * l.entryCount);
      }
    }
  }

  const PreloadEntry* preload = preloaded ? &preloadedTexture(map, size, width, height, format) : nullptr;
  const uint32_t hash = preload ? preload->hash : ramContentHash(address, size);
  const uint8_t* pointer = nullptr;
  if (!preloaded && (a >= kMem1Size || copyDestinations.count(a) || s.lockstep)) {
    // EFB copies are found by this pointer; everything else here is read in place.
    pointer = guestBytes(a, size);
    // The range does not fit in guest RAM. Unbinding keeps the map from sampling its previous
    // texture.
    if (!pointer) {
      if (g_textureReports.outside++ < 20)
        logMessage(kLogError, "GX: texture map %u at %08X (%u bytes) runs past guest RAM; not bound", map, a, size);
      unbindTexture(map, width, height, format);
      return;
    }
  } else {
    // The size is part of the key, so two textures at one address with different sizes keep
    // separate copies.
    TextureCopy& c = textureCopies[uint64_t{address} << 32 | size];
    if (!c.buffer || c.hash != hash) {
      // Changed contents get a new buffer, as commands already emitted may still carry the old
      // pointer.
      if (c.buffer) retire(std::move(c.buffer));
      c.buffer = zeroedHostBuffer(size + size_t{32});
      if (preload) {
        std::copy(preload->bytes.begin(), preload->bytes.end(), c.buffer.get());
      } else {
        const std::span<const uint8_t> bytes = mem1Bytes(a, size);
        std::copy(bytes.begin(), bytes.end(), c.buffer.get());
      }
      c.hash = hash;
    }
    c.lastUsedFrame = frameCounter;
    pointer = c.buffer.get();
    if (s.interpVerify && recordLoads) meta.verifyBuffers.push_back({reinterpret_cast<uintptr_t>(pointer), size});
  }

  // Shifting the height by four leaves room for the 4-bit format: 64x32 in format 6 has 0x206 in
  // the low half and 64 in the high half.
  const uint64_t seed = (uint64_t{width} << 32) + (uint64_t{height} << 4) + format;
  emitKestrelCommand(GX_KESTREL_LOAD_TEXOBJ);
  emitByte(static_cast<uint8_t>(map));
  emitPointer(pointer);
  emitU32(width);
  emitU32(height);
  emitU32(format);
  emitU32(slot);
  emitByte(mipmapped ? 1 : 0);
  // This value depends on address and shape alone, the next one on the contents, so new texels at
  // the same place change only the second.
  emitU32(static_cast<uint32_t>(XXH3_64bits_withSeed(&address, sizeof address, seed)));
  emitU32(hash);
  // Claims the slot for this map, which is what paletteSlot checks before it reuses one.
  mapTlutSlot[map] = isPaletteFormat(format) ? static_cast<int32_t>(slot) : -1;
  // Preloaded texels come from TMEM, so there is no RAM range to track.
  if (!preloaded && s.hazard) trackHazard(16, address, size);
  if (dumpTexturesThisFrame && width > 1) {
    char name[64];
    std::snprintf(name, sizeof name, "build/tex_%08X_%ux%u_f%u.bin", address, width, height, format);
    writeDump(name, pointer, size);
  }
}

}  // namespace gxbridge
