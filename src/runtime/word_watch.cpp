#include "runtime/word_watch.h"

#include <cstdlib>

#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace diag {

namespace {

uint32_t readWord(uint32_t address) { return guest::load32(address); }

// PSQT_WATCHW, read on first use (at static initialisation) and kept.
const char* watchList() {
  static const char* const list = std::getenv("PSQT_WATCHW");
  return list;
}

}  // namespace

WordWatch::WordWatch(const std::string& list) {
  size_t at = 0;
  while (at <= list.size() && count_ < kMaxWords) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    char* rest = nullptr;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(entry.c_str(), &rest, 16));
    if (rest == entry.c_str()) continue;
    uint32_t words = 1;
    if (*rest == '+') words = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10));
    for (uint32_t i = 0; i < words && count_ < kMaxWords; ++i)
      addresses_[count_++] = address + 4 * i;
  }
}

void WordWatch::check() {
  for (uint32_t i = 0; i < count_; ++i) {
    const uint32_t value = readWord(addresses_[i]);
    if (recorded_ && value != values_[i] && logged_ < kMaxLoggedChanges) {
      ++logged_;
      logMessage(kLogInfo, "watchw %08X: %08X -> %08X frame %u at %s", addresses_[i], values_[i],
                 value, gxFrameCount.load(std::memory_order_relaxed),
                 sched::formatGuestBacktrace().c_str());
      printCurrentTrace();
    }
    values_[i] = value;
  }
  recorded_ = true;
}

bool wordWatchEnabled() { return watchList() != nullptr; }

void runWordWatch() {
  static WordWatch watch(watchList() ? watchList() : "");
  watch.check();
}

}  // namespace diag
