/*
 * Parses a list of guest addresses from an environment variable into a fixed table, then compares
 * each listed word with its value at the previous check and logs the differences. runWordWatch
 * builds the one table on its first call, and each call runs one check over it. A word changed and
 * restored between two checks goes unnoticed, and the logged back trace shows where the guest is
 * at the check, not at the write itself.
 */
#include "runtime/word_watch.h"

#include <cstdlib>

#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/number_switches.h"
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

std::vector<uint32_t> parseWordList(const char* name, const std::string& list, uint32_t maxWords) {
  std::vector<uint32_t> words;
  for (const std::string_view entry : switchFields(list)) {
    if (words.size() >= maxWords) break;
    const SwitchNumber<int64_t> address = readSwitchInteger(name, entry, 0, UINT32_MAX, 16);
    if (!address.value) continue;
    const std::string_view rest = entry.substr(address.length);
    int64_t count = 1;
    if (rest.starts_with('+')) count = readSwitchInteger(name, rest.substr(1), 0, UINT32_MAX).value.value_or(0);
    // 80001000+3 gives 80001000, 80001004 and 80001008. An address past FFFFFFFC wraps to 0 in the
    // cast.
    for (int64_t i = 0; i < count && words.size() < maxWords; ++i)
      words.push_back(static_cast<uint32_t>(*address.value + 4 * i));
  }
  return words;
}

WordWatch::WordWatch(const std::string& list) {
  for (const uint32_t address : parseWordList("PSQT_WATCHW", list, kMaxWords)) addresses_[count_++] = address;
}

void WordWatch::check() {
  for (uint32_t i = 0; i < count_; ++i) {
    const uint32_t value = guest::peek32(addresses_[i]);
    // Past the cap the values are still updated, only silently.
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
