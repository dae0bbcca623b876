#pragma once
// The debug outputs the retrace callback runs once per field, each asked for
// by a PSQT_ switch: XFB dumps (PSQT_XFB_DUMP), the retrace word watch
// (PSQT_WATCH), memory dumps (PSQT_MEMDUMP) and pokes (PSQT_POKE).
// Threads: the guest CPU, inside the retrace callback, so the outputs see
// guest memory at a field boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hw {

// "first[,count]", decimal; count 1 when absent.
struct XfbDumpRange {
  uint32_t first = 0;
  uint32_t count = 1;
};
std::optional<XfbDumpRange> parseXfbDump(const std::string& text);

// "first[-last][/step]", decimal guest frames; last = first and step 1 when
// absent (a step of 0 counts as 1).
struct MemDumpRange {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t step = 1;
};
std::optional<MemDumpRange> parseMemDump(const std::string& text);

// "addr=value[/16|/8],...", hexadecimal; a word without a suffix. Parsing
// stops at the first entry whose address is not followed by '='.
struct Poke {
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t size = 4;
};
std::vector<Poke> parsePokes(const std::string& text);

struct RetraceDebugSwitches {
  std::string xfbDump, watch, memDump, poke;
};

class RetraceDebug {
 public:
  static constexpr uint32_t kMaxWatchedWords = 256;

  // Dump files are written below `folder` ("" is the working directory).
  RetraceDebug(const RetraceDebugSwitches& switches, std::string folder);
  bool empty() const { return !xfb_ && watched_.empty() && !memDump_ && pokes_.empty(); }
  // Retrace r (counted from 0) in guest frame f.
  void run(uint32_t retrace, uint32_t frame);

 private:
  void dumpXfb(uint32_t retrace);
  void checkWatch(uint32_t retrace);
  void dumpMemory(uint32_t frame);
  void applyPokes();

  std::string folder_;
  std::optional<XfbDumpRange> xfb_;
  std::vector<uint32_t> watched_;
  std::vector<uint32_t> values_;  // last values seen, 0 at start
  std::optional<MemDumpRange> memDump_;
  std::optional<uint32_t> lastDumpedFrame_;
  std::vector<Poke> pokes_;
};

// The run's outputs, from the switches read once on first use.
void runRetraceDebug(uint32_t retrace);

}  // namespace hw
