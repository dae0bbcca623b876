// The game's overlay hooks: before the first call into an overlay it has
// loaded, the game announces it; the code found there is checked against what
// the module was compiled from and becomes a code region. Overlays the module
// does not describe may be leaf modules on the disc.
#include <algorithm>
#include <cstring>

#include "runtime/code_regions.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module.h"

namespace {

constexpr uint8_t kLeafModuleKind = 2;

const guest::OverlayInfo* describedOverlay(uint32_t id) {
  const guest::ModuleInfo* info = guest::moduleInfo();
  if (!info || !info->overlays) return nullptr;
  for (uint32_t i = 0; i < info->overlayCount; ++i) {
    const guest::OverlayInfo& overlay = info->overlays[i];
    if (overlay.id == id && overlay.name && overlay.name[0] != '\0') return &overlay;
  }
  return nullptr;
}

void copyName(char (&to)[16], const char* name) {
  std::strncpy(to, name, sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

// Code that differs from the compiled code would run the wrong host functions.
bool codeMatches(const guest::OverlayInfo& overlay, uint32_t address) {
  if (!overlay.relocatable && address != overlay.linkAddress) {
    logMessage(kLogError, "fixed module %s loaded at %08X, linked at %08X", overlay.name, address,
               overlay.linkAddress);
    return false;
  }
  const uint32_t checks = std::min(overlay.checkCount, guest::kOverlayCheckCount);
  for (uint32_t i = 0; i < checks; ++i) {
    const guest::OverlayCheck& check = overlay.checks[i];
    const uint32_t found = guest::load32(address + check.offset);
    if (found != check.expected) {
      logMessage(kLogError, "module %s at %08X: word +%X is %08X, recompiled from %08X (different disc?)",
                 overlay.name, address, check.offset, found, check.expected);
      return false;
    }
  }
  return true;
}

void registerOverlay(const guest::OverlayInfo& overlay, uint32_t address) {
  guest::CodeRegion region;
  region.base = address;
  region.size = overlay.size;
  region.functions = overlay.functions;
  region.functionCount = overlay.functionCount;
  region.tableBase = address;
  region.relocatable = overlay.relocatable != 0;
  copyName(region.name, overlay.name);
  guest::addCodeRegion(region);
}

// Leaf module file: byte 0 the kind, bytes 1-3 the code size (big-endian).
void registerLeafModule(uint32_t id, uint32_t address) {
  const std::string path = guest::overlayDiscPath(id);
  const auto file = std::find_if(bootDisc.files.begin(), bootDisc.files.end(),
                                 [&](const DiscFile& f) { return f.path == path; });
  if (file == bootDisc.files.end() || file->length <= 3) return;
  uint8_t header[4];
  if (!bootDisc.read(file->offset, header, sizeof header) || header[0] != kLeafModuleKind) return;
  guest::CodeRegion region;
  region.base = address;
  region.size = uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 | header[3];
  const char name[4] = {path[0], path[2], path[4], '\0'};
  copyName(region.name, name);
  guest::addCodeRegion(region);
}

}  // namespace

namespace guest {

std::string overlayDiscPath(uint32_t id) {
  // The first letter is not reduced: ids from 35152 on leave the alphabet.
  const char path[6] = {static_cast<char>('A' + id / 1352), '/',
                        static_cast<char>('A' + (id / 52) % 26), '/',
                        static_cast<char>('A' + (id / 2) % 26), '\0'};
  return path;
}

}  // namespace guest

void HLE_OverlayLoaded(guest::Ctx& ctx) {
  const uint32_t address = ctx.gpr[3];
  const uint32_t id = ctx.gpr[4];
  if (address == 0 || address == 0xFFFFFFFFu || (id & 1) == 0 || (id & 0x80000000u) != 0) return;
  if (const guest::OverlayInfo* overlay = describedOverlay(id)) {
    if (codeMatches(*overlay, address)) registerOverlay(*overlay, address);
    return;
  }
  registerLeafModule(id, address);
}

void HLE_OverlayFree(guest::Ctx& ctx) {
  if (ctx.gpr[3] != 0) guest::removeCodeRegion(ctx.gpr[3]);
}
