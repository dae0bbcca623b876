#pragma once
// Test frame shots: frames listed in PSQT_SHOT (and, with PSQT_SHOT_SUB, their
// interpolated presents) are copied out of the EFB through the host GX API,
// read back some presents later and saved under "build/shots" as a colour and
// an alpha PNG; PSQT_PEEKZ logs the depth at chosen EFB points on each shot
// frame. Main thread only; every call returns at once while PSQT_SHOT is unset.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A list that names more frames than this is refused: each is a picture to
// write, and the list holds every one.
inline constexpr uint64_t kMaxListedFrames = 100'000;

// A capture comes from the renderer a few presents after it was asked for;
// one that has not come after this many more presents was lost there. Counted
// in presents, not seconds: a busy machine presents slowly, not fewer times.
inline constexpr uint32_t kPresentsAwaited = 300;

// The frame list of the switch `name`: "a", "a-b" and "a-b/step" items
// separated by commas; items without a leading number add nothing. None, with
// one warning, when a number is refused by the switch reader (negative, beyond
// 64 bits) or the list names more than kMaxListedFrames frames. Shared with
// the present shots of the screenshots.
std::optional<std::set<uint64_t>> parseFrameList(const char* name, std::string_view text);

// Colour and alpha pictures (RGB, 3 bytes a pixel) of a tiled RGBA8 shot
// buffer of kShotWidth x kShotHeight; both empty when the buffer is short.
struct ShotPictures {
  std::vector<uint8_t> colour;
  std::vector<uint8_t> alpha;
};
ShotPictures untileShot(std::span<const uint8_t> tiled);

// "build/shots/frame_<n>" or "build/shots/frame_<n>_s<i>" for a shot key.
std::string shotBaseName(uint64_t key);

void parseShotFrames();
void captureSubFrameShot(uint64_t frame, uint32_t present);
void captureFrameShot(uint64_t frame);
void collectFrameShots();
// Reports each shot still pending as never arrived (shutdown, before the
// graphics library ends).
void endFrameShots();
// False when either picture could not be written.
bool saveFrameShot(uint64_t key);

}  // namespace ui
