/*
 * Saves chosen game frames as PNG pictures read back from the renderer. parseShotFrames reads the
 * frame list and turns capturing on, so it has to run before the others do anything. The capture
 * functions record a copy and file a pending readback under a key; collectFrameShots later saves
 * what has arrived and gives up on what waited too long. endFrameShots drops the rest and releases
 * the handles. They all share the same unlocked state and one pixel buffer.
 */
#include "ui/frame_shots.h"

#include "kestrel/gx/gx_api.h"
#include "runtime/log.h"
#include "runtime/number_switches.h"
#include "ui/frame_shot_png.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string_view>

namespace ui {
namespace {

constexpr uint32_t kMaxSubShots = 7;
constexpr double kDepthScale = 16777215.0;
constexpr uint32_t kTilesPerRow = kShotWidth / 4;
// A shot's key holds the frame number in the low 56 bits and, in the top byte, 0 for the final
// picture or present + 1 for a sub-shot. Frame 120 at present 2 has top byte 3 and is named
// frame_120_s2.
constexpr unsigned kSubShift = 56;
constexpr uint64_t kFrameMask = (uint64_t{1} << kSubShift) - 1;

// A shot whose readback has not arrived: its own handle, since a handle keeps
// only its newest result, and the presents it has waited through.
struct PendingShot {
  uint64_t handle = 0;
  uint32_t presentsWaited = 0;
};

// Main-thread state; see frame_shots.h.
std::set<uint64_t> shotFrames;
std::map<uint64_t, PendingShot> pendingShots;
bool shotsWanted = false;
// 0 until the first probe; after that one handle serves all probes.
uint64_t peekHandle = 0;
// Also the "waiting" flag: 0 means there is no probe result to collect.
uint32_t peekCount = 0;
// Sized once by parseShotFrames and reused for each readback, so a picture must be saved before
// the next one is read.
std::vector<uint8_t> shotBuffer;

// Copy destinations: they only name a copy, nothing is written to them.
alignas(32) uint8_t finalSlots[8][32];
alignas(32) uint8_t subSlots[8][32];

uint64_t slotAddress(const uint8_t (&slot)[32]) { return reinterpret_cast<uintptr_t>(&slot[0]); }

bool subShotsWanted() {
  // Read once, on the first call; later changes to the environment have no effect.
  static const bool wanted = std::getenv("PSQT_SHOT_SUB") != nullptr;
  return wanted;
}

// Records the 640 x 480 EFB copy and asks for its readback.
bool requestShot(uint64_t key, const uint8_t (&slot)[32]) {
  GXSetTexCopySrc(0, 0, kShotWidth, kShotHeight);
  GXSetTexCopyDst(kShotWidth, kShotHeight, GX_TF_RGBA8, false);
  GXCopyTex(&slot[0], false);
  const GXKestrelCopyItem item{key, slotAddress(slot)};
  const uint64_t handle = GXKestrelCreateReadback();
  // The readback names its copy by slot address, so the copy is recorded first. On failure the new
  // handle is released and an older pending shot with this key stays as it was.
  if (!GXKestrelReadbackCopy(handle, &item, 1)) {
    GXKestrelReleaseReadback(handle);
    return false;
  }
  // A repeated request replaces the earlier one, whose handle would leak if it were not released
  // here.
  if (const auto old = pendingShots.find(key); old != pendingShots.end()) GXKestrelReleaseReadback(old->second.handle);
  pendingShots[key] = {handle, 0};
  return true;
}

// Releases the handle but leaves the map entry, which the caller must remove.
void giveUpShot(uint64_t key, const PendingShot& shot) {
  logMessage(kLogWarn, "frame shot: %s.png never arrived from the renderer", shotBaseName(key).c_str());
  GXKestrelReleaseReadback(shot.handle);
}

// Reads "x,y;x,y" and skips items that do not parse. Probes are numbered without gaps, so
// "10,20;bad;30,40" gives 0 and 1, the numbers collectDepthProbes asks for.
std::vector<GXKestrelPeekItem> parsePeekPoints(const char* text) {
  std::vector<GXKestrelPeekItem> probes;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string item(rest.substr(0, end));
    unsigned x = 0, y = 0;
    if (std::sscanf(item.c_str(), "%u,%u", &x, &y) == 2)
      probes.push_back({probes.size(), 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return probes;
}

void requestDepthProbes() {
  const char* points = std::getenv("PSQT_PEEKZ");
  if (points == nullptr) return;
  if (peekHandle == 0) peekHandle = GXKestrelCreateReadback();
  const std::vector<GXKestrelPeekItem> probes = parsePeekPoints(points);
  if (!probes.empty()) GXKestrelPeekEfb(peekHandle, probes.data(), static_cast<uint32_t>(probes.size()));
  peekCount = static_cast<uint32_t>(probes.size());
}

void collectDepthProbes() {
  if (peekHandle == 0 || peekCount == 0) return;
  std::vector<uint32_t> values(peekCount);
  std::vector<GXKestrelReadItem> items(peekCount);
  for (uint32_t i = 0; i < peekCount; ++i) items[i] = {i, &values[i], 4, false};
  // Not ready yet: peekCount stays set, so the next call tries again.
  if (!GXKestrelReadResults(peekHandle, items.data(), peekCount)) return;
  std::string text;
  char piece[32];
  for (uint32_t i = 0; i < peekCount; ++i) {
    // A missing value prints as "-" to keep the others in their positions.
    if (items[i].found)
      std::snprintf(piece, sizeof piece, " %f", values[i] / kDepthScale);
    else
      std::snprintf(piece, sizeof piece, " -");
    text += piece;
  }
  logMessage(kLogInfo, "peek z:%s", text.c_str());
  peekCount = 0;
}

// One item of a frame list: "a", "a-b" or "a-b/step", read as the scan
// pattern "%llu-%llu/%llu" reads it (a missing "-b" is one frame, a missing
// or zero step is 1), its numbers through the switch reader.
struct FrameRange {
  bool found = false;    // it begins with a number
  bool refused = false;  // a number was refused (and logged)
  uint64_t first = 0, last = 0, step = 1;
};
FrameRange readFrameRange(const char* name, std::string_view item) {
  FrameRange range;
  std::string_view rest = item;
  // The number after `separator`, consumed; none when the separator or a
  // number the reader takes is missing.
  const auto next = [&](std::string_view separator) -> std::optional<uint64_t> {
    if (!rest.starts_with(separator)) return std::nullopt;
    const SwitchNumber<int64_t> n =
        readSwitchInteger(name, rest.substr(separator.size()), 0, std::numeric_limits<int64_t>::max());
    range.refused = n.refused;
    if (!n.value) return std::nullopt;
    rest.remove_prefix(separator.size() + n.length);
    return static_cast<uint64_t>(*n.value);
  };
  const std::optional<uint64_t> first = next("");
  if (!first) return range;
  range.found = true;
  range.first = range.last = *first;
  const std::optional<uint64_t> last = next("-");
  // Without "-b" the step is never looked at, so "5/2" is just frame 5.
  if (!last) return range;
  range.last = *last;
  // A zero step is dropped because parseFrameList divides by it.
  if (const std::optional<uint64_t> step = next("/"); step && *step > 0) range.step = *step;
  return range;
}

}  // namespace

// No value means the whole list was refused; an empty set means it was accepted but named no
// frames.
std::optional<std::set<uint64_t>> parseFrameList(const char* name, std::string_view text) {
  std::set<uint64_t> frames;
  uint64_t listed = 0;
  for (const std::string_view item : switchFields(text)) {
    const FrameRange range = readFrameRange(name, item);
    if (range.refused) return std::nullopt;
    // Skipping backward ranges such as "9-3" also keeps the subtraction below from wrapping.
    if (!range.found || range.last < range.first) continue;
    // Both ends count: 100-200/50 gives 100 / 50 + 1 = 3 frames.
    const uint64_t count = (range.last - range.first) / range.step + 1;
    // Comparing with what is left, before anything is inserted, avoids an overflowing sum and a
    // huge loop. Frames named twice count twice.
    if (count > kMaxListedFrames - listed) {
      logMessage(kLogWarn, "%s: %s lists more than %" PRIu64 " frames; the switch is ignored", name,
                 logExcerpt(text).c_str(), kMaxListedFrames);
      return std::nullopt;
    }
    listed += count;
    for (uint64_t i = 0; i < count; ++i) frames.insert(range.first + i * range.step);
  }
  return frames;
}

ShotPictures untileShot(std::span<const uint8_t> tiled) {
  // Too little data gives empty pictures, which writeMinimalPng then refuses.
  if (tiled.size() < size_t{kShotWidth} * kShotHeight * 4) return {};
  ShotPictures out{std::vector<uint8_t>(size_t{kShotWidth} * kShotHeight * 3),
                   std::vector<uint8_t>(size_t{kShotWidth} * kShotHeight * 3)};
  for (uint32_t ty = 0; ty < kShotHeight / 4; ++ty)
    for (uint32_t tx = 0; tx < kTilesPerRow; ++tx) {
      // The picture comes in 4 x 4 tiles of 64 bytes: 16 alpha/red pairs, then 16 green/blue
      // pairs.
      const uint8_t* b = tiled.data() + (size_t{ty} * kTilesPerRow + tx) * 64;
      for (uint32_t k = 0; k < 16; ++k) {
        // For tile tx 1, ty 0 and k 5 this is row 1, column 5, so byte (640 + 5) * 3 = 1935; its
        // alpha, red, green and blue are tile bytes 10, 11, 42 and 43.
        const size_t at = ((size_t{4} * ty + k / 4) * kShotWidth + 4 * tx + k % 4) * 3;
        out.colour[at] = b[2 * k + 1];
        out.colour[at + 1] = b[32 + 2 * k];
        out.colour[at + 2] = b[33 + 2 * k];
        // Alpha fills all three channels, so it can be written as a grey RGB picture.
        out.alpha[at] = out.alpha[at + 1] = out.alpha[at + 2] = b[2 * k];
      }
    }
  return out;
}

std::string shotBaseName(uint64_t key) {
  std::string name = "build/shots/frame_" + std::to_string(key & kFrameMask);
  if ((key >> kSubShift) != 0) name += "_s" + std::to_string((key >> kSubShift) - 1);
  return name;
}

void parseShotFrames() {
  const char* list = std::getenv("PSQT_SHOT");
  if (list == nullptr) return;
  std::optional<std::set<uint64_t>> frames = parseFrameList("PSQT_SHOT", list);
  if (!frames) return;  // refused: as if unset
  shotFrames = std::move(*frames);
  shotsWanted = true;
  shotBuffer.resize(GXGetTexBufferSize(kShotWidth, kShotHeight, GX_TF_RGBA8, false, 0));
}

void captureSubFrameShot(uint64_t frame, uint32_t present) {
  if (!subShotsWanted()) return;
  if (!shotsWanted || !shotFrames.contains(frame) || present >= kMaxSubShots) return;
  const uint64_t key = frame | (uint64_t{present + 1} << kSubShift);
  // Shifting by the frame keeps neighbouring frames apart: frame 10 uses slots 6, 7, 0 to 4 for
  // presents 0 to 6, and frame 11 starts at 5, the one left over. Unsigned wrap-around is
  // harmless, as 8 divides 2^32.
  requestShot(key, subSlots[(present - static_cast<uint32_t>(frame)) % 8]);
}

void captureFrameShot(uint64_t frame) {
  if (!shotsWanted || !shotFrames.contains(frame)) return;
  if (!requestShot(frame, finalSlots[frame % 8]))
    logMessage(kLogWarn, "frame shot %" PRIu64 ": readback unavailable (MSAA must be off: PSQT_SET=msaa=1)",
               frame);
  requestDepthProbes();
}

void collectFrameShots() {
  if (!shotsWanted) return;
  collectDepthProbes();
  for (auto it = pendingShots.begin(); it != pendingShots.end();) {
    auto& [key, shot] = *it;
    GXKestrelReadItem item{key, shotBuffer.data(), static_cast<uint32_t>(shotBuffer.size()), false};
    // A shot leaves the map once saved, even if writing its file failed. Otherwise each call
    // counts as one present waited.
    if (GXKestrelReadResults(shot.handle, &item, 1) && item.found) {
      saveFrameShot(key);
      GXKestrelReleaseReadback(shot.handle);
    } else if (++shot.presentsWaited > kPresentsAwaited) {
      giveUpShot(key, shot);
    } else {
      ++it;
      continue;
    }
    // erase returns the next entry, so only the still-waiting branch advances the iterator itself.
    it = pendingShots.erase(it);
  }
}

void endFrameShots() {
  for (const auto& [key, shot] : pendingShots) giveUpShot(key, shot);
  pendingShots.clear();
  if (peekHandle != 0) GXKestrelReleaseReadback(peekHandle);
  peekHandle = 0;
}

// Works on whatever shotBuffer holds, so it must directly follow the read that filled it for this
// key.
bool saveFrameShot(uint64_t key) {
  const ShotPictures pictures = untileShot(shotBuffer);
  std::error_code ignored;
  // The error is ignored because a missing folder makes the write below fail, and that is logged.
  std::filesystem::create_directories("build/shots", ignored);
  const std::string base = shotBaseName(key);
  const bool ok = writeMinimalPng(base + ".png", pictures.colour) &&
                  writeMinimalPng(base + "_alpha.png", pictures.alpha);
  if (ok)
    logMessage(kLogInfo, "saved %s.png", base.c_str());
  else
    logMessage(kLogWarn, "frame shot: cannot write %s.png", base.c_str());
  return ok;
}

}  // namespace ui
