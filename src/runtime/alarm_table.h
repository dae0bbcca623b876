#pragma once
// The host's table of armed guest alarms, keyed by the guest alarm record's
// address, with the time-base arithmetic of the period grid. Plain data: the
// alarm service guards it with its own mutex.
#include <cstdint>
#include <map>
#include <optional>

namespace hle {

struct AlarmEntry {
  uint64_t fire = 0;    // time-base ticks
  uint64_t period = 0;  // 0: one-shot
  uint64_t start = 0;   // grid origin of a periodic alarm
  uint32_t handler = 0;
  uint64_t generation = 0;  // of the arming; a delivery of an older one is stale
};

struct DueAlarm {
  uint32_t record = 0;
  AlarmEntry entry;
};

// The first point of the grid base + k * period strictly after now (base <= now).
constexpr uint64_t nextGridPoint(uint64_t base, uint64_t period, uint64_t now) {
  return base + period * ((now - base) / period + 1);
}

// Host milliseconds the alarm thread sleeps (unless woken) for an alarm
// `ticks` of time base ahead at this speed factor: rounded up, at most a day;
// 0 when less than a host nanosecond remains (it looks again at once).
uint64_t alarmWaitMs(uint64_t ticks, uint32_t speed);

class AlarmTable {
 public:
  // Arming a record that is armed already replaces its entry.
  void arm(uint32_t record, const AlarmEntry& entry) { entries_[record] = entry; }
  // False when the record was not armed.
  bool cancel(uint32_t record) { return entries_.erase(record) != 0; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // The alarm due first: the smallest fire time, on ties the lowest record.
  std::optional<DueAlarm> earliest() const;
  // Takes the alarm as fired at `now` (fire <= now): a periodic alarm moves to
  // the next grid point strictly after now, so missed periods are not made
  // up; a one-shot alarm leaves the table. Returns the entry as it fired.
  AlarmEntry fire(uint32_t record, uint64_t now);

 private:
  std::map<uint32_t, AlarmEntry> entries_;
};

}  // namespace hle
