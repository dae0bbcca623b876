#pragma once
// The sample's threaded part: scenarios whose main thread creates threads,
// sleeps and wakes them on queues, changes priorities, suspends, exits and
// cancels them, and takes interrupt callbacks. Each scenario is an entry point
// of its own for the main guest thread. What happens is written to an event
// log in guest memory that the host reads back.
#include <cstdint>

namespace sample {

// Third .text block: one 64-byte slot per function.
inline constexpr uint32_t kThreadTextBase = 0x80090000;
inline constexpr uint32_t threadFn(uint32_t slot) { return kThreadTextBase + slot * 0x40; }

// Scenario entries (main thread bodies).
inline constexpr uint32_t kScenarioPriority = threadFn(0);
inline constexpr uint32_t kScenarioRoundRobin = threadFn(1);
inline constexpr uint32_t kScenarioSuspend = threadFn(2);
inline constexpr uint32_t kScenarioSleepWake = threadFn(3);
inline constexpr uint32_t kScenarioExitJoin = threadFn(4);
inline constexpr uint32_t kScenarioCancel = threadFn(5);
inline constexpr uint32_t kScenarioMainExit = threadFn(6);
inline constexpr uint32_t kScenarioInterrupts = threadFn(7);
inline constexpr uint32_t kScenarioIdleDelivery = threadFn(8);
inline constexpr uint32_t kScenarioIrqWake = threadFn(9);
inline constexpr uint32_t kScenarioPingPong = threadFn(10);
// Thread functions (argument in r3).
inline constexpr uint32_t kNoteAndFinish = threadFn(11);
inline constexpr uint32_t kAlternate = threadFn(12);
inline constexpr uint32_t kSuspendSelf = threadFn(13);
inline constexpr uint32_t kSleepOnQueue = threadFn(14);
inline constexpr uint32_t kReturnArgument = threadFn(15);
inline constexpr uint32_t kLowerOwnPriority = threadFn(16);
inline constexpr uint32_t kPingPong = threadFn(17);
inline constexpr uint32_t kSpinUntilHost = threadFn(18);
// Helpers host code calls with guest::call.
inline constexpr uint32_t kNoteEvent = threadFn(19);    // (event r3)
inline constexpr uint32_t kWakeQueue = threadFn(20);    // (queue r3)
inline constexpr uint32_t kFrameProbe = threadFn(21);   // (a r3, b r4) -> a + b
inline constexpr uint32_t kThreadFunctionCount = 22;

// Data, zero at start.
inline constexpr uint32_t kThreadDataBase = 0x80200000;
// The event log: a count word, then up to kEventCapacity words.
inline constexpr uint32_t kEventLog = kThreadDataBase;
inline constexpr uint32_t kEventCapacity = 1023;
// Thread records of the scenarios' threads T0 to T5, and the main thread's.
inline constexpr uint32_t kThreadRecords = kThreadDataBase + 0x1000;
inline constexpr uint32_t kThreadRecordStride = 0x320;
inline constexpr uint32_t kScenarioThreads = 6;
inline constexpr uint32_t threadRecord(uint32_t i) { return kThreadRecords + i * kThreadRecordStride; }
inline constexpr uint32_t kMainRecord = kThreadDataBase + 0x2400;
// Thread queues: head and tail words.
inline constexpr uint32_t kQueueA = kThreadDataBase + 0x3000;
inline constexpr uint32_t kQueueDone = kThreadDataBase + 0x3008;
inline constexpr uint32_t kQueuePing = kThreadDataBase + 0x3010;
inline constexpr uint32_t kQueueIdle = kThreadDataBase + 0x3018;
// The join queue inside a thread record, as the SDK lays it out.
inline constexpr uint32_t kRecordJoinQueue = 0x2E8;
// Hand-shake words between the guest and the host driving a scenario.
inline constexpr uint32_t kGuestStep = kThreadDataBase + 0x3100;  // written by the guest
inline constexpr uint32_t kHostStep = kThreadDataBase + 0x3104;   // written by the host
inline constexpr uint32_t kPingRounds = kThreadDataBase + 0x3108; // switches still to make
inline constexpr uint32_t kPingIdle = kThreadDataBase + 0x310C;   // 1 once both players sleep
// The host polls the hand-shake words while guest code runs: both sides read
// and write them atomically (big-endian, as every guest word). `word` is the
// word's host address.
inline uint32_t loadHandshake(const uint8_t* word) {
  return __builtin_bswap32(__atomic_load_n(reinterpret_cast<const uint32_t*>(word), __ATOMIC_ACQUIRE));
}
inline void storeHandshake(uint8_t* word, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(word), __builtin_bswap32(value), __ATOMIC_RELEASE);
}
// What kFrameProbe saw: r1, the word at r1, r3, r4, lr.
inline constexpr uint32_t kProbe = kThreadDataBase + 0x3200;
// r13 of the main thread (the SDK's small-data base), copied into new threads.
inline constexpr uint32_t kSmallDataBase = 0x80108000;

// Stacks of T0 to T5.
inline constexpr uint32_t kThreadStackBase = 0x80300000;
inline constexpr uint32_t kThreadStackSize = 0x8000;
inline constexpr uint32_t threadStackTop(uint32_t i) {
  return kThreadStackBase + (i + 1) * kThreadStackSize;
}

// Log entries: up to four ASCII characters packed big-endian ("A0" is
// 0x00004130), or a snapshot: kSnapshotMark | mask (bit 0 the main thread,
// bit i + 1 thread Ti), the current-thread word, then per thread in the mask
// its state, suspend count, priority and exit value.
inline constexpr uint32_t kSnapshotMark = 0xFFFF0000;
constexpr uint32_t event(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && text[i]; ++i) value = value << 8 | static_cast<uint8_t>(text[i]);
  return value;
}
constexpr uint32_t event(char letter, uint32_t digit) {
  return static_cast<uint32_t>(static_cast<uint8_t>(letter)) << 8 | ('0' + digit % 10);
}

}  // namespace sample
