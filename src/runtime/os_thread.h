#pragma once
// HLE handlers of the SDK's thread calls: they turn OSCreateThread and its
// siblings into scheduler operations and write the thread-record fields the
// SDK would have written. Each runs on the calling guest thread.
#include <cstdint>

namespace hle {

// Guest thread record fields beyond those the scheduler mirrors (big-endian).
inline constexpr uint32_t kThreadRecordSize = 792;
inline constexpr uint32_t kThreadAttribute = 0x2CA;     // u16
inline constexpr uint32_t kThreadBasePriority = 0x2D4;  // s32
inline constexpr uint32_t kThreadStackBase = 0x304;     // top of the stack
inline constexpr uint32_t kThreadStackEnd = 0x308;
inline constexpr uint32_t kStackEndMarker = 0xDEADBABE;

// Registers the thread handlers, then the alarm handlers (os_alarm.h), under
// their SDK names. Also run by a static initialiser; calling it again only
// registers the same handlers again.
void initOsThreads();

}  // namespace hle
