#pragma once
// HLE handlers of the SDK's alarm calls. The host keeps the armed alarms in
// its own table, served by one host thread (started by the first arming) that
// posts an interrupt callback when an alarm is due; the callback calls the
// game's handler on the guest CPU. Times are guest time-base ticks.
// Threads: the handlers run on the calling guest thread (or inside an
// interrupt callback); the alarm mutex comes before the scheduler mutex.
#include <cstdint>

namespace hle {

// The guest alarm record (big-endian), as far as the host writes it.
inline constexpr uint32_t kAlarmRecordSize = 40;
inline constexpr uint32_t kAlarmHandler = 0;  // u32; 0 when not armed
inline constexpr uint32_t kAlarmFire = 8;     // u64
inline constexpr uint32_t kAlarmPeriod = 24;  // u64; 0 for a one-shot alarm
inline constexpr uint32_t kAlarmStart = 32;   // u64

// Registers "OSSetAlarm", "OSSetPeriodicAlarm" and "OSCancelAlarm";
// initOsThreads calls it after the thread handlers.
void registerAlarmHandlers();

// Wakes the alarm thread so that its wait, reckoned at the old speed factor,
// is reckoned again; called on every time-base speed change.
void retimeAlarms();

}  // namespace hle
