#pragma once
// The sample's saves: a loop that keeps one save on memory card A, writing it
// once a minute (a periodic alarm) and whenever the save button is pressed. Each round creates
// a temporary file, writes it, reads it back, sets its status, and renames it
// over the previous save, as a careful game does; the asynchronous calls
// finish through the game's callback, which the host runs from its interrupt
// queue. Every step's result goes into a log in guest memory.
#include <cstdint>

namespace sample {

// Fourth .text block: one 64-byte slot per function.
inline constexpr uint32_t kSaveTextBase = 0x800A0000;
inline constexpr uint32_t saveFn(uint32_t slot) { return kSaveTextBase + slot * 0x40; }
inline constexpr uint32_t kSaveLoop = saveFn(0);   // main thread body
inline constexpr uint32_t kSaveRound = saveFn(1);  // one save, r3 = round number
inline constexpr uint32_t kCardDone = saveFn(2);   // CARD callback (chan r3, result r4)
inline constexpr uint32_t kSaveAlarm = saveFn(3);  // alarm handler (record r3, context r4)
inline constexpr uint32_t kSaveFunctionCount = 4;

// Data, zero at start.
inline constexpr uint32_t kSaveDataBase = 0x80240000;
// The log: a count word, then up to kSaveLogCapacity step words, each
// (two-letter tag << 16) | (result & 0xFFFF).
inline constexpr uint32_t kSaveLog = kSaveDataBase;
inline constexpr uint32_t kSaveLogCapacity = 1023;
// Written by the host: the save button (non-zero = pressed; the game clears
// it), how many rounds the loop runs before it returns (0 = for ever) and
// the time-base ticks until the first timed save (0 = a minute).
inline constexpr uint32_t kSaveButton = kSaveDataBase + 0x1000;
inline constexpr uint32_t kRoundLimit = kSaveDataBase + 0x1004;
inline constexpr uint32_t kFirstSaveDelay = kSaveDataBase + 0x1018;
// Written by the game: rounds done, and the completions its callback saw
// (count, then the last result).
inline constexpr uint32_t kRoundsDone = kSaveDataBase + 0x1008;
inline constexpr uint32_t kCompletions = kSaveDataBase + 0x100C;
inline constexpr uint32_t kLastCompletion = kSaveDataBase + 0x1010;
// Set by the alarm handler, cleared by the loop when it saves.
inline constexpr uint32_t kSaveDue = kSaveDataBase + 0x1014;
inline constexpr uint32_t kSaveAlarmRecord = kSaveDataBase + 0x1180;  // OSAlarm, 40 bytes
// The game's CARD records and outputs.
inline constexpr uint32_t kFileInfo = kSaveDataBase + 0x1020;   // CARDFileInfo, 20 bytes
inline constexpr uint32_t kStat = kSaveDataBase + 0x1040;       // CARDStat, 108 bytes
inline constexpr uint32_t kOutWords = kSaveDataBase + 0x10C0;   // four output words
inline constexpr uint32_t kSerialOut = kSaveDataBase + 0x10D0;  // u64
inline constexpr uint32_t kTempName = kSaveDataBase + 0x1100;
inline constexpr uint32_t kSaveName = kSaveDataBase + 0x1120;
inline constexpr uint32_t kOldName = kSaveDataBase + 0x1140;
inline constexpr uint32_t kWriteBuffer = kSaveDataBase + 0x2000;
inline constexpr uint32_t kReadBuffer = kSaveDataBase + 0x6000;

inline constexpr const char kTempFileName[] = "psqt.tmp";
inline constexpr const char kSaveFileName[] = "psqt.sav";
inline constexpr const char kOldFileName[] = "psqt.old";  // the previous save while the new one moves in
inline constexpr uint32_t kSaveSize = 2 * 8192;
inline constexpr uint32_t kSaveMagic = 0x51565356;  // "QVSV"
// The save starts with the game's state: the magic, the round (saves made
// so far, across runs) and the cube's offset; filler follows.
inline constexpr uint32_t kSaveRoundWord = 4;
inline constexpr uint32_t kSaveMeshXWord = 8;
inline constexpr uint32_t kSaveMeshYWord = 12;
inline constexpr uint32_t kSaveStateSize = 16;
// Save byte i (from kSaveStateSize on) of round r.
constexpr uint8_t saveByte(uint32_t round, uint32_t i) { return static_cast<uint8_t>(i * 7 + round); }
// Guest time-base ticks in a minute (40.5 MHz); fits the period's low word.
inline constexpr uint32_t kMinuteTicks = 40500000u * 60;

constexpr uint32_t saveTag(const char (&tag)[3]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) << 8 | static_cast<uint8_t>(tag[1]);
}

}  // namespace sample
