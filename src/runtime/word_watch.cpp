#include "runtime/word_watch.h"

#include <cstdlib>

#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace diag {

namespace {

// PSQT_WATCHW, read on first use (at static initialisation) and kept.
const char* watchList() {
  static const char* const list = std::getenv("PSQT_WATCHW");
  return list;
}

}  // namespace

std::vector<uint32_t> parseWordList(const std::string& list, uint32_t maxWords) {
  std::vector<uint32_t> words;
  size_t at = 0;
  while (at <= list.size() && words.size() < maxWords) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    char* rest = nullptr;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(entry.c_str(), &rest, 16));
    if (rest == entry.c_str()) continue;
    uint32_t count = 1;
    if (*rest == '+') count = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10));
    for (uint32_t i = 0; i < count && words.size() < maxWords; ++i) words.push_back(address + 4 * i);
  }
  return words;
}

WordWatch::WordWatch(const std::string& list) {
  for (const uint32_t address : parseWordList(list, kMaxWords)) addresses_[count_++] = address;
}

void WordWatch::check() {
  for (uint32_t i = 0; i < count_; ++i) {
    const uint32_t value = guest::peek32(addresses_[i]);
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
