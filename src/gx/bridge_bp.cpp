// BP writes: most pass unchanged; display copies end the frame, texture
// copies gain the extension commands that name them in host memory, TMEM
// preloads and palette loads are carried out on host copies, texture
// registers are tracked for the draws, and a few are adjusted for the port's
// display settings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <xxhash.h>

#include "app/settings.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/command_stream.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxbridge {
namespace {

using namespace kestrel::gx;

void logBp(uint32_t reg, uint32_t word, uint32_t frame) {
  // These persist across frames, so the limit applies to the whole run. The caller must have
  // checked that logBp is set, as it is dereferenced here.
  static uint32_t lines = 0;
  static std::unordered_set<uint32_t> logged;
  const Switches& s = switches();
  const uint32_t limit = s.logBpUnique ? 600 : 200;
  char name[4];
  std::snprintf(name, sizeof name, "%02x", reg);
  if (lines >= limit || s.logBp->find(name) == std::string::npos) return;
  if (s.logBpUnique && !logged.insert(word).second) return;
  logMessage(kLogInfo, "GX BP %02X = %06X (frame %llu)", reg, word & 0xFFFFFF, static_cast<unsigned long long>(frame));
  ++lines;
}

// Scissor offsets go to the stream negated (two's complement in 10 bits).
uint32_t negatedScissorOffset(uint32_t word) {
  // An offset of 171 becomes 853, and 0 stays 0 because the mask removes the 1024.
  const uint32_t x = (1024 - (word & 0x3FF)) & 0x3FF, y = (1024 - ((word >> 10) & 0x3FF)) & 0x3FF;
  return (word & 0xFF000000) | y << 10 | x;
}

}  // namespace

void Bridge::bpWrite(uint32_t word, const uint8_t* bytes, int depth) {
  const uint32_t r = word >> 24;
  // The mask applies to the next register write and is then reset to full. With mask 0000FF,
  // writing ABCDEF over 123456 leaves 1234EF in the shadow. The stream still gets the mask write
  // and the unmerged word, in that order.
  if (r == 0xFE) {
    bpMask = word & 0xFFFFFF;
  } else {
    bpShadow[r] = (bpShadow[r] & ~bpMask) | (word & bpMask & 0xFFFFFF);
    bpMask = 0xFFFFFF;
  }
  const Switches& s = switches();
  if (s.logBp) logBp(r, word, frameCounter);
  // Clearing bit 0x20 folds 0xA0 to 0xBB onto 0x80 to 0x9B, so one test covers both banks of
  // texture registers.
  if ((r & ~0x20u) >= 0x80 && (r & ~0x20u) <= 0x9B) {
    if (!textureRegister(word)) append(bytes, 5);
    return;
  }
  if (depth == 0) {  // a replacement is never replaced again
    // Matches on the value as written, not on the merged shadow. The replacement goes through this
    // function again so that shadows and special cases see it as well.
    for (const BpReplacement& rep : s.bpRepl) {
      if (rep.reg != r || rep.old != (word & 0xFFFFFF)) continue;
      const uint32_t replaced = (rep.value & 0xFFFFFF) | r << 24;
      const uint8_t command[5] = {0x61, static_cast<uint8_t>(r), static_cast<uint8_t>(replaced >> 16),
                                  static_cast<uint8_t>(replaced >> 8), static_cast<uint8_t>(replaced)};
      bpWrite(replaced, command, depth + 1);
      return;
    }
  }
  const uint32_t value = bpShadow[r];
  switch (r) {
    case 0x00:
      genMode = value;
      // The bit is removed from the stream's word alone; genMode keeps what the game wrote.
      if (s.zfreezeOff && (word & 0x80000)) {
        emitBpWrite(word & ~0x80000u);
        return;
      }
      break;
    case 0x20: scissorTL = value; break;
    case 0x21: scissorBR = value; break;
    case 0x22: lineSize = value; break;
    case 0x40: zMode = value; break;
    case 0x41: blendMode = value; break;
    case 0x42: constantAlpha = value; break;
    case 0x43: peControl = value; break;
    case 0x49: copySource = word; break;
    case 0x4A: copySize = word; break;
    // The register counts in units of 32 bytes; the final mask also strips the register number.
    case 0x4B: copyDest = (word << 5) & 0x1FFFFFE0; break;
    case 0x4F:
    case 0x50: clearColor(word, bytes); return;
    case 0x52: efbCopy(word, bytes); return;
    case 0x59: emitBpWrite(negatedScissorOffset(word)); return;
    // The preload and palette registers from here to 0x65 return without appending, because their
    // work is done on host copies.
    case 0x60: preloadSource = word; return;
    case 0x61: preloadEven = word; return;
    case 0x62: preloadOdd = word; return;
    case 0x63: preloadTexture(word); return;
    case 0x64: tlutSource = word; return;
    case 0x65: loadTlut(word); return;
    case 0xC0: tevColorEnv0 = value; break;
    case 0xC1: tevAlphaEnv0 = value; break;
    case 0xF3: alphaCompare = value; break;
    default: break;
  }
  append(bytes, 5);
}

// Stores the word into its texture slot; true when it appended an adjusted word.
bool Bridge::textureRegister(uint32_t word) {
  const uint32_t r = word >> 24;
  // Register 0xA6 has low bits 2 and the bank bit set, giving slot 6; its field is 1, mode1. The
  // caller's range check keeps the field within 0 to 6, the size of the table below.
  TexSlot& slot = texSlots[(r & 3) + 4 * ((r >> 5) & 1)];
  const uint32_t field = (r >> 2) & 7;
  uint32_t* fields[7] = {&slot.mode0, &slot.mode1, &slot.image0, &slot.image1, &slot.image2, &slot.image3, &slot.tlut};
  *fields[field] = word;
  if (field >= 1) slot.dirty = true;  // mode 1 holds the maximum LOD, which sizes the texture
  if (field != 0) return false;
  const uint32_t filter = (word >> 5) & 3;  // low two bits of the minification filter
  const int32_t n = switches().texfAb;
  // Below 1 the adjustment is always on. Otherwise it alternates in blocks of n frames: with 60,
  // frames 0 to 59 are adjusted and 60 to 119 are not.
  if ((filter != 1 && filter != 2) || !(n < 1 || (frameCounter / static_cast<uint32_t>(n)) % 2 == 0)) return false;
  const Settings& config = settings();
  uint32_t adjusted = word;
  if (settingLoad(config.force_anisotropy) && settingLoad(config.anisotropy) >= 2)
    adjusted = (adjusted & ~(3u << 19)) | 2u << 19;
  // The bias is held in steps of 1/32 as a signed byte, so a setting of 0.5 adds 16. Clamping
  // stops a bias of 120 from wrapping round to a negative one; it ends at 127.
  const auto lod = static_cast<int32_t>(std::lround(settingLoad(config.lod_bias) * 32));
  if (lod != 0) {
    const int32_t bias = static_cast<int8_t>((adjusted >> 9) & 0xFF);
    const int32_t biased = std::clamp(bias + lod, -128, 127);
    adjusted = (adjusted & ~(0xFFu << 9)) | (static_cast<uint32_t>(biased) & 0xFF) << 9;
  }
  // False makes the caller append the original word, so exactly one of the two reaches the stream.
  if (adjusted == word) return false;
  emitBpWrite(adjusted);
  return true;
}

void Bridge::clearColor(uint32_t word, const uint8_t* bytes) {
  const Settings& config = settings();
  // The game's own colour survives without widescreen, or with a stretched HUD at a scale factor
  // of 1 or more.
  const bool keep = !settingLoad(config.widescreen) ||
                    (settingLoad(config.hud) == kHudStretched && hudScaleFactor() >= 1.0f);
  if (keep) {
    append(bytes, 5);
    return;
  }
  // Black with the alpha kept, so the pillarbox edges of a wide window match.
  emitBpWrite((word >> 24) == 0x4F ? word & ~0xFFu : word & 0xFF000000);
}

void Bridge::efbCopy(uint32_t word, const uint8_t* bytes) {
  // Without this bit the copy goes to a texture. A display copy is not appended here; it closes
  // the frame.
  if (!(word & 0x4000)) {
    copyToTexture(word, bytes);
    return;
  }
  if (switches().dispLog) {
    static uint32_t lastKey = 0xFFFFFFFF;
    const uint32_t key = copySource ^ word ^ (copySize * 2) ^ (bpShadow[0x4E] * 8);
    if (key != lastKey) {
      logMessage(kLogInfo, "GX display copy: src %u,%u size %ux%u yscale %06X cmd %06X match %d", copySource & 0x3FF,
                 (copySource >> 10) & 0x3FF, (copySize & 0x3FF) + 1, ((copySize >> 10) & 0x3FF) + 1,
                 bpShadow[0x4E], word & 0xFFFFFF, overlayLoaded ? 1 : 0);
    }
    lastKey = key;
  }
  endFrame();
}

void Bridge::copyToTexture(uint32_t word, const uint8_t* bytes) {
  const Switches& s = switches();
  if (s.noCopy) return;
  const uint32_t x = copySource & 0x3FF, y = (copySource >> 10) & 0x3FF;
  const uint32_t w = (copySize & 0x3FF) + 1, h = ((copySize >> 10) & 0x3FF) + 1;
  if (s.hudLog && hudLog.size() <= 3999) {
    char entry[96];
    std::snprintf(entry, sizeof entry, " [copy d%u %u,%u %ux%u after %zu recs]", drawIndex, x, y, w, h,
                  hudDrawRecords());
    hudLog += entry;
  }
  // Limited to copies smaller than 320x240, which is 76800 pixels.
  if (hudDrawRecords() > 0 && w * h <= 76799) hudMarkCopied(x, y, w, h);
  // The source, size and target commands must precede the copy's own BP write, which is appended
  // last.
  emitKestrelCommand(GX_KESTREL_SET_COPY_SRC);
  emitU32(x);
  emitU32(y);
  emitU32(w);
  emitU32(h);

  // Bit 3 of the word is the top bit of the format and bits 4 to 6 are the rest: a low byte of
  // 0x68 gives 8 + 6 = 14.
  const uint32_t n = ((word >> 3) & 1) * 8 + ((word >> 4) & 7);
  const bool intensity = word & 0x8000;
  // Formats 0 to 3 stay plain with the intensity bit and gain 0x20 without it. Formats 4 to 6 are
  // the reverse, and those above 6 gain 0x20 either way, so 14 becomes 0x2E.
  const uint32_t format = intensity && n < 4 ? n : (intensity || n < 4 || n > 6) ? n | 0x20 : n;
  const uint32_t halfScale = (word >> 9) & 1;
  const bool hq = s.hqEffects.value_or(settingLoad(settings().hq_effects));
  // A large half-scale copy may keep its full size: 640x480 is then announced as 640x480 instead
  // of 320x240.
  const bool fullRes = halfScale && overlayLoaded && h >= 440 && w >= 600 && !smallViewport && hq;
  const uint32_t shift = halfScale && !fullRes ? 1 : 0;
  emitKestrelCommand(GX_KESTREL_SET_COPY_DST);
  emitU32(w >> shift);
  emitU32(h >> shift);
  emitU32(format);
  emitByte(static_cast<uint8_t>(halfScale));

  const uint32_t destination = copyDest & kRamMask;
  emitKestrelCommand(GX_KESTREL_SET_COPY_TARGET);
  emitPointer(guest::ram + destination);  // names the copy texture; nothing is written there

  // These follow the guest's half-scale bit rather than shift, so the record describes the size
  // the game expects even for a full-resolution copy.
  const uint32_t gw = w >> halfScale, gh = h >> halfScale;
  const uint32_t byteSize = gw * gh * ((format == 6 || (format & 0x20)) ? 4 : 2);
  uint64_t ramHash = 0;
  // Remembers what guest memory holds at the time of the copy, as the copy itself does not write
  // there. Targets outside MEM1 keep a hash of 0.
  if (destination < kMem1Size) {
    const std::span<const uint8_t> bytes = mem1Bytes(destination, byteSize);
    ramHash = XXH3_64bits(bytes.data(), bytes.size());
  }
  copyDestinations[destination] = {byteSize, ramHash, w >= 600 && h >= 440, gw, gh};
  if (s.copyLog) {
    logMessage(kLogInfo, "GX copy -> %08X %ux%u fmt %X (%u bytes) from %u,%u %ux%u; viewport %.0fx%.0f at %.0f,%.0f%s proj %u%s",
               copyDest, gw, gh, format, byteSize, x, y, w, h, 2 * std::fabs(xfViewport[0]),
               2 * std::fabs(xfViewport[1]), xfViewport[3] - 342 - std::fabs(xfViewport[0]),
               xfViewport[4] - 342 - std::fabs(xfViewport[1]), smallViewport ? " (offscreen)" : "",
               lastProjectionType, fullRes ? " (full res)" : "");
  }
  append(bytes, 5);
}

void Bridge::preloadTexture(uint32_t word) {
  const uint32_t lines = word & 0x7FFF, type = (word >> 15) & 3;
  if (lines == 0) return;
  uint32_t source = (preloadSource & 0xFFFFF) * 32;
  uint32_t even = (preloadEven << 5) & 0xFFFE0, odd = (preloadOdd << 5) & 0xFFFE0;
  if (switches().preloadLog)
    logMessage(kLogInfo, "GX preload %08X -> even %05X odd %05X: %u lines type %u", source, even, odd, lines, type);
  // A source chunk not wholly inside MEM1 leaves its TMEM bytes as they were, but both addresses
  // still advance. The TMEM address wraps at 1 MiB, so a 32-byte write stays inside the buffer.
  const auto piece = [&](uint32_t& tmemAddress) {
    const std::span<const uint8_t> bytes = mem1Bytes(source, 32);
    if (bytes.size() == 32) std::memcpy(tmem.get() + tmemAddress, bytes.data(), 32);
    source += 32;
    tmemAddress = (tmemAddress + 32) & 0xFFFE0;
  };
  for (uint32_t line = 0; line < lines; ++line) {
    piece(even);
    // Type 3 deals chunks alternately to the two banks, consuming 64 source bytes per line instead
    // of 32.
    if (type == 3) piece(odd);
  }
  ++preloadCount;
  // Any slot might draw from the TMEM just changed, so none may keep its resolved texture.
  for (TexSlot& t : texSlots) t.dirty = true;
}

void Bridge::loadTlut(uint32_t word) {
  const uint32_t offset = word & 0x3FF, lines = (word >> 10) & 0x7FF;
  const uint32_t address = (tlutSource << 5) & 0x1FFFFE0;
  uint32_t entries = lines * 16;
  if ((tlutSource & 0xFFFFF) + lines > 0xC0000) entries = address >= kMem1Size ? 0 : (kMem1Size - address) / 2;
  TlutLoad& load = tlutLoads[offset];
  load.address = address;
  load.entryCount = entries;
  const std::span<const uint8_t> bytes = mem1Bytes(address, 2 * entries);
  // The palette is copied now, so later guest writes to that memory do not alter it until another
  // load at the same offset replaces it.
  load.bytes.assign(bytes.begin(), bytes.end());
  load.hash = contentHash(load.bytes.data(), load.bytes.size());
  for (TexSlot& t : texSlots) t.dirty = true;
}

}  // namespace gxbridge
