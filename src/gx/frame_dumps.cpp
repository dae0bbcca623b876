// Diagnostics at the end of every guest frame, before the hand-off: raw dumps
// of scheduled frames (stream, array log, guest RAM) for offline replay, a
// ring of recent frames written when a trigger file appears, and the hazard
// and blend reports. They never change the stream. Every file is written
// whole under a temporary name and renamed; one that cannot be is skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <xxhash.h>

#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "runtime/log.h"
#include "runtime/number_switches.h"
#include "util/atomic_file_writer.h"

namespace gxbridge {
namespace {

constexpr uint32_t kRingWritePeriod = 10;

void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  (void)write_file_atomic(path, bytes);
}

std::span<const uint8_t> textBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string numbered(const char* format, uint32_t frame) {
  char name[64];
  std::snprintf(name, sizeof name, format, frame);
  return name;
}

}  // namespace

DumpSchedule parseDumpSchedule(const char* text) {
  DumpSchedule s;
  if (!text) return s;
  // Frame numbers are those of the u32 frame counter: a larger one must not
  // wrap to an early frame. Negative starts mean 0, counts and steps below 1 mean 1.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  const std::vector<std::string_view> fields = switchFields(text);
  int64_t values[3] = {0, 1, 1};
  for (size_t i = 0; i < std::min<size_t>(fields.size(), 3); ++i) {
    const SwitchNumber<int64_t> n = readSwitchInteger("PSQT_GX_DUMP", fields[i], kLowest, UINT32_MAX);
    if (n.refused) return s;
    values[i] = n.value.value_or(0);
  }
  s.set = true;
  s.start = static_cast<uint32_t>(std::max<int64_t>(values[0], 0));
  s.count = static_cast<uint32_t>(std::max<int64_t>(values[1], 1));
  s.step = static_cast<uint32_t>(std::max<int64_t>(values[2], 1));
  return s;
}

void Bridge::dumpAndReport() {
  const uint32_t frame = frameCounter - 1;  // endFrame counted this frame already
  const Switches& s = switches();
  if (!dumpScheduleFixed) {
    dumpSchedule = parseDumpSchedule(s.dump ? s.dump->c_str() : nullptr);
    // The text is read (and a refused one warned about) once.
    dumpScheduleFixed = s.dump.has_value();
  }
  if (dumpSchedule.dumps(frame)) dumpFrame(frame);
  arrayLog.clear();
  const bool ringWritten = writeRing(frame);
  reportHazards(frame);
  reportBlends(frame);
  dumpTexturesThisFrame = (dumpSchedule.set && frameCounter == dumpSchedule.start) || ringWritten;
}

void Bridge::dumpFrame(uint32_t frame) {
  const std::filesystem::path folder(dumpFolder);
  const std::string name = (folder / numbered("gxframe_%u.bin", frame)).string();
  if (write_file_atomic(name, stream)) logMessage(kLogInfo, "wrote %s (%zu bytes)", name.c_str(), stream.size());
  writeFile(folder / numbered("gxarrays_%u.txt", frame), textBytes(arrayLog));
  writeFile(folder / numbered("gxmem_%u.bin", frame), mem1Bytes(0, kMem1Size));
}

// The ring's copies are taken every frame; the trigger is looked for every
// tenth. A trigger that cannot be looked for or removed (a folder of that
// name, a read-only folder) would otherwise have the ring written every tenth
// frame for the rest of the run: it is reported once and no longer watched.
bool Bridge::writeRing(uint32_t frame) {
  const int32_t length = switches().ring;
  if (length < 1) return false;
  gxRing.push_back({frame, stream});
  while (gxRing.size() > static_cast<size_t>(length)) gxRing.pop_front();
  if (frame % kRingWritePeriod != 0 || ringTriggerStuck) return false;
  const std::filesystem::path folder(dumpFolder);
  const std::filesystem::path trigger = folder / "gxdump.trigger";
  std::error_code error;
  const bool present = std::filesystem::exists(trigger, error);
  if (error) {
    ringTriggerStuck = true;
    logMessage(kLogWarn, "GX ring: cannot look for %s (%s); the trigger is no longer watched",
               trigger.string().c_str(), error.message().c_str());
    return false;
  }
  if (!present) return false;
  if (!std::filesystem::remove(trigger, error) && error) {
    ringTriggerStuck = true;
    logMessage(kLogWarn, "GX ring: cannot remove %s (%s); the ring is written this once", trigger.string().c_str(),
               error.message().c_str());
  }
  const std::filesystem::path ringFolder = folder / "ring";
  std::filesystem::create_directory(ringFolder, error);
  for (const RingFrame& f : gxRing) writeFile(ringFolder / numbered("gxframe_%u.bin", f.frame), f.stream);
  logMessage(kLogInfo, "wrote GX ring: frames %u..%u", gxRing.front().frame, gxRing.back().frame);
  return true;
}

void Bridge::reportHazards(uint32_t frame) {
  if (hazards.empty()) return;
  for (const auto& [key, entry] : hazards) {
    const std::span<const uint8_t> bytes = mem1Bytes(static_cast<uint32_t>(key >> 24), key & 0xFFFFFF);
    if (XXH3_64bits(bytes.data(), bytes.size()) != entry.hash) ++hazardAfterCounts[entry.kind];
  }
  hazards.clear();
  std::string text;
  for (uint32_t kind = 0; kind < 18; ++kind) {
    if (hazardCounts[kind] == 0 && hazardAfterCounts[kind] == 0) continue;
    char item[48];
    std::snprintf(item, sizeof item, " %u:%u/%u", kind, hazardCounts[kind], hazardAfterCounts[kind]);
    text += item;
  }
  if (!text.empty())
    logMessage(kLogInfo, "GX hazards frame %u (kind:changed between uses/after last use):%s", frame, text.c_str());
  std::fill(std::begin(hazardCounts), std::end(hazardCounts), 0u);
  std::fill(std::begin(hazardAfterCounts), std::end(hazardAfterCounts), 0u);
}

void Bridge::reportBlends(uint32_t frame) {
  if (blendCounts.empty()) return;
  std::string text;
  for (const auto& [key, count] : blendCounts) {
    char item[48];
    std::snprintf(item, sizeof item, " cm0=%04X ac=%06X x%u", static_cast<uint32_t>(key >> 32),
                  static_cast<uint32_t>(key & 0xFFFFFF), count);
    text += item;
  }
  logMessage(kLogInfo, "blend frame %u pe=%06X cm1=%06X:%s", frame, peControl & 0xFFFFFF, constantAlpha & 0xFFFFFF,
             text.c_str());
  blendCounts.clear();
}

}  // namespace gxbridge
