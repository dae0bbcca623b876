#pragma once
// The sample's OS-service part: the SDK's message queue and retrace wait as
// the game compiles them, the game loop (a worker thread fed through a
// message queue, a periodic alarm, a retrace callback counting fields,
// buffers moved with the host's memset, memcpy and memmove), and alarm
// scenarios whose handlers record the guest time base for the host to check.
#include <cstdint>

namespace sample {

// Fifth .text block: one 64-byte slot per function.
inline constexpr uint32_t kOsTextBase = 0x800B0000;
inline constexpr uint32_t osFn(uint32_t slot) { return kOsTextBase + slot * 0x40; }

// SDK code compiled into the game (not answered by the host).
inline constexpr uint32_t kOSInitMessageQueue = osFn(0);   // (queue, array, count)
inline constexpr uint32_t kOSSendMessage = osFn(1);        // (queue, message, flags) -> sent
inline constexpr uint32_t kOSReceiveMessage = osFn(2);     // (queue, out, flags) -> received
inline constexpr uint32_t kVIWaitForRetrace = osFn(3);
inline constexpr uint32_t kVISetPostRetraceCallback = osFn(4);  // (callback) -> previous
// The game loop: the main thread's body, its worker, the alarm handler and
// the post-retrace callback (retrace count in r3).
inline constexpr uint32_t kGameLoop = osFn(5);
inline constexpr uint32_t kWorkerMain = osFn(6);
inline constexpr uint32_t kTickAlarm = osFn(7);
inline constexpr uint32_t kCountField = osFn(8);
// Alarm scenarios (main thread bodies) and their alarm handlers (record r3,
// interrupt context r4).
inline constexpr uint32_t kAlarmOneShot = osFn(9);
inline constexpr uint32_t kAlarmPeriodic = osFn(10);
inline constexpr uint32_t kAlarmCancelBefore = osFn(11);
inline constexpr uint32_t kAlarmCancelDuring = osFn(12);
inline constexpr uint32_t kAlarmFromInterrupt = osFn(13);
inline constexpr uint32_t kAlarmWake = osFn(14);      // logs FIRE, wakes main
inline constexpr uint32_t kAlarmNote = osFn(15);      // logs NOTE
inline constexpr uint32_t kAlarmTick = osFn(16);      // logs TICK; cancels itself at the last
inline constexpr uint32_t kAlarmChain = osFn(17);     // logs CHN, arms alarm B
inline constexpr uint32_t kOsFunctionCount = 18;

// The VI's display interrupt 0 register: bit 31 is raised with the retrace
// interrupt, and the handler clears it.
inline constexpr uint32_t kViDi0 = 0xCC002030;
inline constexpr uint32_t kDi0Raised = 0x80000000;

inline constexpr uint32_t kMessageBlock = 1;  // OS_MESSAGE_BLOCK
inline constexpr uint32_t kMessageNoBlock = 0;

// Data, zero at start.
inline constexpr uint32_t kOsDataBase = 0x80260000;
// Game loop: how many frames it runs (0: for ever), set by the host.
inline constexpr uint32_t kGameFrames = kOsDataBase;
inline constexpr uint32_t kFieldCount = kOsDataBase + 0x04;   // post-retrace callback calls
inline constexpr uint32_t kLastField = kOsDataBase + 0x08;    // the retrace count it was given
inline constexpr uint32_t kTickCount = kOsDataBase + 0x0C;    // tick alarm calls
inline constexpr uint32_t kTicksDropped = kOsDataBase + 0x10; // ticks the full queue refused
inline constexpr uint32_t kDi0Seen = kOsDataBase + 0x14;      // retraces whose DI0 bit was set
inline constexpr uint32_t kPostRetraceCallback = kOsDataBase + 0x18;
inline constexpr uint32_t kTicksReceived = kOsDataBase + 0x1C;  // tick messages the worker took
inline constexpr uint32_t kRetraceQueue = kOsDataBase + 0x20;  // thread queue
inline constexpr uint32_t kMessageQueue = kOsDataBase + 0x40;  // OSMessageQueue, 32 bytes
inline constexpr uint32_t kMessages = kOsDataBase + 0x80;
inline constexpr uint32_t kMessageCount = 16;
inline constexpr uint32_t kWorkerMessage = kOsDataBase + 0xC0;
inline constexpr uint32_t kTickAlarmRecord = kOsDataBase + 0x100;  // 40 bytes
inline constexpr uint32_t kWorkerRecord = kOsDataBase + 0x400;     // 792 bytes
inline constexpr uint32_t kWorkerStackSize = 0x8000;
inline constexpr uint32_t kWorkerStackTop = 0x80348000;  // above the scenario threads' stacks
// The retrace handler's time-base stamps, kFieldRing u64 slots: field n
// (kRetraceCount after it) at slot (n - 1) % kFieldRing.
inline constexpr uint32_t kFieldTimes = kOsDataBase + 0x800;
inline constexpr uint32_t kFieldRing = 256;
// The worker's log: a count, then (message, time-base high, low) triples.
inline constexpr uint32_t kWorkerLog = kOsDataBase + 0x1000;
inline constexpr uint32_t kWorkerLogCapacity = 300;
// Entries ticks never take: a slow run's ticks do not crowd out the frames.
inline constexpr uint32_t kWorkerLogReserve = 64;
// The tick alarm's time-base stamps: a count, then u64 values from +8.
inline constexpr uint32_t kTickLog = kOsDataBase + 0x2000;
inline constexpr uint32_t kTickLogCapacity = 200;
// What the game loop moves with memset, memcpy and memmove.
inline constexpr uint32_t kLoopBuffer = kOsDataBase + 0x3000;
inline constexpr uint32_t kLoopBufferSize = 0x200;
inline constexpr uint8_t kLoopFill = 0x5A;

// Messages to the worker.
inline constexpr uint32_t kMessageFrame = 0x46000000;  // 'F' << 24 | frame
inline constexpr uint32_t kMessageTick = 0x54000000;   // 'T' << 24 | tick
inline constexpr uint32_t kMessageStop = 0x53544F50;   // "STOP"
inline constexpr uint32_t kTickPeriod = 405'000;       // 10 ms of time base
inline constexpr uint32_t kWorkerPriority = 12;        // above main's 16

// Alarm scenarios.
inline constexpr uint64_t kAlarmDelay = 1'620'000;   // 40 ms of time base
inline constexpr uint64_t kAlarmPeriod = 3'240'000;  // 80 ms
inline constexpr uint32_t kPeriodicFires = 6;
inline constexpr uint32_t kAlarmRecordA = kOsDataBase + 0x4000;  // 40 bytes each
inline constexpr uint32_t kAlarmRecordB = kOsDataBase + 0x4040;
inline constexpr uint32_t kAlarmRecordC = kOsDataBase + 0x4080;
inline constexpr uint32_t kAlarmDone = kOsDataBase + 0x40C0;
inline constexpr uint32_t kAlarmFires = kOsDataBase + 0x40C4;   // kAlarmTick calls
inline constexpr uint32_t kAlarmContext = kOsDataBase + 0x40C8; // r4 of the last handler
inline constexpr uint32_t kAlarmQueue = kOsDataBase + 0x40D0;   // main sleeps here
// The alarm log: a count, then (tag, record, time-base high, low) entries;
// tags are event() words.
inline constexpr uint32_t kAlarmLog = kOsDataBase + 0x4100;
inline constexpr uint32_t kAlarmLogCapacity = 64;

}  // namespace sample
