/*
 * Parses four debug switches into ranges, watched words and pokes, then applies them to guest
 * memory at each retrace. The first runRetraceDebug call builds the one static RetraceDebug from
 * the environment, so later changes to the variables have no effect. Each run dumps and compares
 * before it pokes, so the outputs show memory as it stood before that retrace's pokes. XFB dumps
 * are selected by retrace number, memory dumps by guest frame number.
 */
#include "runtime/retrace_debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/number_switches.h"
#include "runtime/vi.h"
#include "runtime/word_watch.h"

namespace hw {

namespace {

constexpr uint32_t kXfbWidth = 640;
constexpr uint32_t kXfbHeight = 480;
constexpr uint32_t kXfbStride = kXfbWidth * 2;  // YUV 4:2:2, two bytes a pixel

// A word of the switch `name` at the start of `text`, adding the characters
// read to `*read`; nullopt when there is none or it was refused.
std::optional<uint32_t> word(const char* name, std::string_view text, int base, size_t* read) {
  // Read as 64-bit so that the limit UINT32_MAX fits. The length is added even when the value is
  // refused, which moves the caller past the bad text.
  const SwitchNumber<int64_t> number = readSwitchInteger(name, text, 0, UINT32_MAX, base);
  *read += number.length;
  if (!number.value) return std::nullopt;
  return static_cast<uint32_t>(*number.value);
}

// A frame number of the switch `name` at `at`, moving past it.
std::optional<uint32_t> decimal(const char* name, const std::string& text, size_t* at) {
  // Testing for a digit first makes a sign, a space or the end of the text count as no number,
  // with the position left unchanged.
  if (*at >= text.size() || text[*at] < '0' || text[*at] > '9') return std::nullopt;
  return word(name, std::string_view(text).substr(*at), 10, at);
}

// A hexadecimal word of PSQT_POKE at `p`, moving past it.
std::optional<uint32_t> hexWord(const char*& p) {
  size_t read = 0;
  const std::optional<uint32_t> value = word("PSQT_POKE", p, 16, &read);
  p += read;
  return value;
}

// ITU-R BT.601 limited range, integer form.
uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

void yuvToRgb(uint8_t y8, uint8_t u8, uint8_t v8, uint8_t* rgb) {
  // Luma is offset by 16 and chroma by 128; the factors are scaled by 256, and the added 128
  // rounds. With neutral chroma, Y 235 gives (298 * 219 + 128) >> 8 = 255 and Y 16 gives 0.
  const int32_t y = y8 - 16, u = u8 - 128, v = v8 - 128;
  rgb[0] = clampByte((298 * y + 409 * v + 128) >> 8);
  rgb[1] = clampByte((298 * y - 100 * u - 208 * v + 128) >> 8);
  rgb[2] = clampByte((298 * y + 516 * u + 128) >> 8);
}

std::string fileName(const char* format, uint32_t number) {
  char name[64];
  std::snprintf(name, sizeof name, format, number);
  return name;
}

}  // namespace

std::optional<XfbDumpRange> parseXfbDump(const std::string& text) {
  size_t at = 0;
  XfbDumpRange range;
  const auto first = decimal("PSQT_XFB_DUMP", text, &at);
  if (!first) return std::nullopt;
  range.first = *first;
  if (at < text.size() && text[at] == ',') {
    ++at;
    // "300,5" gives count 5, while "300," falls back to 1.
    range.count = decimal("PSQT_XFB_DUMP", text, &at).value_or(1);
  }
  return range;
}

std::optional<MemDumpRange> parseMemDump(const std::string& text) {
  size_t at = 0;
  MemDumpRange range;
  const auto first = decimal("PSQT_MEMDUMP", text, &at);
  if (!first) return std::nullopt;
  range.first = range.last = *first;
  if (at < text.size() && text[at] == '-') {
    ++at;
    range.last = decimal("PSQT_MEMDUMP", text, &at).value_or(range.first);
  }
  if (at < text.size() && text[at] == '/') {
    ++at;
    // The step must be at least 1 because dumpMemory takes a remainder by it. "100-200/50" selects
    // frames 100, 150 and 200.
    range.step = std::max<uint32_t>(decimal("PSQT_MEMDUMP", text, &at).value_or(1), 1);
  }
  return range;
}

std::vector<Poke> parsePokes(const std::string& text) {
  std::vector<Poke> pokes;
  const char* p = text.c_str();
  while (*p) {
    Poke poke;
    const std::optional<uint32_t> address = hexWord(p);
    if (!address || *p != '=') break;
    poke.address = *address;
    ++p;
    const std::optional<uint32_t> value = hexWord(p);
    if (!value) break;
    poke.value = *value;
    if (*p == '/') {
      ++p;
      const SwitchNumber<int64_t> bits = readSwitchInteger("PSQT_POKE", p, 0, 32);
      p += bits.length;
      // A refused number or a size other than 16 or 8 leaves a full word.
      poke.size = bits.value == 16 ? 2 : bits.value == 8 ? 1 : 4;
    }
    pokes.push_back(poke);
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return pokes;
}

RetraceDebug::RetraceDebug(const RetraceDebugSwitches& switches, std::string folder)
    : folder_(std::move(folder)),
      xfb_(parseXfbDump(switches.xfbDump)),
      watched_(diag::parseWordList("PSQT_WATCH", switches.watch, kMaxWatchedWords)),
      values_(watched_.size(), 0),
      memDump_(parseMemDump(switches.memDump)),
      pokes_(parsePokes(switches.poke)) {}

void RetraceDebug::run(uint32_t retrace, uint32_t frame) {
  // Comparing the difference avoids the overflow first + count could have, and the test before it
  // keeps the subtraction from wrapping. First 300 with count 5 matches retraces 300 to 304.
  if (xfb_ && retrace >= xfb_->first && retrace - xfb_->first < xfb_->count) dumpXfb(retrace);
  checkWatch(retrace);
  if (memDump_) dumpMemory(frame);
  applyPokes();
}

void RetraceDebug::dumpXfb(uint32_t retrace) {
  const uint32_t address = frameBufferAddress();
  const auto xfb = guest::hostSpan(0x80000000u | (address & guest::kRamMask), kXfbStride * kXfbHeight);
  if (!xfb) {
    logMessage(kLogWarn, "XFB dump skipped: frame buffer %08X runs past the end of guest RAM", address);
    return;
  }
  const std::string name = (std::filesystem::path(folder_) / fileName("build/xfb_%05u.ppm", retrace)).string();
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return;
  std::fprintf(file, "P6\n%u %u\n255\n", kXfbWidth, kXfbHeight);
  uint8_t row[kXfbWidth * 3];
  for (uint32_t y = 0; y < kXfbHeight; ++y) {
    const uint8_t* src = xfb->data() + y * kXfbStride;
    // Four bytes, Y0 U Y1 V, hold two pixels that share one U and one V.
    for (uint32_t x = 0; x < kXfbWidth; x += 2, src += 4) {
      yuvToRgb(src[0], src[1], src[3], row + 3 * x);
      yuvToRgb(src[2], src[1], src[3], row + 3 * x + 3);
    }
    std::fwrite(row, 1, sizeof row, file);
  }
  std::fclose(file);
  logMessage(kLogInfo, "dumped XFB %08X at retrace %u to %s", address, retrace, name.c_str());
}

void RetraceDebug::checkWatch(uint32_t retrace) {
  for (size_t i = 0; i < watched_.size(); ++i) {
    const uint32_t value = guest::peek32(watched_[i]);
    // values_ runs parallel to watched_ and starts at 0, so a word that is nonzero at the first
    // check is logged as a change from 0.
    if (value == values_[i]) continue;
    logMessage(kLogInfo, "watch %08X: %08X -> %08X at retrace %u", watched_[i], values_[i], value,
               retrace + 1);
    values_[i] = value;
  }
}

void RetraceDebug::dumpMemory(uint32_t frame) {
  // More than one retrace can fall in the same guest frame; remembering the last one dumped keeps
  // its file from being written again. The test against first must precede the remainder, or the
  // unsigned subtraction would wrap.
  if (frame == lastDumpedFrame_ || frame < memDump_->first || frame > memDump_->last ||
      (frame - memDump_->first) % memDump_->step != 0)
    return;
  // Set before the file is opened, so a failed open is not retried within this frame.
  lastDumpedFrame_ = frame;
  const auto mem1 = guest::hostSpan(0x80000000u, guest::kMem1Size);
  const std::string name = (std::filesystem::path(folder_) / fileName("memdump_%u.bin", frame)).string();
  std::FILE* file = mem1 ? std::fopen(name.c_str(), "wb") : nullptr;
  if (!file) return;
  std::fwrite(mem1->data(), 1, mem1->size(), file);
  std::fclose(file);
}

void RetraceDebug::applyPokes() {
  // Stored again at each retrace, so a word the guest overwrites gets its poked value back at the
  // next one. Where two entries name the same address, the later one stands.
  for (const Poke& poke : pokes_) {
    if (poke.size == 1) {
      guest::store8(poke.address, static_cast<uint8_t>(poke.value));
    } else if (poke.size == 2) {
      guest::store16(poke.address, static_cast<uint16_t>(poke.value));
    } else {
      guest::store32(poke.address, poke.value);
    }
  }
}

void runRetraceDebug(uint32_t retrace) {
  static RetraceDebug debug(
      [] {
        const auto env = [](const char* name) {
          const char* value = std::getenv(name);
          return std::string(value ? value : "");
        };
        return RetraceDebugSwitches{env("PSQT_XFB_DUMP"), env("PSQT_WATCH"), env("PSQT_MEMDUMP"),
                                    env("PSQT_POKE")};
      }(),
      "");
  if (debug.empty()) return;
  debug.run(retrace, gxFrameCount.load(std::memory_order_relaxed));
}

}  // namespace hw
