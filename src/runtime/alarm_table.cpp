/*
 * Picks the next due alarm, computes the wait for it and advances or removes it once fired.
 */
#include "runtime/alarm_table.h"

#include <algorithm>

#include "runtime/time_base.h"

namespace hle {

namespace {
constexpr uint64_t kMaxWaitMs = 86'400'000;
}  // namespace

uint64_t alarmWaitMs(uint64_t ticks, uint32_t speed) {
  const uint64_t ns = guest::ticksToNs(ticks);
  if (ns < speed) return 0;
  // The speed must not be 0. At speed 2, 3,000,000 ns become 1,500,000 and round up to 2 ms.
  return std::min<uint64_t>((ns / speed + 999'999) / 1'000'000, kMaxWaitMs);
}

std::optional<DueAlarm> AlarmTable::earliest() const {
  std::optional<DueAlarm> best;
  // Ascending addresses: a later record with an equal fire time never wins.
  for (const auto& [record, entry] : entries_)
    if (!best || entry.fire < best->entry.fire) best = DueAlarm{record, entry};
  return best;
}

AlarmEntry AlarmTable::fire(uint32_t record, uint64_t now) {
  const auto it = entries_.find(record);
  if (it == entries_.end()) return {};
  const AlarmEntry fired = it->second;
  if (fired.period != 0) {
    // Fire 100, period 50 and now 230 give 250, skipping 150 and 200.
    it->second.fire = nextGridPoint(fired.fire, fired.period, now);
  } else {
    entries_.erase(it);
  }
  return fired;
}

}  // namespace hle
