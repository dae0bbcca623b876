/*
 * Turns a save's directory entry into the status record a game sees, and copies the fields a game
 * may set back into an entry. The image and data offsets are not stored: they are worked out from
 * the icon address and the two format fields, so the way back leaves them out.
 */
#include <cstring>

#include "kestrel/card/card_blocks.h"

namespace kestrel::card {

namespace {
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kPaletteBytes = 512;
}  // namespace

// The image offsets follow the console's packing: banner, banner palette,
// icons in order, then one shared palette for the 8-bit icons, then data.
CARDStat dir_entry_to_stat(const CardDirEntry& e) {
  CARDStat s;
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.fileName, e.fileName, sizeof s.fileName);
  s.length = uint32_t{e.blockCount} * kBlockSize;
  s.time = e.time;
  std::memcpy(s.gameName, e.gameName, sizeof s.gameName);
  std::memcpy(s.company, e.company, sizeof s.company);
  s.bannerFormat = e.bannerFormat;
  s.iconAddr = e.iconAddr;
  s.iconFormat = e.iconFormat;
  s.iconSpeed = e.iconSpeed;
  s.commentAddr = e.commentAddr;

  if (e.iconAddr == kNone) {
    s.offsetBanner = s.offsetBannerTlut = s.offsetIconTlut = kNone;
    for (uint32_t& o : s.offsetIcon) o = kNone;
    s.offsetData = e.commentAddr + 64;
    return s;
  }
  // Example with iconAddr 0, bannerFormat 1 and iconFormat 5 (icons 0 and 1 are 8-bit): banner 0,
  // its palette 3072, icons at 3584 and 4608, shared palette 5632, data 6144.
  uint32_t o = e.iconAddr;
  s.offsetBanner = o;
  const uint32_t bannerFormat = e.bannerFormat & 3u;
  if (bannerFormat == 2) o += 6144;
  if (bannerFormat == 1) o += 3072;
  s.offsetBannerTlut = o;
  if (bannerFormat == 1) o += kPaletteBytes;
  bool anyIndexed = false;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t format = (e.iconFormat >> (2 * i)) & 3u;
    // An icon that takes no bytes still gets an offset, the same as the next one's.
    s.offsetIcon[i] = o;
    if (format == 1) o += 1024, anyIndexed = true;
    if (format == 2) o += 2048;
  }
  if (anyIndexed) {
    s.offsetIconTlut = o;
    s.offsetData = o + kPaletteBytes;
  } else {
    s.offsetIconTlut = kNone;
    s.offsetData = o;
  }
  return s;
}

void copy_stat_fields(CardDirEntry& e, const CARDStat& s) {
  e.bannerFormat = s.bannerFormat;
  e.iconAddr = s.iconAddr;
  e.iconFormat = s.iconFormat;
  e.iconSpeed = s.iconSpeed;
  e.commentAddr = s.commentAddr;
}

}  // namespace kestrel::card
